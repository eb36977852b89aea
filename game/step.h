// The game as a pure step over its play state; the drawing of that state is
// apart from it (render, game/playfield.h).
//
// step reads nothing but the state and the controls it is handed and calls
// nothing of the screen layer: no key is read, nothing is drawn, no time
// passes; the rules' library (game/CMakeLists.txt) does not even link it.
// So a state can be kept, put back and stepped again (for rollback, for
// headless matches) and comes out the same every time. render draws what a
// step left, and only that; together they make one frame of play.
#pragma once

#include <functional>
#include <optional>

#include "game/bullets.h"
#include "game/match.h"
#include "game/tank_controls.h"

// step: one read of the controls.
//   In play: green steers and fires, then blue; both tanks move and are
//   clamped; the track counters go on; the bullets move and are tested slot
//   by slot; the tanks are tested against the bird; then the contact rule.
//   The first hit rule that holds ends the step at once (the contact rule is
//   not applied) and puts the state on the round-end screen with that rule;
//   its outcome is returned.
//   On the round-end screen: SPACE starts the next round (resetRound); any
//   other controls leave the state as it is. Nothing is returned.
// ESC is not looked at: ending the program is the caller's.
std::optional<RoundOutcome> step(PlayState& state, const Controls& controls);

// A round played without a screen: resetRound, then steps until a hit rule
// ends it or `frameCap` frames were played. Each frame's controls come from
// `green` and `blue`, each asked with the state at the start of the frame.
// Returns the number of the hit rule that ended the round (1..6), or 0 when
// the cap was reached first. The state is left as the round left it.
using TankDecider = std::function<TankControls(const PlayState&)>;
int playHeadlessRound(PlayState& state, const TankDecider& green, const TankDecider& blue, int frameCap);
