// Start-up, one frame, the round loop and the end of the program.
//
// One frame, in this order: ESC test; the controls read under the lock; the
// controls no one at this screen holds filled in (ControlSource); the step
// (game/step.h: steer and fire, move, bullets and hit rules, contact); the
// picture drawn (render); unlock (present) and the 30 ms pause. A hit ends
// the frame after its picture is drawn, with the screen still locked and
// nothing presented; the round-end screen follows in the same tick.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "game/bullets.h"
#include "game/controls.h"
#include "game/match.h"

inline constexpr int FRAME_DELAY_MS = 30;
inline constexpr int SCREEN_WIDTH = 640;
inline constexpr int SCREEN_HEIGHT = 480;
inline constexpr int SCREEN_DEPTH = 32;
inline constexpr const char* WINDOW_TITLE = "Korvastrum - DEATHMATCH | 2 igraca";

// Watches the round loop. frameDone, when set, is called once for every
// frame that got past its ESC test, as soon as the frame's work is done: for
// a frame that ran to its end after its presentation and before its pause,
// for a frame ended by a hit with its outcome, before the round-end screen.
// controlsRead, when set, is called with every read of the controls as the
// players hold them (a frame's, a poll of the round-end screen's, the ESC
// test that ends the loop), before any ControlSource fills them in.
// tickDone, when set, is called just before each of the loop's pauses: the
// reads between two calls belong to one tick.
// overlay, when set, draws over the picture of each frame that is presented,
// just before it is: only the screen changes, never the match.
struct FrameObserver {
    std::function<void(const Match&, const std::optional<RoundOutcome>&)> frameDone;
    std::function<void(const Controls&)> controlsRead{};
    std::function<void()> tickDone{};
    std::function<void(const Match&)> overlay{};
};

// Fills in, for one frame of play, controls that no one at this screen
// holds: called after the frame's controls were read, with the state at the
// start of the frame, before the step. It may replace one tank's controls
// (a computer's decision, say); the frame then treats them as a player's.
using ControlSource = std::function<void(const Match&, Controls&)>;

// startUp: opens the 640 x 480 screen (full screen requested), sets the
// window title (`title`), hides the pointer, hands the layer the controls' binding,
// loads the sprites and zeroes both tanks and all bullet slots. False when no
// screen could be opened; then nothing else was done.
bool startUp(Match& match, const std::vector<BoundInput>& binding = twoPlayerBinding(),
             std::string_view title = WINDOW_TITLE);

// playFrame: the frame after its ESC test, steered by `controls` (their
// escape and space are not looked at), reporting to the observer: the
// screen locked, step, render, then present unless a hit ended it. The
// pause is the caller's (game/tick.h: a frame that hits ends no tick).
std::optional<RoundOutcome> playFrame(Match& match, const Controls& controls,
                                      const FrameObserver& observer);

// startRound: resets the round and forgets every press no read saw on the
// screen before (dropUnreadPresses): a tap belongs to the screen it was made on.
void startRound(Match& match);

// playRounds: the round loop. Starts the round and plays frames, each one's
// controls completed by `source` when given; a hit shows the round-end
// screen, which is polled every 30 ms until SPACE starts the next round. It
// pauses after every step that ends a tick (game/tick.h).
// Returns when ESC is held at the start of a frame (before anything of that
// frame is drawn), or after the reset when ESC left the round-end screen; the
// caller then ends the program.
void playRounds(Match& match, const FrameObserver& observer, const ControlSource& source = {});

// shutDown: releases the sprites and ends the program with status 0.
[[noreturn]] void shutDown(Sprites& sprites);
