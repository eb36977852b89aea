// The sprites and the field: tank frames built at (8, 8), the track
// animation, the picture of a frame, and a match without any sprite files.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "game/bullets.h"
#include "game/playfield.h"
#include "game_test_support.h"
#include "image/load_image.h"

namespace {

using PlayfieldTest = MatchTest;

// Opaque black, as the cleared screen shows it. Sprite pixels put with the mask skipped end with
// alpha 0, so even a black one differs from this value.
constexpr uint32_t BLACK = 0xFF000000u;

// Does no bounds check of its own: callers keep x and y inside the image.
uint32_t pixel(const Image* image, int x, int y) {
    return imagePixels(image, y)[x];
}

// Compares the colour without its alpha, so a mask pixel counts as one whatever its top byte
// holds.
bool isMask(uint32_t colour) {
    return (colour & 0x00FFFFFFu) == MASK_KEY_RGB;
}

TEST_F(PlayfieldTest, TankFramesHoldTheirPictureAtEightEight) {
    loadSpritesFrom(ASSETS_DIR);
    const char* files[] = {"tank.bmp", "tank2.bmp", "tank3.bmp", "tank4.bmp"};
    const Image* frames[] = {match.sprites.greenFrames[0], match.sprites.greenFrames[1],
                             match.sprites.blueFrames[0], match.sprites.blueFrames[1]};
    // files and frames run in parallel: index f must name the same picture in both.
    for (int f = 0; f < 4; ++f) {
        Image* picture = loadImage((ASSETS_DIR / files[f]).c_str());
        ASSERT_NE(picture, nullptr) << files[f];
        ASSERT_NE(frames[f], nullptr);
        ASSERT_EQ(frames[f]->header.width, 48);
        ASSERT_EQ(frames[f]->header.height, 48);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) {
                // The picture's 32 by 32 pixels land on 8 to 39 both ways: frame pixel (8, 8) is
                // picture pixel (0, 0) and (39, 39) is (31, 31). The border around them must stay
                // mask.
                const bool inside = x >= 8 && x < 40 && y >= 8 && y < 40;
                const uint32_t source = inside ? pixel(picture, x - 8, y - 8) : MASK_COLOUR;
                // A Trans put keeps the mask and writes the others with alpha 0.
                const uint32_t expected = isMask(source) ? MASK_COLOUR : (source & 0x00FFFFFFu);
                ASSERT_EQ(pixel(frames[f], x, y), expected) << files[f] << " at " << x << "," << y;
            }
        // The test owns this copy; the frames belong to the match, whose sprites TearDown
        // releases.
        destroyImage(picture);
    }
    for (const Image* turned : {match.sprites.greenTurned, match.sprites.blueTurned}) {
        ASSERT_NE(turned, nullptr);
        EXPECT_EQ(turned->header.width, 48);
        EXPECT_EQ(turned->header.height, 48);
    }
}

TEST_F(PlayfieldTest, TrackCounterRunsToTwoFiftyFourAndPicksTheFrameByParity) {
    Image* even = createImage(48, 48, 0xFF111111u);
    Image* odd = createImage(48, 48, 0xFF222222u);
    Image* turned = createImage(48, 48);
    Image* const frames[2] = {even, odd};
    struct Case {
        uint8_t counter;
        double speed;
        uint8_t next;
        const Image* shown;
    } cases[] = {
        {0, 0.0, 0, even},   {7, 0.0, 7, odd},    {0, 0.3, 1, odd},
        {1, 0.3, 2, even},   {253, 0.3, 254, even}, {254, 0.3, 0, even},
        {254, 0.0, 254, even},
    };
    // The frame is picked by the counter after its step: 0 moves to 1 and shows odd. From 253 the
    // counter goes to 254, then wraps to 0, so the even frame shows twice running. At speed 0 the
    // counter stands still.
    for (const Case& c : cases) {
        TankState tank{100, 100, c.speed, 0, c.counter};
        turnTankPicture(tank, frames, turned);
        EXPECT_EQ(tank.trackCounter, c.next) << "from " << int(c.counter);
        // Heading 0 copies the chosen frame unturned.
        EXPECT_EQ(pixel(turned, 20, 20), pixel(c.shown, 20, 20)) << "from " << int(c.counter);
    }
    destroyImage(even);
    destroyImage(odd);
    destroyImage(turned);
}

