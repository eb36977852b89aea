// The frame and the round loop: what a hit frame leaves, the reset between
// rounds, and ESC.
#include <gtest/gtest.h>

#include <cmath>

#include "game/bullets.h"
#include "game/frame_loop.h"
#include "game_test_support.h"

namespace {

using FrameLoopTest = MatchTest;

TEST_F(FrameLoopTest, FrameThatEndsARoundIsNotPresentedAndNotPaused) {
    match.greenBullets[0] = BulletSlot{310, 239, 0, 1};  // lands on the bird
    const uint64_t presented = headlessPresentCount();
    const uint64_t clock = headlessClockMs();
    int reported = 0;
    const std::optional<RoundOutcome> outcome = playKeyedFrame(
        match, FrameObserver{[&](const Match&, const std::optional<RoundOutcome>& o) {
            ++reported;
            EXPECT_TRUE(o.has_value());
        }});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->message, GREEN_SHOT_BIRD.message);
    EXPECT_EQ(headlessPresentCount(), presented);
    EXPECT_EQ(headlessClockMs(), clock);
    EXPECT_EQ(reported, 1);
    // The screen is still locked: an unlock is what presents next.
    screenUnlock(-1, -1);
    EXPECT_EQ(headlessPresentCount(), presented + 1);
}

// One frame of the round loop, ESC held by its end: the frame is presented,
// reported, then paused 30 ms, and the next frame's ESC test ends the loop.
TEST_F(FrameLoopTest, PlainFrameIsPresentedThenPausedThirtyMilliseconds) {
    const uint64_t presented = headlessPresentCount();
    const uint64_t clock = headlessClockMs();
    uint64_t presentedAtReport = 0;
    uint64_t clockAtReport = 0;
    int frames = 0;
    headlessOnSleep([](int) { headlessSetKeys(std::vector<int>{ESC_KEY}); });
    playRounds(match, FrameObserver{[&](const Match&, const std::optional<RoundOutcome>& outcome) {
        EXPECT_FALSE(outcome.has_value());
        presentedAtReport = headlessPresentCount();
        clockAtReport = headlessClockMs();
        ++frames;
    }});
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(presentedAtReport, presented + 1);
    EXPECT_EQ(clockAtReport, clock);
    EXPECT_EQ(headlessClockMs(), clock + 30);
}

TEST_F(FrameLoopTest, ResetRoundRestoresTheStartButKeepsCountersAndStaleSlots) {
    match.green = TankState{300, 100, 2.1, 45, 17};
    match.blue = TankState{50, 60, 3.2999999999999994, 3, 201};
    for (int i = 0; i <= LAST_BULLET_SLOT; ++i) {
        match.greenBullets[i] = BulletSlot{1.5 + i, 2.5, 33, 1};
        match.blueBullets[i] = BulletSlot{3.5, 4.5 + i, 66, 1};
    }
    resetRound(match);
    EXPECT_EQ(match.green.x, 488);
    EXPECT_EQ(match.green.y, 216);
    EXPECT_EQ(match.green.speed, 0);
    EXPECT_EQ(match.green.heading, 90);
    EXPECT_EQ(match.green.trackCounter, 17);
    EXPECT_EQ(match.blue.x, 104);
    EXPECT_EQ(match.blue.y, 216);
    EXPECT_EQ(match.blue.speed, 0);
    EXPECT_EQ(match.blue.heading, 270);
    EXPECT_EQ(match.blue.trackCounter, 201);
    for (int i = 0; i <= LAST_BULLET_SLOT; ++i) {
        EXPECT_EQ(match.greenBullets[i].active, 0);
        EXPECT_EQ(match.blueBullets[i].active, 0);
        EXPECT_EQ(match.greenBullets[i].x, 1.5 + i);
        EXPECT_EQ(match.blueBullets[i].heading, 66);
    }
}

