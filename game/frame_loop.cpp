/*
 * Runs local play from opening the screen to ending the process. Each pass of playRounds reads the
 * controls and passes them to step, through playFrame during play or directly on the round-end
 * screen. match.endRule, zero during play, selects between the two. startUp must have succeeded
 * before any of this, and the observer is told of reads, frames and ticks as they happen.
 */
#include "game/frame_loop.h"

#include <cstdlib>
#include <string>

#include "game/playfield.h"
#include "game/round_end.h"
#include "game/step.h"
#include "game/tick.h"
#include "gfx/screen.h"

namespace {

void reportFrame(const FrameObserver& observer, const Match& match,
                 const std::optional<RoundOutcome>& outcome) {
    if (observer.frameDone) observer.frameDone(match, outcome);
}

void reportRead(const FrameObserver& observer, const Controls& controls) {
    if (observer.controlsRead) observer.controlsRead(controls);
}

void pause(const FrameObserver& observer, int ms) {
    if (observer.tickDone) observer.tickDone();
    sleepMs(ms);
}

}  // namespace

bool startUp(Match& match, const std::vector<BoundInput>& binding, std::string_view title) {
    if (!openScreen(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_DEPTH, true)) return false;
    setWindowTitle(std::string(title).c_str());
    hideMouseCursor();
    bindControls(binding);
    loadSprites(match.sprites);
    match.green = TankState{};
    match.blue = TankState{};
    match.greenBullets = BulletSlots{};
    match.blueBullets = BulletSlots{};
    return true;
}

std::optional<RoundOutcome> playFrame(Match& match, const Controls& controls,
                                      const FrameObserver& observer) {
    // In playRounds the lock is already held from readPlayControls; the one screenUnlock below
    // ends both requests.
    screenLock();
    const std::optional<RoundOutcome> outcome = step(match, controls);
    render(match);
    // A hit skips the overlay and the unlock, leaving the picture unpresented for drawRoundEnd,
    // which playRounds calls next.
    if (outcome) {
        reportFrame(observer, match, outcome);
        return outcome;
    }
    if (observer.overlay) observer.overlay(match);
    screenUnlock(-1, -1);
    reportFrame(observer, match, std::nullopt);
    return std::nullopt;
}

void startRound(Match& match) {
    resetRound(match);
    dropUnreadPresses();
}

void playRounds(Match& match, const FrameObserver& observer, const ControlSource& source) {
    startRound(match);
    for (;;) {
        // Saved because step may change endRule, while the branch and the length of the pause
        // follow the state this pass began in.
        const uint8_t before = match.endRule;
        if (before == 0) {
            Controls controls = readPlayControls();
            // Reported before source runs, so a key record holds the players' own keys and not the
            // computer's choices.
            reportRead(observer, controls);
            if (controls.escape) return;
            if (source) source(match, controls);
            const std::optional<RoundOutcome> outcome = playFrame(match, controls, observer);
            if (outcome) drawRoundEnd(outcome->message, outcome->winner);
        } else {
            const Controls controls = readRoundEndControls();
            reportRead(observer, controls);
            if (controls.escape) {
                // ESC is read here once when it was only tapped, so the next
                // ESC test would miss it: the rounds end here, as they would
                // for ESC held, after the reset.
                startRound(match);
                return;
            }
            step(match, controls);
            // endRule back at 0 means the step began a new round, so taps made on the round-end
            // screen must not reach its first frame.
            if (match.endRule == 0) dropUnreadPresses();
        }
        if (stepEndsTick(before, match)) pause(observer, before == 0 ? FRAME_DELAY_MS : ROUND_END_POLL_MS);
    }
}

void shutDown(Sprites& sprites) {
    releaseSprites(sprites);
    closeScreen();
    // std::exit does not destroy the callers' local objects, so their work must be finished before
    // this call.
    std::exit(0);
}
