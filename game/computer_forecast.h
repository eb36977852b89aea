// Forecasts for the computer opponent: where a tank, a shot and the flying
// bullets will be, worked out the way the game moves them, and where a
// straight shot passes the bird. They decide nothing; game/computer.cpp
// weighs them.
#pragma once

#include <array>
#include <cmath>
#include <utility>

#include "game/bullets.h"
#include "game/tank.h"

namespace forecast {

// A shot's box is kept this far off the bird's.
inline constexpr double SHOT_BIRD_MARGIN = 3;
inline constexpr double BIRD_CENTRE_X = BIRD_X + BIRD_SIZE / 2.0;
inline constexpr double BIRD_CENTRE_Y = BIRD_Y + BIRD_SIZE / 2.0;
inline constexpr double TANK_CENTRE = TANK_BOX_OFFSET + TANK_BOX_SIZE / 2.0;
inline constexpr double BULLET_CENTRE = BULLET_BOX_SIZE / 2.0;
inline constexpr int SHOT_FLIGHT_LIMIT = 80;  // frames; a bullet crosses the field in fewer

inline Box grown(const Box& box, double by) {
    const int32_t grow = static_cast<int32_t>(2 * by);
    return Box{box.x - by, box.y - by, box.width + grow, box.height + grow};
}

inline Point centreOf(const TankState& tank) {
    return {tank.x + TANK_CENTRE, tank.y + TANK_CENTRE};
}

// Where a tank that keeps its speed and heading will be after `frames`
// frames, clamped like the game clamps it.
inline TankState coasting(TankState tank, int frames) {
    const SinCos a = headingSinCos(tank.heading);
    tank.x -= a.sin * tank.speed * frames;
    tank.y -= a.cos * tank.speed * frames;
    if (tank.x > TANK_MAX_X) tank.x = TANK_MAX_X;
    if (tank.x < TANK_MIN_X) tank.x = TANK_MIN_X;
    if (tank.y > TANK_MAX_Y) tank.y = TANK_MAX_Y;
    if (tank.y < TANK_MIN_Y) tank.y = TANK_MIN_Y;
    return tank;
}

// The bullet `shooter` would fire at `heading`, as fireBullet places it.
inline BulletSlot firedAt(const TankState& shooter, int32_t heading) {
    TankState aimed = shooter;
    aimed.heading = heading;
    BulletSlots slots{};
    fireBullet(aimed, slots);
    return slots[0];
}

// A flying bullet with its step worked out once: moved as flyBullet moves
// it (x - sin * 9, the same product every frame), so exactly.
struct Flight {
    double x, y;
    double stepX, stepY;
};

struct Flights {
    std::array<Flight, BULLET_SLOT_COUNT> all;
    int count = 0;
};

inline Flights flightsOf(const BulletSlots& bullets) {
    Flights f;
    for (const BulletSlot& b : bullets) {
        if (b.active == 0) continue;
        const SinCos a = headingSinCos(b.heading);
        f.all[f.count++] = Flight{b.x, b.y, a.sin * BULLET_STEP, a.cos * BULLET_STEP};
    }
    return f;
}

// The first frame (1..horizon) in which one of `bullets` would hit the tank
// driven by `controls` held throughout, or in which the tank would touch the
// bird; horizon + 1 when none does.
inline int firstHit(TankState tank, const TankControls& controls, Flights bullets, int horizon) {
    for (int frame = 1; frame <= horizon && bullets.count > 0; ++frame) {
        steerTank(tank, controls);
        updateTank(tank);
        const Box target = tankBox(tank);
        if (boxesOverlap(target, BIRD_BOX) == 1) return frame;
        int kept = 0;
        for (int i = 0; i < bullets.count; ++i) {
            Flight b = bullets.all[i];
            b.x = b.x - b.stepX;
            b.y = b.y - b.stepY;
            if (bulletOutOfBounds(b.x, b.y)) continue;
            if (boxesOverlap(bulletBox(b.x, b.y), target) == 1) return frame;
            bullets.all[kept++] = b;
        }
        bullets.count = kept;
    }
    return horizon + 1;
}

// Whether a straight shot from `from` (a bullet box's top-left corner) along
// heading `h` could pass near the bird on its way to the walls: the ray
// against the bird's box widened by the bullet's size and the margin.
inline bool rayNearBird(Point from, const SinCos& a) {
    const double ux = -a.sin;
    const double uy = -a.cos;
    const double lowX = BIRD_X - BULLET_BOX_SIZE - SHOT_BIRD_MARGIN;
    const double highX = BIRD_X + BIRD_SIZE + SHOT_BIRD_MARGIN;
    const double lowY = BIRD_Y - BULLET_BOX_SIZE - SHOT_BIRD_MARGIN;
    const double highY = BIRD_Y + BIRD_SIZE + SHOT_BIRD_MARGIN;
    double enter = 0;
    double leave = 1e9;
    const double starts[2] = {from.x, from.y};
    const double steps[2] = {ux, uy};
    const double lows[2] = {lowX, lowY};
    const double highs[2] = {highX, highY};
    for (int axis = 0; axis < 2; ++axis) {
        if (steps[axis] == 0) {
            if (starts[axis] < lows[axis] || starts[axis] > highs[axis]) return false;
            continue;
        }
        double t1 = (lows[axis] - starts[axis]) / steps[axis];
        double t2 = (highs[axis] - starts[axis]) / steps[axis];
        if (t1 > t2) std::swap(t1, t2);
        if (t1 > enter) enter = t1;
        if (t2 < leave) leave = t2;
    }
    return enter <= leave;
}

// What it sees of the other tank: its state `delay` frames ago.
struct Sight {
    TankState enemy;
    int delay;
};

// The bullets that may come near the tank: those whose course passes within
// reach of it while they fly toward it.
inline BulletSlots nearBullets(const TankState& tank, const BulletSlots& bullets) {
    BulletSlots near{};
    const Point c = centreOf(tank);
    for (int i = 0; i <= LAST_BULLET_SLOT; ++i) {
        const BulletSlot& b = bullets[i];
        if (b.active == 0) continue;
        const SinCos a = headingSinCos(b.heading);
        const double dx = c.x - (b.x + BULLET_CENTRE);
        const double dy = c.y - (b.y + BULLET_CENTRE);
        const double along = -a.sin * dx - a.cos * dy;  // distance ahead along its course
        if (along < -40) continue;
        const double across = -a.cos * dx + a.sin * dy;
        if (across > 110 || across < -110) continue;
        near[i] = b;
    }
    return near;
}

// Whether a shot fired by `shooter` at `believed` heading, `after` frames
// from now, would come near where it expects the other tank (its box grown
// by `tolerance`): the closest approach of the bullet to the coasting
// target, in a few multiplications.
inline bool shotLinesUp(const TankState& shooter, int32_t believed, const Sight& sight, int after, double tolerance) {
    const SinCos a = headingSinCos(believed);
    const Point muzzle = muzzleOf(shooter, a);
    const double sx = muzzle.x + BULLET_CENTRE;
    const double sy = muzzle.y + BULLET_CENTRE;
    const SinCos e = headingSinCos(sight.enemy.heading);
    const double vx = -e.sin * sight.enemy.speed;
    const double vy = -e.cos * sight.enemy.speed;
    const int ahead = sight.delay + after;
    const double rx = sight.enemy.x + TANK_CENTRE + vx * ahead - sx;
    const double ry = sight.enemy.y + TANK_CENTRE + vy * ahead - sy;
    const double wx = vx + a.sin * BULLET_STEP;
    const double wy = vy + a.cos * BULLET_STEP;
    double k = -(rx * wx + ry * wy) / (wx * wx + wy * wy);
    if (k < 1) k = 1;
    if (k > SHOT_FLIGHT_LIMIT) return false;
    const double reach = TANK_BOX_SIZE / 2.0 + BULLET_BOX_SIZE / 2.0 + tolerance;
    for (double kk : {std::floor(k), std::floor(k) + 1}) {
        const double dx = rx + kk * wx;
        const double dy = ry + kk * wy;
        if (dx <= reach && dx >= -reach && dy <= reach && dy >= -reach) return true;
    }
    return false;
}

// How far the course of `tank` is from pointing at `to`: 0 when it does, up
// to 2 when it points away.
inline double headingOff(const TankState& tank, Point to) {
    const Point from = centreOf(tank);
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length == 0) return 0;
    const SinCos a = headingSinCos(tank.heading);
    return 1 - (-a.sin * dx - a.cos * dy) / length;
}

