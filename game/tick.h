// The tick: what the frame loop does between two of its pauses, and what an
// online session advances at once.
//
// A tick is one frame of play or one poll of the round-end screen, each one
// step (game/step.h). A step that changes the phase is followed by the next
// step in the same tick: a frame that hits shares its tick with the
// round-end screen's first poll, the poll that sees SPACE with the next
// round's first frame. A step that leaves the phase as it found it ends the
// tick; the loop then pauses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "game/bullets.h"
#include "game/match.h"
#include "game/tank_controls.h"

// stepEndsTick: whether a step that began in phase `endRuleBefore` (the
// state's endRule before it) and left `after` ends its tick.
inline bool stepEndsTick(uint8_t endRuleBefore, const PlayState& after) {
    return (endRuleBefore == 0) == (after.endRule == 0);
}

// advanceTick: one tick on `state` with `controls` held through it. ESC ends
// the match at the tick's start: nothing is stepped. `frame`, when set,
// hears of every frame played, with the state after it and its outcome.
using FrameHook = std::function<void(const PlayState&, const std::optional<RoundOutcome>&)>;
void advanceTick(PlayState& state, const Controls& controls, const FrameHook& frame = {});
