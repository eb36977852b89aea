#include "game/bullets.h"

#include "game/tank.h"
#include "gfx/screen.h"

namespace {

constexpr Box BIRD_BOX{BIRD_X, BIRD_Y, BIRD_SIZE, BIRD_SIZE};

Box bulletBox(const BulletSlot& slot) {
    return Box{slot.x, slot.y, BULLET_BOX_SIZE, BULLET_BOX_SIZE};
}

void moveBullet(BulletSlot& slot, const Image* picture) {
    const SinCos a = headingSinCos(slot.heading);
    slot.x = slot.x - a.sin * BULLET_STEP;
    slot.y = slot.y - a.cos * BULLET_STEP;
    putImage(nullptr, static_cast<float>(slot.x), static_cast<float>(slot.y), picture, PutMode::Trans);
    if (slot.x <= BULLET_LOW_BOUND) slot.active = 0;
    if (slot.x >= BULLET_RIGHT_BOUND) slot.active = 0;
    if (slot.y <= BULLET_LOW_BOUND) slot.active = 0;
    if (slot.y >= BULLET_BOTTOM_BOUND) slot.active = 0;
}

bool hits(const BulletSlot& slot, const Box& target) {
    return boxesOverlap(bulletBox(slot), target) == 1 && slot.active == 1;
}

}  // namespace

void fireBullet(const TankState& tank, BulletSlots& slots) {
    for (BulletSlot& slot : slots) {
        if (slot.active != 0) continue;
        slot.heading = tank.heading;
        const SinCos a = headingSinCos(slot.heading);
        slot.x = (MUZZLE_OFFSET + tank.x) - a.sin * MUZZLE_DISTANCE;
        slot.y = (MUZZLE_OFFSET + tank.y) - a.cos * MUZZLE_DISTANCE;
        slot.active = 1;
        return;
    }
}

std::optional<RoundOutcome> advanceBullets(Match& match) {
    const Image* picture = match.sprites.bullet;
    for (int i = 0; i <= LAST_BULLET_SLOT; ++i) {
        BulletSlot& green = match.greenBullets[i];
        BulletSlot& blue = match.blueBullets[i];
        if (green.active == 1) moveBullet(green, picture);
        if (blue.active == 1) moveBullet(blue, picture);

        if (hits(green, BIRD_BOX)) return GREEN_SHOT_BIRD;
        if (hits(blue, BIRD_BOX)) return BLUE_SHOT_BIRD;
        if (hits(green, tankBox(match.blue))) return GREEN_SHOT_BLUE;
        if (hits(blue, tankBox(match.green))) return BLUE_SHOT_GREEN;
    }
    return std::nullopt;
}

std::optional<RoundOutcome> checkTankHits(const Match& match) {
    if (boxesOverlap(tankBox(match.green), BIRD_BOX) == 1) return GREEN_RAN_OVER_BIRD;
    if (boxesOverlap(tankBox(match.blue), BIRD_BOX) == 1) return BLUE_RAN_OVER_BIRD;
    return std::nullopt;
}
