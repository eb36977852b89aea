// Bullets and the six hit rules that end a round.
//
// A tank fires at most one bullet per frame into its first free slot; a
// bullet flies straight 9 pixels per frame, is drawn every frame and expires
// near the walls. Bullets pass through tanks of their own colour, other
// bullets and wall blocks.
#pragma once

#include <string_view>

#include "game/match.h"
#include "game/tank.h"

inline constexpr double MUZZLE_OFFSET = 20;
inline constexpr double MUZZLE_DISTANCE = 18;
inline constexpr double BULLET_STEP = 9;
inline constexpr int BULLET_BOX_SIZE = 5;
inline constexpr double BULLET_LOW_BOUND = 38;     // x or y at or below expires
inline constexpr double BULLET_RIGHT_BOUND = 595;  // x at or above expires
inline constexpr double BULLET_BOTTOM_BOUND = 435; // y at or above expires
inline constexpr double BIRD_X = 304;
inline constexpr double BIRD_Y = 224;
inline constexpr int BIRD_SIZE = 32;
inline constexpr Box BIRD_BOX{BIRD_X, BIRD_Y, BIRD_SIZE, BIRD_SIZE};

// A place on the field, in pixels.
struct Point {
    double x, y;
};

// muzzleOf: where a bullet that `tank` fires along `a` (its heading's sine
// and cosine) starts, its box's top-left corner: 18 pixels along the
// heading from (x + 20, y + 20).
inline Point muzzleOf(const TankState& tank, const SinCos& a) {
    return {(MUZZLE_OFFSET + tank.x) - a.sin * MUZZLE_DISTANCE, (MUZZLE_OFFSET + tank.y) - a.cos * MUZZLE_DISTANCE};
}

// bulletBox: the box a bullet whose top-left corner is at (x, y) hits with.
inline Box bulletBox(double x, double y) {
    return Box{x, y, BULLET_BOX_SIZE, BULLET_BOX_SIZE};
}

// bulletOutOfBounds: whether a bullet at (x, y) is at or past the bounds,
// where it expires.
inline bool bulletOutOfBounds(double x, double y) {
    return x <= BULLET_LOW_BOUND || x >= BULLET_RIGHT_BOUND || y <= BULLET_LOW_BOUND || y >= BULLET_BOTTOM_BOUND;
}

// How a round ended: the text shown and who won.
struct RoundOutcome {
    std::string_view message;
    Winner winner;
};

// The six ways a round ends, in the order their rules are tested.
inline constexpr RoundOutcome GREEN_SHOT_BIRD{"Zeleni tenk je ubio pticu. Plavi je pobedio.", Winner::Blue};
inline constexpr RoundOutcome BLUE_SHOT_BIRD{"Plavi tenk je ubio pticu. Zeleni je pobedio.", Winner::Green};
inline constexpr RoundOutcome GREEN_SHOT_BLUE{"Zeleni tenk je ubio plavog. Zeleni je pobedio.", Winner::Green};
inline constexpr RoundOutcome BLUE_SHOT_GREEN{"Plavi tenk je ubio zelenog. Plavi je pobedio.", Winner::Blue};
inline constexpr RoundOutcome GREEN_RAN_OVER_BIRD{"Zeleni tenk je pregazio pticu. Plavi je pobedio.", Winner::Blue};
inline constexpr RoundOutcome BLUE_RAN_OVER_BIRD{"Plavi tenk je pregazio pticu. Zeleni je pobedio.", Winner::Green};

// The outcome of hit rule 1..6 (anything else: GREEN_SHOT_BIRD's, never
// asked for).
const RoundOutcome& outcomeOfRule(int rule);

// fireBullet: puts a bullet into the first free slot (none free: nothing
// happens), 18 pixels along the tank's current heading from (x + 20, y + 20).
// The heading is copied as it stands in the key phase, possibly 360 or -3.
void fireBullet(const TankState& tank, BulletSlots& slots);

// flyBullet: one frame's flight of a flying bullet: 9 pixels along its
// heading, then the bounds (at or past them it expires, its new place kept).
void flyBullet(BulletSlot& slot);

// stepBullets: for each slot index in ascending order, moves and expires
// green slot i and blue slot i, then tests them against the bird and the
// other tank (rules 1 to 4). The first rule that holds ends the pass at once
// (higher slots are not moved) and its number is returned; 0 when none held.
// The slots moved are marked in greenMoved and blueMoved, for the picture
// (drawMovedBullets, game/playfield.h). Draws nothing.
int stepBullets(PlayState& state);

// tankHitRule: 5 when the green tank is on the bird, else 6 when the blue one
// is, else 0.
int tankHitRule(const PlayState& state);