// A whole round played by the loop: green fires at the bird, the round-end
// screen comes up, ESC leaves it and the next frame's ESC test ends the loop.
TEST_F(FrameLoopTest, RoundEndsOnTheBirdAndEscapeEndsTheLoopAfterTheReset) {
    int frames = 0;
    int outcomes = 0;
    bool roundEndShown = false;
    headlessOnPresent([&](const uint32_t*, int, int, int) {
        if (outcomes == 1) roundEndShown = true;
    });
    headlessOnSleep([&](int) {
        if (roundEndShown) holdKeys({ESC_KEY});
    });
    holdKeys({GREEN_KEYS.fire});
    match.green.trackCounter = 9;
    playRounds(match, FrameObserver{[&](const Match& m, const std::optional<RoundOutcome>& o) {
        ++frames;
        if (o) {
            ++outcomes;
            EXPECT_EQ(o->message, GREEN_SHOT_BIRD.message);
            EXPECT_EQ(o->winner, Winner::Blue);
        }
        EXPECT_EQ(m.green.trackCounter, 9);  // it never moved
    }});
    EXPECT_EQ(outcomes, 1);
    EXPECT_TRUE(roundEndShown);
    // The bullet starts near x 481 and flies 9 pixels a frame to the bird's
    // right edge at 336: frame 17 is the first whose box reaches it.
    const double start = (20 + 488.0) - SIN_90 * 18;
    int expectedFrames = 1;
    for (double x = start - SIN_90 * 9; x > 336; x -= SIN_90 * 9) ++expectedFrames;
    EXPECT_EQ(frames, expectedFrames);
    // Reset after the round-end screen, before the loop ended.
    EXPECT_EQ(match.green.x, 488);
    for (const BulletSlot& slot : match.greenBullets) EXPECT_EQ(slot.active, 0);
}

// ESC held at the start of a frame ends the loop before anything is drawn;
// the program then ends with status 0.
TEST_F(FrameLoopTest, EscapeHeldAtTheStartOfAFrameEndsTheProgramWithStatusZero) {
    holdKeys({ESC_KEY});
#if GTEST_HAS_DEATH_TEST  // not where no child process can be started (wasm under node)
    EXPECT_EXIT(shutDown(match.sprites), ::testing::ExitedWithCode(0), "");
#endif
    int frames = 0;
    playRounds(match, FrameObserver{[&](const Match&, const std::optional<RoundOutcome>&) { ++frames; }});
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(headlessPresentCount(), 0u);
}

// A quick tap, over before the layer samples the keys, during a frame's pause.
TEST_F(FrameLoopTest, AnEscapeTapDuringThePauseEndsTheLoopAtTheNextFrame) {
    int frames = 0;
    headlessOnSleep([&](int) {
        if (frames != 3) return;
        headlessSetKey(ESC_KEY, true);
        headlessSetKey(ESC_KEY, false);
    });
    playRounds(match, FrameObserver{[&](const Match&, const std::optional<RoundOutcome>&) { ++frames; }});
    EXPECT_EQ(frames, 3);
}

// The round-end screen reads a quick ESC tap once: the rounds end there, as
// for ESC held, and no new round starts.
TEST_F(FrameLoopTest, AnEscapeTapOnTheRoundEndScreenEndsTheLoop) {
    int outcomes = 0;
    int frames = 0;
    int pollsAfterTheEnd = 0;
    headlessOnSleep([&](int) {
        if (outcomes == 0) return;
        if (++pollsAfterTheEnd == 2) {
            headlessSetKey(ESC_KEY, true);
            headlessSetKey(ESC_KEY, false);
        }
    });
    holdKeys({GREEN_KEYS.fire});
    playRounds(match, FrameObserver{[&](const Match&, const std::optional<RoundOutcome>& o) {
        ++frames;
        if (o) {
            ++outcomes;
            holdKeys({});
        }
        if (frames > 200) holdKeys({ESC_KEY});  // the loop went on: end it so that the test fails
    }});
    EXPECT_EQ(outcomes, 1);
    EXPECT_EQ(pollsAfterTheEnd, 2) << "the loop went on after the tap";
    EXPECT_EQ(match.green.x, 488) << "the round was reset before the loop ended";
}

}  // namespace
