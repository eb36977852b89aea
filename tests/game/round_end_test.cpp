// The round-end screen: where the message goes, in which colours, and the
// keys that leave it.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "game/bullets.h"
#include "game/frame_loop.h"
#include "game/round_end.h"
#include "game_test_support.h"

namespace {

using RoundEndTest = MatchTest;

const std::string_view PROMPT = "Pritisni SPACE za novu igru ili ESC za izlazak iz programa!";

TEST(CentredTextX, MatchesTheLayoutFigures) {
    struct Case {
        RoundOutcome outcome;
        int x;
    } cases[] = {{GREEN_SHOT_BIRD, 143}, {BLUE_SHOT_BIRD, 143},      {GREEN_SHOT_BLUE, 135},
                 {BLUE_SHOT_GREEN, 139}, {GREEN_RAN_OVER_BIRD, 127}, {BLUE_RAN_OVER_BIRD, 127}};
    for (const Case& c : cases) EXPECT_EQ(centredTextX(c.outcome.message), c.x) << c.outcome.message;
    EXPECT_EQ(centredTextX(PROMPT), 83);
    EXPECT_EQ(centredTextX(""), 319);
}

TEST_F(RoundEndTest, MessageInTheWinnersColourWithAWhiteCopyOnePixelLeft) {
    struct Case {
        RoundOutcome outcome;
        int x;
        uint32_t colour;
    } cases[] = {{GREEN_SHOT_BLUE, 135, 0xFF00FF00u}, {BLUE_SHOT_GREEN, 139, 0xFF0000FFu},
                 {GREEN_SHOT_BIRD, 143, 0xFF0000FFu}, {BLUE_RAN_OVER_BIRD, 127, 0xFF00FF00u}};
    ScreenGrab shown;
    shown.watch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome.message);
        // The reference: the same texts drawn at the layout's coordinates.
        screenLock();
        clearScreen();
        drawText(c.x - 1, 235, c.outcome.message, 0xFFFFFFFFu);
        drawText(c.x, 235, c.outcome.message, c.colour);
        drawText(83, 463, PROMPT, 0xFFFFFFFFu);
        screenUnlock(-1, -1);
        const std::vector<uint32_t> expected = shown.pixels;

        // Drawn over a dirty, still locked screen, as after a hit.
        screenLock();
        drawText(10, 10, "left over from the frame", 0xFFFF0000u);
        drawRoundEnd(c.outcome.message, c.outcome.winner);
        ASSERT_EQ(shown.pixels, expected);
        // Something of each colour is there, on the message row only.
        int coloured = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                if (shown.at(x, y) == c.colour) {
                    ++coloured;
                    EXPECT_TRUE(y >= 235 && y < 243 && x >= c.x) << x << "," << y;
                }
        EXPECT_GT(coloured, 0);
    }
}

// The round loop's round-end screen, after green shot the bird, is polled
// every 30 ms and left only by SPACE, for the next round's first frame in
// the same tick, or by ESC, which ends the loop.
TEST_F(RoundEndTest, OnlySpaceOrEscapeLeaveTheScreen) {
    struct Case {
        std::vector<int> atShow;
        std::vector<int> later;  // from the fourth poll on, or none
        uint64_t sleptMs;        // from the hit to the next round's first frame, or to the loop's end
        bool nextRound;
    } cases[] = {
        {{SPACE_KEY}, {}, 0, true},  // leaves at once, no pause
        {{ESC_KEY, SPACE_KEY}, {}, 0, false},
        {{ESC_KEY}, {}, 0, false},
        {{GREEN_KEYS.fire}, {SPACE_KEY}, 90, true},  // a held fire key does not leave
        {{}, {ESC_KEY}, 90, false},
    };
    for (const Case& c : cases) {
        std::optional<uint64_t> hitAt, nextRoundAt;
        int polls = 0;
        headlessOnSleep([&](int ms) {
            if (!hitAt) return;
            EXPECT_EQ(ms, 30);
            if (++polls == 3) headlessSetKeys(c.later);
            if (polls >= 10) {
                ADD_FAILURE() << "the screen was not left";
                headlessSetKeys(std::vector<int>{ESC_KEY});
            }
        });
        holdKeys({GREEN_KEYS.fire});
        playRounds(match, FrameObserver{[&](const Match&, const std::optional<RoundOutcome>& outcome) {
            if (outcome) {
                hitAt = headlessClockMs();
                headlessSetKeys(c.atShow);
            } else if (hitAt) {
                nextRoundAt = headlessClockMs();
                headlessSetKeys(std::vector<int>{ESC_KEY});  // the next frame's ESC test ends the loop
            }
        }});
        ASSERT_TRUE(hitAt.has_value());
        EXPECT_EQ(nextRoundAt.has_value(), c.nextRound);
        EXPECT_EQ((c.nextRound ? *nextRoundAt : headlessClockMs()) - *hitAt, c.sleptMs);
        headlessOnSleep(nullptr);
    }
}

}  // namespace
