// The computer opponent: one more source of a tank's five controls.
//
// Each frame of play it decides its tank's controls from what a player sees
// on the screen at the start of that frame: both tanks' places, headings and
// speeds, the flying bullets and the bird (the PlayState), plus its own small
// memory and random state, all in the ComputerPlayer value. It never moves
// anything itself and never sees the other player's controls; the frame
// treats its controls like a player's.
//
// Its choices are the same on every platform: the random state is a 64-bit
// generator of its own, mapped to ranges here; all geometry is headingSinCos
// and exactly rounded + - * / and sqrt.
//
// It aims ahead of a moving target, never fires a shot whose path to the
// walls crosses the bird's box, does not drive over the bird, and turns away
// from bullets that would hit it. Each round it opens toward a place of its
// own, drawn from its seed, and when a round goes on too long it leaves for
// a new line of fire, so that it never keeps firing along one that misses.
// The levels differ only in how late it sees (its reaction delay), its
// aiming error, how often and how early it dodges, and how long it keeps to
// a line of fire; never in what it may know.
#pragma once

#include <array>
#include <cstdint>

#include "game/computer_level.h"
#include "game/tank_controls.h"
#include "game/match.h"

// How a level plays.
struct LevelTraits {
    int seeDelay;        // frames between what happens and what it sees of the other tank
    int aimErrorLimit;   // aiming error drawn from -limit..limit degrees (multiples of 3)
    int dodgePercent;    // chance that it dodges a bullet that would hit it
    int dodgeReaction;   // frames a threat is seen before it dodges
    int dodgeHorizon;    // frames ahead in which it notices a hit coming
    int patience;        // frames of a round without its end before it seeks a new line of fire
};
const LevelTraits& levelTraits(Level level);

// How many past frames of the other tank it remembers: the largest seeDelay + 1.
inline constexpr int COMPUTER_MEMORY = 16;

struct ComputerPlayer {
    Tank tank = Tank::Blue;
    Level level = Level::Normal;
    uint64_t random = 0;                           // the generator's state
    std::array<TankState, COMPUTER_MEMORY> seen{};  // the other tank, ring by frame
    uint32_t frames = 0;                            // decisions made this round
    int32_t aimError = 0;                           // degrees, a multiple of 3
    uint8_t aimErrorFrames = 0;                     // until a new error is drawn
    int8_t speedBias = 0;                           // -1 braking, 0, 1 faster preferred for a while
    uint8_t speedBiasFrames = 0;                    // until a new preference is drawn
    uint8_t threatFrames = 0;                       // frames the current threat was seen
    uint8_t dodgeChoice = 0;                        // 0 not drawn, 1 dodges, 2 does not
    int16_t stationX = 0, stationY = 0;             // a tank's place it makes for
    uint8_t stationFrames = 0;                      // frames left to make for it; 0: none
    uint8_t restless = 0;                           // frames played since it last set out (standing: twice)
    bool leaving = false;                           // set out from a line of fire that did not end the round

    friend bool operator==(const ComputerPlayer&, const ComputerPlayer&) = default;
};

// makeComputer: a computer for `tank` at `level`, its generator seeded with `seed`.
ComputerPlayer makeComputer(Tank tank, Level level, uint64_t seed);

// decide: the computer tank's controls for the frame that starts in `state`.
TankControls decide(ComputerPlayer& computer, const PlayState& state);

// The 64-bit generator (splitmix64) and its mapping to 0..n-1 (n >= 1): the
// top 32 bits scaled by n, the same with every standard library.
uint64_t nextRandom(uint64_t& state);
uint32_t randomBelow(uint64_t& state, uint32_t n);

// The other tank.
inline Tank otherTank(Tank tank) {
    return tank == Tank::Green ? Tank::Blue : Tank::Green;
}

// One tank's part of the state and of the controls.
const TankState& tankOf(const PlayState& state, Tank tank);
const BulletSlots& bulletsOf(const PlayState& state, Tank tank);
TankControls& controlsOf(Controls& controls, Tank tank);
