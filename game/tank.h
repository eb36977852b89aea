// Tank control and motion: turning, speeding up and braking, the dead band,
// the move along the heading, the clamp inside the walls, and the contact
// rule. Also the inclusive box test every hit rule uses.
#pragma once

#include <cstdint>

#include "game/match.h"
#include "game/tank_controls.h"
#include "geometry/sin_cos.h"

inline constexpr int32_t TURN_STEP = 3;
inline constexpr double SPEED_STEP = 0.3;
inline constexpr double SPEED_LIMIT = 3.0;
inline constexpr double DEAD_BAND = 0.2;
// Degrees become radians as heading * PI_APPROX / 180 in all motion.
inline constexpr double PI_APPROX = 3.14;
inline constexpr double TANK_MIN_X = 32;
inline constexpr double TANK_MIN_Y = 32;
inline constexpr double TANK_MAX_X = 559;  // 607 (right wall column) - 48
inline constexpr double TANK_MAX_Y = 399;  // 447 (bottom wall row) - 48
inline constexpr int TANK_BOX_OFFSET = 8;
inline constexpr int TANK_BOX_SIZE = 32;

// headingSinCos: the sine and cosine of heading * PI_APPROX / 180, each the
// nearest double (sinCos), so that tanks and bullets move the same on every
// platform. Headings from -TURN_STEP to 359 + TURN_STEP (all that steering
// and firing produce) come from a table made on first use.
SinCos headingSinCos(int32_t heading);

// A box in the form boxesOverlap takes.
struct Box {
    double x;
    double y;
    int32_t width;
    int32_t height;
};

// boxesOverlap: 1 when box A (left ax, top ay, aw x ah) and box B overlap or
// touch, else 0. Every comparison is inclusive and the sums are doubles, so
// a box of width w spans w + 1 pixel positions for this test.
int boxesOverlap(double ax, double ay, int32_t aw, int32_t ah, double bx, double by, int32_t bw,
                 int32_t bh);
int boxesOverlap(const Box& a, const Box& b);

// tankBox: the 32 x 32 square at (8, 8) inside the tank's 48 x 48 picture,
// the same at every heading.
Box tankBox(const TankState& tank);

// steerTank: this frame's turn controls (left +3, right -3; the heading is
// not wrapped here), then faster (+0.3 while the speed is below 3.0) and
// slower (-0.3 while it is above 0).
void steerTank(TankState& tank, const TankControls& controls);

// updateTank: dead band, heading wrap into 0..359, move, clamp to the field.
// The clamp leaves the speed as it is.
void updateTank(TankState& tank);

// advanceTrackCounter: a moving tank's track counter goes one on, 255
// wrapping to 0, so that it runs 0..254. It only picks the tank's picture,
// but it carries over from round to round.
void advanceTrackCounter(TankState& tank);

// stopOnContact: both speeds become 0 when the tank boxes overlap or touch;
// the tanks stay where they are.
void stopOnContact(TankState& green, TankState& blue);