// The screen the first frame of a round must show, painted by hand from the
// field's layout: wall blocks copied whole, the bird and both tanks with the
// mask skipped (alpha 0), the tanks at headings 90 and 270 turned by the
// quarter-turn pixel maps.
std::vector<uint32_t> expectedFirstFrame(const Image* block, const Image* bird, const Image* greenFrame,
                                         const Image* blueFrame) {
    std::vector<uint32_t> screen(640 * 480, BLACK);
    auto put = [&](const Image* image, int left, int top, bool trans) {
        for (int y = 0; y < image->header.height; ++y)
            for (int x = 0; x < image->header.width; ++x) {
                const int sx = left + x, sy = top + y;
                // Parts that stick out are clipped, which also keeps the index inside the vector.
                if (sx < 0 || sx >= 640 || sy < 0 || sy >= 480) continue;
                const uint32_t p = pixel(image, x, y);
                if (!trans) screen[sy * 640 + sx] = p;
                else if (!isMask(p)) screen[sy * 640 + sx] = p & 0x00FFFFFFu;
            }
    };
    for (int i = 0; i <= 608; i += 32) {
        put(block, i, 0, false);
        put(block, i, 447, false);
    }
    // Painted after the rows, because wall blocks are opaque and the last put wins: a block 32
    // high at top 416 covers row 447, where the bottom row starts.
    for (int j = 32; j <= 416; j += 32) {
        put(block, 0, j, false);
        put(block, 607, j, false);
    }
    put(bird, 304, 224, true);
    auto putTurned = [&](const Image* frame, int left, int top, int heading) {
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) {
                uint32_t p = MASK_COLOUR;
                // At heading 90, target (10, 1) reads frame pixel (47, 10). Row 0 would read
                // column 48, outside the frame, so it stays mask; at heading 270 the same holds
                // for column 0.
                if (heading == 90 && y >= 1) p = pixel(frame, 48 - y, x);
                if (heading == 270 && x >= 1) p = pixel(frame, y, 48 - x);
                if (!isMask(p)) screen[(top + y) * 640 + left + x] = p & 0x00FFFFFFu;
            }
    };
    putTurned(greenFrame, 488, 216, 90);
    putTurned(blueFrame, 104, 216, 270);
    return screen;
}

TEST_F(PlayfieldTest, FirstFrameShowsWallsBirdAndBothTanksAtTheirPlaces) {
    loadSpritesFrom(ASSETS_DIR);
    ScreenGrab screen;
    screen.watch();
    // With no key held neither tank moves nor fires, so both are still at their starting places.
    holdKeys({});
    ASSERT_FALSE(playKeyedFrame(match).has_value());
    ASSERT_EQ(screen.count, 1u);
    const std::vector<uint32_t> expected = expectedFirstFrame(
        match.sprites.block, match.sprites.bird, match.sprites.greenFrames[0], match.sprites.blueFrames[0]);
    // Counts every differing pixel but reports just the first five, so a shifted sprite does not
    // flood the log.
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            if (screen.at(x, y) != expected[y * 640 + x] && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << screen.at(x, y) << " expected "
                              << expected[y * 640 + x];
    EXPECT_EQ(wrong, 0);
    // The pictures are not empty: the tanks and the bird show something.
    EXPECT_NE(screen.at(304 + 16, 224 + 16), BLACK);
    // Offset 24 is the middle of a 48 pixel frame. The expected screen is built from the same
    // loaded sprites, so frames of nothing but mask would match it too; these checks rule that
    // out.
    EXPECT_NE(screen.at(488 + 24, 216 + 24), BLACK);
    EXPECT_NE(screen.at(104 + 24, 216 + 24), BLACK);
}

TEST_F(PlayfieldTest, WithoutAnySpriteFileTheFieldIsBlackAndTheRulesStillHold) {
    const std::filesystem::path empty = freshTestFolder("korvastrum-no-sprites-");
    loadSpritesFrom(empty);
    EXPECT_EQ(match.sprites.bird, nullptr);
    EXPECT_EQ(match.sprites.block, nullptr);
    EXPECT_EQ(match.sprites.bullet, nullptr);
    // Unlike the other sprites, the tank frames exist even without files, filled with mask, so
    // putting them with the mask skipped draws nothing.
    for (const Image* frame : {match.sprites.greenFrames[0], match.sprites.greenFrames[1],
                               match.sprites.blueFrames[0], match.sprites.blueFrames[1]}) {
        ASSERT_NE(frame, nullptr);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) ASSERT_EQ(pixel(frame, x, y), MASK_COLOUR);
    }
    ScreenGrab screen;
    screen.watch();
    holdKeys({GREEN_KEYS.fire, GREEN_KEYS.faster});
    std::optional<RoundOutcome> outcome;
    int frames = 0;
    // The bound ends the loop if no bullet ever hits.
    while (!outcome && frames < 100) {
        outcome = playKeyedFrame(match);
        ++frames;
    }
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->message, GREEN_SHOT_BIRD.message);
    // The frame that ends the round is not presented, so the grab holds an earlier one. Without
    // any presentation the pixel loop below would run over an empty vector and pass.
    ASSERT_GT(screen.count, 0u);
    for (uint32_t p : screen.pixels) ASSERT_EQ(p, BLACK);
    std::filesystem::remove_all(empty);
}

}  // namespace
