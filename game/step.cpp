/*
 * Advances the play state one step at a time, with endRule choosing the path: 0 plays a frame,
 * anything else waits for SPACE. A rule returned by playStep is stored there, so the next step
 * already meets the round-end screen.
 */
#include "game/step.h"

#include "game/tank.h"

namespace {

void steerAndFire(TankState& tank, const TankControls& controls, BulletSlots& bullets) {
    steerTank(tank, controls);
    if (controls.fire) fireBullet(tank, bullets);
}

int playStep(PlayState& state, const Controls& controls) {
    steerAndFire(state.green, controls.green, state.greenBullets);
    steerAndFire(state.blue, controls.blue, state.blueBullets);

    updateTank(state.green);
    updateTank(state.blue);

    advanceTrackCounter(state.green);
    advanceTrackCounter(state.blue);

    // Bullets are judged before the tanks meet the bird, so a bullet's rule wins when both would
    // hold in one frame.
    int rule = stepBullets(state);
    if (rule == 0) rule = tankHitRule(state);
    if (rule != 0) return rule;

    stopOnContact(state.green, state.blue);
    return 0;
}

}  // namespace

std::optional<RoundOutcome> step(PlayState& state, const Controls& controls) {
    if (state.endRule != 0) {
        if (controls.space) resetRound(state);
        return std::nullopt;
    }
    const int rule = playStep(state, controls);
    if (rule == 0) return std::nullopt;
    state.endRule = static_cast<uint8_t>(rule);
    return outcomeOfRule(rule);
}

int playHeadlessRound(PlayState& state, const TankDecider& green, const TankDecider& blue, int frameCap) {
    resetRound(state);
    // A cap of 0 plays no frame and returns 0, with the state already reset.
    for (int frame = 0; frame < frameCap; ++frame) {
        Controls controls;
        controls.green = green(state);
        controls.blue = blue(state);
        step(state, controls);
        if (state.endRule != 0) return state.endRule;
    }
    return 0;
}
