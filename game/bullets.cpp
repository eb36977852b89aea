/*
 * Flies both tanks' bullets and finds which hit rule ends a round. fireBullet fills a free slot,
 * stepBullets moves and tests the slots, and tankHitRule tests the tanks themselves. Both tests
 * give a rule number, which outcomeOfRule turns into message and winner.
 */
#include "game/bullets.h"

#include "game/tank.h"

namespace {

// In the order their rules are tested, from rule 1.
constexpr const RoundOutcome* OUTCOMES[] = {&GREEN_SHOT_BIRD,  &BLUE_SHOT_BIRD,      &GREEN_SHOT_BLUE,
                                            &BLUE_SHOT_GREEN,  &GREEN_RAN_OVER_BIRD, &BLUE_RAN_OVER_BIRD};

bool hits(const BulletSlot& slot, const Box& target) {
    // An expired bullet keeps its last place, so without the active test it could still hit.
    return boxesOverlap(bulletBox(slot.x, slot.y), target) == 1 && slot.active == 1;
}

}  // namespace

const RoundOutcome& outcomeOfRule(int rule) {
    return rule >= 1 && rule <= 6 ? *OUTCOMES[rule - 1] : GREEN_SHOT_BIRD;
}

void flyBullet(BulletSlot& slot) {
    const SinCos a = headingSinCos(slot.heading);
    slot.x = slot.x - a.sin * BULLET_STEP;
    slot.y = slot.y - a.cos * BULLET_STEP;
    if (bulletOutOfBounds(slot.x, slot.y)) slot.active = 0;
}

void fireBullet(const TankState& tank, BulletSlots& slots) {
    for (BulletSlot& slot : slots) {
        if (slot.active != 0) continue;
        slot.heading = tank.heading;
        // A tank at (100, 200) with heading 0 fires from (120, 202).
        const Point muzzle = muzzleOf(tank, headingSinCos(slot.heading));
        slot.x = muzzle.x;
        slot.y = muzzle.y;
        slot.active = 1;
        return;
    }
}

int stepBullets(PlayState& state) {
    state.greenMoved = 0;
    state.blueMoved = 0;
    for (int i = 0; i <= LAST_BULLET_SLOT; ++i) {
        BulletSlot& green = state.greenBullets[i];
        BulletSlot& blue = state.blueBullets[i];
        // The masks take 16 bits, so LAST_BULLET_SLOT must not exceed 15.
        const uint16_t bit = static_cast<uint16_t>(1u << i);
        if (green.active == 1) {
            flyBullet(green);
            state.greenMoved |= bit;
        }
        if (blue.active == 1) {
            flyBullet(blue);
            state.blueMoved |= bit;
        }

        // Order settles ties: when both bullets of this index hit the bird, rule 1 wins.
        if (hits(green, BIRD_BOX)) return 1;
        if (hits(blue, BIRD_BOX)) return 2;
        if (hits(green, tankBox(state.blue))) return 3;
        if (hits(blue, tankBox(state.green))) return 4;
    }
    return 0;
}

int tankHitRule(const PlayState& state) {
    // With both tanks on the bird, green's rule 5 counts and blue wins.
    if (boxesOverlap(tankBox(state.green), BIRD_BOX) == 1) return 5;
    if (boxesOverlap(tankBox(state.blue), BIRD_BOX) == 1) return 6;
    return 0;
}
