#include "game/tick.h"

#include "game/step.h"

namespace {

// A tick holds at most a hit frame, a poll and the next round's first frame;
// the bound only guards against a round that would end in its first frame.
constexpr int MAX_STEPS_PER_TICK = 4;

}  // namespace

void advanceTick(PlayState& state, const Controls& controls, const FrameHook& frame) {
    if (controls.escape) return;
    for (int steps = 0; steps < MAX_STEPS_PER_TICK; ++steps) {
        const uint8_t before = state.endRule;
        const std::optional<RoundOutcome> outcome = step(state, controls);
        if (before == 0 && frame) frame(state, outcome);
        if (stepEndsTick(before, state)) return;
    }
}
