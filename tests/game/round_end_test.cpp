// The round-end screen: where the message goes, in which colours, and the
// keys that leave it.
#include <gtest/gtest.h>

#include "game/bullets.h"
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
        holdKeys({SPACE_KEY});
        showRoundEnd(c.outcome.message, c.outcome.winner);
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

TEST_F(RoundEndTest, OnlySpaceOrEscapeLeaveTheScreen) {
    struct Case {
        std::initializer_list<int> atShow;
        std::initializer_list<int> later;  // after three polls, or none
        uint64_t sleptMs;
        RoundEndKey left;
    } cases[] = {
        {{SPACE_KEY}, {}, 0, RoundEndKey::Space},  // leaves at once, no pause
        {{ESC_KEY, SPACE_KEY}, {}, 0, RoundEndKey::Escape},
        {{ESC_KEY}, {}, 0, RoundEndKey::Escape},
        {{GREEN_KEYS.fire}, {SPACE_KEY}, 90, RoundEndKey::Space},  // a held fire key does not leave
        {{}, {ESC_KEY}, 90, RoundEndKey::Escape},
    };
    for (const Case& c : cases) {
        const uint64_t start = headlessClockMs();
        int polls = 0;
        const std::vector<int> later(c.later);
        headlessOnSleep([&](int ms) {
            EXPECT_EQ(ms, 30);
            if (++polls == 3) headlessSetKeys(later);
            if (polls >= 10) {
                ADD_FAILURE() << "the screen did not return";
                holdKeys({SPACE_KEY});
            }
        });
        holdKeys(c.atShow);
        EXPECT_EQ(showRoundEnd(GREEN_SHOT_BLUE.message, Winner::Green), c.left);
        EXPECT_EQ(headlessClockMs() - start, c.sleptMs);
        headlessOnSleep(nullptr);
    }
}

}  // namespace
