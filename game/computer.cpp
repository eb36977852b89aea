#include "game/computer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "game/bullets.h"
#include "game/computer_forecast.h"
#include "game/tank.h"
#include "net/split_mix.h"

namespace {

using namespace forecast;

constexpr LevelTraits EASY{14, 30, 25, 12, 10, 75};
constexpr LevelTraits NORMAL{3, 6, 85, 2, 24, 60};
constexpr LevelTraits HARD{0, 0, 100, 0, 34, 60};
static_assert(EASY.seeDelay < COMPUTER_MEMORY && NORMAL.seeDelay < COMPUTER_MEMORY);

// A tank's box is kept this far off the bird's (a shot's: SHOT_BIRD_MARGIN).
constexpr double DRIVE_BIRD_MARGIN = 8;
// A shot is fired when its box comes this close to where the target will be;
// a place to shoot from is sought where it passes this close (inside the box).
constexpr double SHOT_TOLERANCE = 2;
constexpr double LINE_TOLERANCE = -2;
constexpr int DRIVE_LOOKAHEAD = 14;       // frames of driving checked against the bird
constexpr int AIM_ERROR_FRAMES = 25;      // frames an aiming error is kept
constexpr int SPEED_BIAS_FRAMES = 40;     // frames a preferred pace is kept
// Places it makes for: one drawn at a round's start, so that no two rounds
// need open alike, and another whenever it has played its level's patience
// on without ending the round (standing where its plans led it, the frames
// count twice), so that it never keeps to one line of fire.
constexpr int STATION_FRAMES = 90;        // frames at most it makes for one
constexpr double BACK_OFF = 120;          // pixels it backs off from the bird when it must
constexpr int BACKED_OFF_FRAMES = 10;     // frames of play before it sets out again then
constexpr double STATION_REACHED = 16;    // pixels from it that count as there
constexpr double FACING_COS_SQUARED = 0.75;  // cos 30 degrees, squared
constexpr double STATION_PULL = 1.0;      // score per pixel from it
constexpr double STATION_TURN_PULL = 40;  // score per unit of headingOff from it (0..2)
constexpr double STATION_BIRD_CLEARANCE = 60;  // the bird off its line of fire
constexpr double WAY_BIRD_CLEARANCE = 64;      // and off the way there
constexpr double STATION_MOVE = 80;       // pixels at least from where it is
constexpr int STATION_TRIES = 16;
constexpr int OPENING_NEAREST = 160, OPENING_FARTHEST = 260, OPENING_SPREAD = 80;
constexpr int RESTLESS_NEAREST = 100, RESTLESS_FARTHEST = 160, RESTLESS_SPREAD = 120;

int turnOf(const TankControls& c) {
    return (c.turnLeft ? TURN_STEP : 0) - (c.turnRight ? TURN_STEP : 0);
}

// A shot fired now at `heading` (the tank's heading after this frame's
// turn), flown as the game flies it: false when its path to the walls would
// come near the bird; else whether, at `believed` (the heading it takes the
// shot to have, its aiming error apart), it reaches the target predicted by
// `targetAt` (frame -> the target's state).
template <typename TargetAt>
bool shotHits(const TankState& shooter, int32_t heading, int32_t believed, const TargetAt& targetAt) {
    BulletSlot bullet = firedAt(shooter, heading);
    const Box bird = grown(BIRD_BOX, SHOT_BIRD_MARGIN);
    for (int frame = 1; frame <= SHOT_FLIGHT_LIMIT; ++frame) {
        flyBullet(bullet);
        if (bullet.active == 0) break;
        if (boxesOverlap(Box{bullet.x, bullet.y, BULLET_BOX_SIZE, BULLET_BOX_SIZE}, bird) == 1) return false;
    }
    bullet = firedAt(shooter, believed);
    for (int frame = 1; frame <= SHOT_FLIGHT_LIMIT; ++frame) {
        flyBullet(bullet);
        if (bullet.active == 0) return false;
        const Box box{bullet.x, bullet.y, BULLET_BOX_SIZE, BULLET_BOX_SIZE};
        if (boxesOverlap(box, grown(tankBox(targetAt(frame)), SHOT_TOLERANCE)) == 1) return true;
    }
    return false;
}

// The box a tank keeps off: the bird's with a margin, or the bird's own
// once the tank is inside the margin (else no way out would be clear).
Box keptOff(const TankState& tank) {
    const Box margin = grown(BIRD_BOX, DRIVE_BIRD_MARGIN);
    return boxesOverlap(tankBox(tank), margin) == 1 ? BIRD_BOX : margin;
}

// Whether driving with `controls` held for the next frames keeps the tank
// off the bird.
bool clearOfBird(TankState tank, const TankControls& controls) {
    const Box bird = keptOff(tank);
    for (int frame = 0; frame < DRIVE_LOOKAHEAD; ++frame) {
        steerTank(tank, controls);
        updateTank(tank);
        if (boxesOverlap(tankBox(tank), bird) == 1) return false;
    }
    return true;
}

// The controls that leave the way off the bird open: `wanted` when it does,
// else it braking, else braking while turning either way.
TankControls awayFromBird(const TankState& me, TankControls wanted) {
    if (clearOfBird(me, wanted)) return wanted;
    TankControls braking = wanted;
    braking.faster = false;
    braking.slower = true;
    if (clearOfBird(me, braking)) return braking;
    for (bool left : {true, false}) {
        TankControls turning = braking;
        turning.turnLeft = left;
        turning.turnRight = !left;
        if (clearOfBird(me, turning)) return turning;
    }
    return braking;
}

constexpr int PLAN_FRAMES = 16;
constexpr double CRAMPED = 80;  // pixels between its middle and the bird's
constexpr double AIM_PULL = 0.5;  // score per pixel a lined-up shot passes off the target's middle

// How good a place is to shoot from: a line to the other tank that keeps off
// the bird, at a distance from which shots land before it can turn away
// and at which its own stream is not point-blank, not cramped beside the
// bird.
double placeScore(const TankState& tank, const Sight& sight) {
    const Point from = centreOf(tank);
    const Point to = centreOf(coasting(sight.enemy, sight.delay));
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    double score = -0.05 * (length > 220 ? length - 220 : 220 - length);
    const double off = birdOffLine(from, to);
    if (off < 60) score -= 30 + (60 - off);
    // Close beside the bird every way on is barred.
    const double bx = from.x - BIRD_CENTRE_X;
    const double by = from.y - BIRD_CENTRE_Y;
    const double near = std::sqrt(bx * bx + by * by);
    if (near < CRAMPED) score -= CRAMPED - near;
    return score;
}

// A new place to make for, drawn from its generator: a tank's place at
// `nearest`..`farthest` pixels from the other tank as it sees it, within
// `spread` degrees either side of the way from there to itself, inside the
// walls, not cramped beside the bird, at least STATION_MOVE pixels away, with a line to
// the other tank that keeps off the bird and a way there that does too.
// The last draw when none of a few is such a place.
void setOut(ComputerPlayer& c, const TankState& me, const TankState& enemy, int nearest, int farthest,
            int spread) {
    const Point e = centreOf(enemy);
    const Point m = centreOf(me);
    double ux = m.x - e.x;
    double uy = m.y - e.y;
    const double length = std::sqrt(ux * ux + uy * uy);
    if (length > 0) {
        ux /= length;
        uy /= length;
    } else {
        ux = 1;
        uy = 0;
    }
    c.stationFrames = STATION_FRAMES;
    for (int tries = 0; tries < STATION_TRIES; ++tries) {
        const int32_t angle = static_cast<int32_t>(randomBelow(c.random, 2 * spread + 1)) - spread;
        const double distance = nearest + static_cast<double>(randomBelow(c.random, farthest - nearest + 1));
        const SinCos a = headingSinCos(angle < 0 ? angle + 360 : angle);
        TankState at = me;
        at.x = std::clamp(e.x + (ux * a.cos - uy * a.sin) * distance - TANK_CENTRE, TANK_MIN_X, TANK_MAX_X);
        at.y = std::clamp(e.y + (ux * a.sin + uy * a.cos) * distance - TANK_CENTRE, TANK_MIN_Y, TANK_MAX_Y);
        const Point to = centreOf(at);
        const double moveX = to.x - m.x;
        const double moveY = to.y - m.y;
        const double birdX = to.x - BIRD_CENTRE_X;
        const double birdY = to.y - BIRD_CENTRE_Y;
        if (moveX * moveX + moveY * moveY >= STATION_MOVE * STATION_MOVE &&
            birdX * birdX + birdY * birdY >= CRAMPED * CRAMPED &&
            birdOffLine(to, e) >= STATION_BIRD_CLEARANCE && birdOffLine(m, to) >= WAY_BIRD_CLEARANCE) {
            c.stationX = static_cast<int16_t>(at.x);
            c.stationY = static_cast<int16_t>(at.y);
            return;
        }
    }
    // No such place among the draws (the bird stands in the way of each):
    // it backs off from the bird, straight away from it, and tries again
    // from there.
    double bx = m.x - BIRD_CENTRE_X;
    double by = m.y - BIRD_CENTRE_Y;
    const double off = std::sqrt(bx * bx + by * by);
    if (off > 0) {
        bx /= off;
        by /= off;
    } else {
        bx = -1;
        by = 0;
    }
    c.stationX = static_cast<int16_t>(std::clamp(m.x + bx * BACK_OFF - TANK_CENTRE, TANK_MIN_X, TANK_MAX_X));
    c.stationY = static_cast<int16_t>(std::clamp(m.y + by * BACK_OFF - TANK_CENTRE, TANK_MIN_Y, TANK_MAX_Y));
    c.restless = static_cast<uint8_t>(levelTraits(c.level).patience - BACKED_OFF_FRAMES);
}

// The plan to follow now: each turn and speed control held for the next
// frames, scored by how soon a shot lines up along it, how late the bullets
// in `threats` (when dodging) would hit it, and whether it keeps off the
// bird. Its first frame's controls, without fire.
TankControls bestPlan(const TankState& me, const Sight& sight, const ComputerPlayer& c, const Flights* threats,
                      int horizon) {
    const int32_t aimError = c.aimError;
    const Point station{c.stationX + TANK_CENTRE, c.stationY + TANK_CENTRE};
    TankControls best{};
    double bestScore = -1e300;
    const Box bird = keptOff(me);
    for (int turn : {0, TURN_STEP, -TURN_STEP}) {
        for (int speed : {0, 1, -1}) {
            TankControls plan{};
            plan.turnLeft = turn > 0;
            plan.turnRight = turn < 0;
            plan.faster = speed > 0;
            plan.slower = speed < 0;
            TankState tank = me;
            int lined = PLAN_FRAMES + 1;
            int onBird = PLAN_FRAMES + 1;
            int32_t firstHeading = me.heading;
            for (int frame = 0; frame < PLAN_FRAMES; ++frame) {
                TankState steered = tank;
                steerTank(steered, plan);
                const SinCos a = headingSinCos(steered.heading);
                if (lined > PLAN_FRAMES &&
                    shotLinesUp(tank, steered.heading - aimError, sight, frame, LINE_TOLERANCE) &&
                    !rayNearBird(muzzleOf(tank, a), a))
                    lined = frame;
                if (frame == 0) firstHeading = steered.heading;
                tank = steered;
                updateTank(tank);
                if (boxesOverlap(tankBox(tank), bird) == 1) {
                    onBird = frame;
                    break;
                }
            }
            double score = -4.0 * headingOff(tank, centreOf(sight.enemy)) + placeScore(tank, sight);
            if (c.stationFrames > 0) {
                const Point at = centreOf(tank);
                score -= STATION_PULL * std::sqrt((at.x - station.x) * (at.x - station.x) +
                                                  (at.y - station.y) * (at.y - station.y)) +
                         STATION_TURN_PULL * headingOff(tank, station);
            }
            score -= 10.0 * lined;
            // A shot that lines up now: the nearer its line to the target's
            // middle, the better.
            if (lined == 0) score -= AIM_PULL * missBy(me, firstHeading - aimError, sight);
            if (onBird <= PLAN_FRAMES) score -= 2000 - 50.0 * onBird;
            if (threats != nullptr) {
                const int hit = firstHit(me, plan, *threats, horizon);
                if (hit <= horizon) score -= 1000 - 20.0 * hit;
            }
            if (speed == 0 && me.speed < 1.0) score -= 1;  // standing still is an easy target
            if (speed == c.speedBias && lined > PLAN_FRAMES && threats == nullptr) score += 6;
            if (score > bestScore) {
                bestScore = score;
                best = plan;
            }
        }
    }
    return best;
}

// The controls that turn the tank toward `to` and, with `drive`, drive
// there once it faces it within about 30 degrees; else brake.
TankControls towards(const TankState& me, Point to, bool drive) {
    const Point from = centreOf(me);
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    const SinCos a = headingSinCos(me.heading);
    const double across = -a.sin * dy + a.cos * dx;
    const double along = -a.sin * dx - a.cos * dy;
    TankControls c{};
    c.turnLeft = across < 0 || (across == 0 && along < 0);
    c.turnRight = across > 0;
    const bool facing = drive && along > 0 && along * along >= FACING_COS_SQUARED * (dx * dx + dy * dy);
    c.faster = facing;
    c.slower = !facing;
    return c;
}

// Both tanks standing at their starting places and no bullet flying: a
// round's first frame.
bool atRoundStart(const PlayState& state) {
    const auto standsAt = [](const TankState& t, double x, double y) {
        return t.x == x && t.y == y && t.speed == 0;
    };
    if (!standsAt(state.green, GREEN_START_X, GREEN_START_Y) || !standsAt(state.blue, BLUE_START_X, BLUE_START_Y))
        return false;
    for (int i = 0; i <= LAST_BULLET_SLOT; ++i)
        if (state.greenBullets[i].active != 0 || state.blueBullets[i].active != 0) return false;
    return true;
}

uint64_t mixSeed(uint64_t seed) {
    uint64_t state = seed;
    return nextRandom(state);
}

}  // namespace

