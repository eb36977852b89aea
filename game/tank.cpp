/*
 * Moves the tanks and tests boxes for contact. In a frame, steering changes heading and speed
 * first; updateTank then tidies both and moves the tank, and the contact rule looks at the new
 * places.
 */
#include "game/tank.h"

#include <array>


// With a 32-wide box at x = 0, a box at x = 32 still touches and one at 33 does not.
int boxesOverlap(double ax, double ay, int32_t aw, int32_t ah, double bx, double by, int32_t bw,
                 int32_t bh) {
    const bool overlap = ax + static_cast<double>(aw) >= bx && ax <= bx + static_cast<double>(bw) &&
                         ay + static_cast<double>(ah) >= by && ay <= by + static_cast<double>(bh);
    return overlap ? 1 : 0;
}

int boxesOverlap(const Box& a, const Box& b) {
    return boxesOverlap(a.x, a.y, a.width, a.height, b.x, b.y, b.width, b.height);
}

SinCos headingSinCos(int32_t heading) {
    constexpr int32_t LOWEST = -TURN_STEP;
    constexpr int32_t HIGHEST = 359 + TURN_STEP;
    static const auto table = [] {
        std::array<SinCos, HIGHEST - LOWEST + 1> t{};
        for (int32_t h = LOWEST; h <= HIGHEST; ++h) t[h - LOWEST] = sinCos(h * PI_APPROX / 180);
        return t;
    }();
    // A heading outside the table goes through the same formula, so it is slower but equally
    // exact.
    if (heading < LOWEST || heading > HIGHEST) return sinCos(heading * PI_APPROX / 180);
    return table[heading - LOWEST];
}

Box tankBox(const TankState& tank) {
    return Box{tank.x + TANK_BOX_OFFSET, tank.y + TANK_BOX_OFFSET, TANK_BOX_SIZE, TANK_BOX_SIZE};
}

void steerTank(TankState& tank, const TankControls& controls) {
    if (controls.turnLeft) tank.heading = tank.heading + TURN_STEP;
    if (controls.turnRight) tank.heading = tank.heading - TURN_STEP;
    // The limit is tested before adding, so 2.9 still becomes 3.2.
    if (controls.faster && !(tank.speed >= SPEED_LIMIT)) tank.speed = SPEED_STEP + tank.speed;
    if (controls.slower && tank.speed > 0.0) tank.speed = -SPEED_STEP + tank.speed;
}

void updateTank(TankState& tank) {
    // A positive speed kept by the last call is at least 0.2, so one braking step leaves at least
    // about -0.1, which becomes 0 here instead of reverse motion.
    if (tank.speed < DEAD_BAND && tank.speed > -DEAD_BAND) tank.speed = 0;

    // One correction is enough because steering adds at most 3 either way: 360 becomes 0, -3
    // becomes 357.
    if (tank.heading > 359) tank.heading -= 360;
    if (tank.heading < 0) tank.heading += 360;

    const SinCos a = headingSinCos(tank.heading);
    // Heading 0 moves up the screen and 90 moves left, as y grows downwards.
    tank.x = tank.x - a.sin * tank.speed;
    tank.y = tank.y - a.cos * tank.speed;

    if (tank.x > TANK_MAX_X) tank.x = TANK_MAX_X;
    if (tank.x < TANK_MIN_X) tank.x = TANK_MIN_X;
    if (tank.y > TANK_MAX_Y) tank.y = TANK_MAX_Y;
    if (tank.y < TANK_MIN_Y) tank.y = TANK_MIN_Y;
}

void stopOnContact(TankState& green, TankState& blue) {
    if (boxesOverlap(tankBox(green), tankBox(blue)) == 1) {
        // Touching tanks are not locked: the next frame can raise a speed to 0.3 and move before
        // this test zeroes it again.
        green.speed = 0;
        blue.speed = 0;
    }
}

void advanceTrackCounter(TankState& tank) {
    if (tank.speed != 0) tank.trackCounter = static_cast<uint8_t>(tank.trackCounter + 1);
    if (tank.trackCounter == 255) tank.trackCounter = 0;
}
