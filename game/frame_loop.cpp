#include "game/frame_loop.h"

#include <cstdlib>

#include "game/playfield.h"
#include "game/round_end.h"
#include "game/tank.h"
#include "gfx/screen.h"

namespace {

void steerAndFire(TankState& tank, const TankControls& controls, BulletSlots& bullets) {
    steerTank(tank, controls);
    if (controls.fire) fireBullet(tank, bullets);
}

void reportFrame(const FrameObserver& observer, const Match& match,
                 const std::optional<RoundOutcome>& outcome) {
    if (observer.frameDone) observer.frameDone(match, outcome);
}

}  // namespace

bool startUp(Match& match, const std::vector<BoundInput>& binding) {
    if (!openScreen(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_DEPTH, true)) return false;
    setWindowTitle(WINDOW_TITLE);
    hideMouseCursor();
    bindControls(binding);
    loadSprites(match.sprites);
    match.green = TankState{};
    match.blue = TankState{};
    match.greenBullets = BulletSlots{};
    match.blueBullets = BulletSlots{};
    return true;
}

std::optional<RoundOutcome> runFrame(Match& match) {
    const Controls controls = readPlayControls();
    if (controls.escape) shutDown(match.sprites);
    return playFrame(match, controls, FrameObserver{});
}

std::optional<RoundOutcome> playFrame(Match& match, const Controls& controls,
                                      const FrameObserver& observer) {
    screenLock();
    clearScreen();

    steerAndFire(match.green, controls.green, match.greenBullets);
    steerAndFire(match.blue, controls.blue, match.blueBullets);

    updateTank(match.green);
    updateTank(match.blue);

    turnTankPicture(match.green, match.sprites.greenFrames, match.sprites.greenTurned);
    turnTankPicture(match.blue, match.sprites.blueFrames, match.sprites.blueTurned);

    drawPlayfield(match);

    std::optional<RoundOutcome> outcome = advanceBullets(match);
    if (!outcome) outcome = checkTankHits(match);
    if (outcome) {
        reportFrame(observer, match, outcome);
        return outcome;
    }

    stopOnContact(match.green, match.blue);

    screenUnlock(-1, -1);
    reportFrame(observer, match, std::nullopt);
    sleepMs(FRAME_DELAY_MS);
    return std::nullopt;
}

void startRound(Match& match) {
    resetRound(match);
    dropUnreadPresses();
}

void playRounds(Match& match, const FrameObserver& observer) {
    startRound(match);
    for (;;) {
        const Controls controls = readPlayControls();
        if (controls.escape) return;
        const std::optional<RoundOutcome> outcome = playFrame(match, controls, observer);
        if (!outcome) continue;
        const RoundEndKey left = showRoundEnd(outcome->message, outcome->winner);
        startRound(match);
        // ESC is read there once when it was only tapped, so the next ESC
        // test would miss it: the rounds end here, as they would for ESC held.
        if (left == RoundEndKey::Escape) return;
    }
}

void shutDown(Sprites& sprites) {
    releaseSprites(sprites);
    closeScreen();
    std::exit(0);
}
