/*
 * Rewrites a PlayState in place for a fresh round; no sprite is touched, so a bare state can be
 * reset as well as a whole Match.
 */
#include "game/match.h"

void resetRound(PlayState& match) {
    for (int i = 0; i <= LAST_BULLET_SLOT; ++i) {
        match.greenBullets[i].active = 0;
        match.blueBullets[i].active = 0;
    }
    match.green.heading = GREEN_START_HEADING;
    match.blue.heading = BLUE_START_HEADING;
    match.green.x = GREEN_START_X;
    match.green.y = GREEN_START_Y;
    match.green.speed = 0;
    match.blue.x = BLUE_START_X;
    match.blue.y = BLUE_START_Y;
    match.blue.speed = 0;
    match.endRule = 0;
    // Cleared so that no bullet of the last round is drawn at its old place.
    match.greenMoved = 0;
    match.blueMoved = 0;
}