const LevelTraits& levelTraits(Level level) {
    switch (level) {
        case Level::Easy: return EASY;
        case Level::Hard: return HARD;
        case Level::Normal: break;
    }
    return NORMAL;
}

uint64_t nextRandom(uint64_t& state) {
    return splitMixNext(state);
}

uint32_t randomBelow(uint64_t& state, uint32_t n) {
    return static_cast<uint32_t>(((nextRandom(state) >> 32) * n) >> 32);
}

ComputerPlayer makeComputer(Tank tank, Level level, uint64_t seed) {
    ComputerPlayer c;
    c.tank = tank;
    c.level = level;
    c.random = mixSeed(seed);
    return c;
}

const TankState& tankOf(const PlayState& state, Tank tank) {
    return tank == Tank::Green ? state.green : state.blue;
}

const BulletSlots& bulletsOf(const PlayState& state, Tank tank) {
    return tank == Tank::Green ? state.greenBullets : state.blueBullets;
}

TankControls& controlsOf(Controls& controls, Tank tank) {
    return tank == Tank::Green ? controls.green : controls.blue;
}

TankControls decide(ComputerPlayer& c, const PlayState& state) {
    const LevelTraits& traits = levelTraits(c.level);
    const TankState& me = tankOf(state, c.tank);
    const Tank other = otherTank(c.tank);

    // What it sees of the other tank: as it was seeDelay frames ago (as it
    // is, before that many frames of the round were played).
    const bool starting = atRoundStart(state);
    if (starting) c.frames = 0;
    c.seen[c.frames % COMPUTER_MEMORY] = tankOf(state, other);
    const uint32_t delay = c.frames < static_cast<uint32_t>(traits.seeDelay) ? c.frames
                                                                             : static_cast<uint32_t>(traits.seeDelay);
    const Sight sight{c.seen[(c.frames - delay) % COMPUTER_MEMORY], static_cast<int>(delay)};
    ++c.frames;

    if (c.aimErrorFrames == 0) {
        // The difference of two even draws: small errors more often than
        // large ones, none beyond the limit.
        const uint32_t steps = static_cast<uint32_t>(traits.aimErrorLimit / TURN_STEP);
        const int32_t over = static_cast<int32_t>(randomBelow(c.random, steps + 1));
        c.aimError = (over - static_cast<int32_t>(randomBelow(c.random, steps + 1))) * TURN_STEP;
        c.aimErrorFrames = AIM_ERROR_FRAMES;
    }
    --c.aimErrorFrames;

    // Bullets that would hit it if it drove on: noticed within its horizon,
    // dodged after its reaction time, as often as its level does.
    const Flights near = flightsOf(nearBullets(me, bulletsOf(state, other)));
    const int horizon = traits.dodgeHorizon;
    const bool threat = near.count > 0 && firstHit(me, TankControls{}, near, horizon) <= horizon;
    if (!threat) {
        c.threatFrames = 0;
        c.dodgeChoice = 0;
    } else if (c.threatFrames < 255) {
        ++c.threatFrames;
    }
    if (threat && c.threatFrames > traits.dodgeReaction && c.dodgeChoice == 0)
        c.dodgeChoice = randomBelow(c.random, 100) < static_cast<uint32_t>(traits.dodgePercent) ? 1 : 2;
    const bool dodging = threat && c.dodgeChoice == 1;

    // Now and then it changes its pace, so that two tanks circling the bird
    // on either side of it do not circle for ever.
    if (c.speedBiasFrames == 0) {
        c.speedBias = static_cast<int8_t>(static_cast<int>(randomBelow(c.random, 3)) - 1);
        c.speedBiasFrames = SPEED_BIAS_FRAMES;
    }
    --c.speedBiasFrames;

    // Where it makes for: a place of its own at the start, a new one when
    // the round goes on too long where it is.
    if (starting) {
        c.restless = 0;
        c.leaving = false;
        setOut(c, me, sight.enemy, OPENING_NEAREST, OPENING_FARTHEST, OPENING_SPREAD);
    } else {
        if (c.stationFrames > 0) {
            const Point at = centreOf(me);
            const double dx = at.x - (c.stationX + TANK_CENTRE);
            const double dy = at.y - (c.stationY + TANK_CENTRE);
            c.stationFrames = dx * dx + dy * dy <= STATION_REACHED * STATION_REACHED ? 0 : c.stationFrames - 1;
        }
        const bool travelling = c.leaving && c.stationFrames > 0;
        if (!travelling && (c.restless += me.speed == 0 && !c.leaving ? 2 : 1) >= traits.patience) {
            c.restless = 0;
            c.leaving = true;
            setOut(c, me, sight.enemy, RESTLESS_NEAREST, RESTLESS_FARTHEST, RESTLESS_SPREAD);
        }
    }

    // Once it has left a line of fire that did not end the round, it drives
    // straight for the new place, then stands there and turns its aim onto
    // the other tank (dodging apart); else it weighs its plans.
    TankControls out;
    if (dodging || !c.leaving) {
        out = bestPlan(me, sight, c, dodging ? &near : nullptr, horizon);
    } else if (c.stationFrames > 0) {
        out = towards(me, Point{c.stationX + TANK_CENTRE, c.stationY + TANK_CENTRE}, true);
    } else {
        TankState aiming = me;
        aiming.heading = me.heading - c.aimError;
        out = towards(aiming, centreOf(coasting(sight.enemy, sight.delay)), false);
    }
    out = awayFromBird(me, out);

    // Fire when a bullet along the heading it will have reaches where it
    // believes the other tank will be, and passes nowhere near the bird.
    const int32_t heading = me.heading + turnOf(out);
    out.fire = shotHits(me, heading, heading - c.aimError,
                        [&](int frame) { return coasting(sight.enemy, sight.delay + frame); });
    return out;
}
