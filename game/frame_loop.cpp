#include "game/frame_loop.h"

#include <cstdlib>

#include "game/playfield.h"
#include "game/round_end.h"
#include "game/tank.h"
#include "gfx/screen.h"

namespace {

bool escapeHeld() {
    return keyDown(ESC_KEY) == -1;
}

void steerAndFire(TankState& tank, const TankKeys& keys, BulletSlots& bullets) {
    steerTank(tank, keys);
    if (keyDown(keys.fire) != 0) fireBullet(tank, bullets);
}

void reportFrame(const FrameObserver& observer, const Match& match,
                 const std::optional<RoundOutcome>& outcome) {
    if (observer.frameDone) observer.frameDone(match, outcome);
}

}  // namespace

bool startUp(Match& match) {
    if (!openScreen(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_DEPTH, true)) return false;
    setWindowTitle(WINDOW_TITLE);
    hideMouseCursor();
    loadSprites(match.sprites);
    match.green = TankState{};
    match.blue = TankState{};
    match.greenBullets = BulletSlots{};
    match.blueBullets = BulletSlots{};
    return true;
}

std::optional<RoundOutcome> runFrame(Match& match) {
    if (escapeHeld()) shutDown(match.sprites);
    return playFrame(match, FrameObserver{});
}

std::optional<RoundOutcome> playFrame(Match& match, const FrameObserver& observer) {
    screenLock();
    clearScreen();

    steerAndFire(match.green, GREEN_KEYS, match.greenBullets);
    steerAndFire(match.blue, BLUE_KEYS, match.blueBullets);

    updateTank(match.green);
    updateTank(match.blue);

    turnTankPicture(match.green, match.sprites.greenFrames, match.sprites.greenTurned);
    turnTankPicture(match.blue, match.sprites.blueFrames, match.sprites.blueTurned);

    drawPlayfield(match);

    std::optional<RoundOutcome> outcome = advanceBullets(match);
    if (!outcome) outcome = checkTankHits(match);
    if (outcome) {
        reportFrame(observer, match, outcome);
        return outcome;
    }

    stopOnContact(match.green, match.blue);

    screenUnlock(-1, -1);
    reportFrame(observer, match, std::nullopt);
    sleepMs(FRAME_DELAY_MS);
    return std::nullopt;
}

void playRounds(Match& match, const FrameObserver& observer) {
    resetRound(match);
    while (!escapeHeld()) {
        const std::optional<RoundOutcome> outcome = playFrame(match, observer);
        if (!outcome) continue;
        const RoundEndKey left = showRoundEnd(outcome->message, outcome->winner);
        resetRound(match);
        // ESC is read there once when it was only tapped, so the next ESC
        // test would miss it: the rounds end here, as they would for ESC held.
        if (left == RoundEndKey::Escape) return;
    }
}

void shutDown(Sprites& sprites) {
    releaseSprites(sprites);
    closeScreen();
    std::exit(0);
}