// How far the bird's centre is off the straight line from `from` to `to`,
// where it lies between them; far (1e9) when it does not.
inline double birdOffLine(Point from, Point to) {
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length == 0) return 1e9;
    const double bx = BIRD_CENTRE_X - from.x;
    const double by = BIRD_CENTRE_Y - from.y;
    const double along = (bx * dx + by * dy) / length;
    if (along <= 0 || along >= length) return 1e9;
    const double across = (bx * dy - by * dx) / length;
    return across < 0 ? -across : across;
}

// How far a straight shot from the middle of `tank` along `heading` passes
// from the middle of the other tank where it will be when the shot gets
// there; the distance to it when it lies behind.
inline double missBy(const TankState& tank, int32_t heading, const Sight& sight) {
    const Point from = centreOf(tank);
    Point to = centreOf(coasting(sight.enemy, sight.delay));
    double dx = to.x - from.x;
    double dy = to.y - from.y;
    const int flight = static_cast<int>(std::sqrt(dx * dx + dy * dy) / BULLET_STEP);
    to = centreOf(coasting(sight.enemy, sight.delay + flight));
    dx = to.x - from.x;
    dy = to.y - from.y;
    const SinCos a = headingSinCos(heading);
    const double along = -a.sin * dx - a.cos * dy;
    if (along <= 0) return std::sqrt(dx * dx + dy * dy);
    const double across = -a.sin * dy + a.cos * dx;
    return across < 0 ? -across : across;
}

}  // namespace forecast
