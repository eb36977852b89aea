// rotateImage: exact pixel maps of the quarter turns, the ties at 60, the
// mask counts, clipping, refused images, and the fast routine against a
// plain per-pixel reference at every heading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geometry/matrix4.h"
#include "geometry/rotate.h"
#include "gfx/image.h"
#include "gfx/screen.h"
#include "rotate_reference.h"
#include "test_support.h"

namespace {

constexpr int SIZE = 48;
constexpr uint32_t UNTOUCHED = 0x12345678u;

uint32_t& pixel(Image* image, int x, int y) { return imagePixels(image, y)[x]; }
uint32_t pixel(const Image* image, int x, int y) { return imagePixels(image, y)[x]; }

// Every pixel different and none of them MASK_COLOUR, so each destination
// pixel tells which source pixel it came from.
uint32_t sourceColour(int x, int y) { return 0xFF000000u | uint32_t(y) << 8 | uint32_t(x); }

Image* makeSource(int width, int height) {
    Image* image = createImage(width, height);
    if (image == nullptr) return nullptr;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixel(image, x, y) = sourceColour(x, y);
    return image;
}

// All pixel slots of the first `rows` rows (all rows by default), the spare
// ones at the row ends included.
std::vector<uint32_t> slots(const Image* image, int rows = -1) {
    if (rows < 0) rows = image->header.height;
    const size_t count = size_t(rows) * size_t(image->header.pitch) / 4;
    const uint32_t* first = imagePixels(image, 0);
    return std::vector<uint32_t>(first, first + count);
}

int countMask(const Image* image) {
    int count = 0;
    for (int y = 0; y < image->header.height; ++y)
        for (int x = 0; x < image->header.width; ++x) count += pixel(image, x, y) == MASK_COLOUR;
    return count;
}

class RotateImageTest : public HeadlessScreenTest {
protected:
    void SetUp() override {
        HeadlessScreenTest::SetUp();
        if (HasFatalFailure()) return;
        source = makeSource(SIZE, SIZE);
        destination = createImage(SIZE, SIZE, UNTOUCHED);
        ASSERT_NE(source, nullptr);
        ASSERT_NE(destination, nullptr);
    }
    void TearDown() override {
        destroyImage(source);
        destroyImage(destination);
        HeadlessScreenTest::TearDown();
    }

    Image* source = nullptr;
    Image* destination = nullptr;
};

// Quarter turns about (24, 24), the corner of four pixels: the picture moves
// by one pixel and one edge has no source.
struct QuarterTurn {
    int heading;
    std::function<std::optional<std::pair<int, int>>(int x, int y)> from;
    int maskPixels;
};

using Place = std::optional<std::pair<int, int>>;

const QuarterTurn QUARTER_TURNS[] = {
    {0, [](int x, int y) -> Place { return std::pair{x, y}; }, 0},
    {90, [](int x, int y) -> Place { return y >= 1 ? Place{{48 - y, x}} : std::nullopt; }, 48},
    {180,
     [](int x, int y) -> Place {
         return x >= 1 && y >= 1 ? Place{{48 - x, 48 - y}} : std::nullopt;
     },
     95},
    {270, [](int x, int y) -> Place { return x >= 1 ? Place{{y, 48 - x}} : std::nullopt; }, 48},
};

TEST_F(RotateImageTest, QuarterTurnsAreExactPixelMaps) {
    for (const QuarterTurn& turn : QUARTER_TURNS) {
        SCOPED_TRACE(testing::Message() << "heading " << turn.heading);
        rotateImage(destination, source, turn.heading);
        for (int y = 0; y < SIZE; ++y) {
            for (int x = 0; x < SIZE; ++x) {
                const Place from = turn.from(x, y);
                const uint32_t expected =
                    from ? sourceColour(from->first, from->second) : MASK_COLOUR;
                ASSERT_EQ(pixel(destination, x, y), expected) << "at (" << x << ", " << y << ")";
            }
        }
        EXPECT_EQ(countMask(destination), turn.maskPixels);
    }
}

TEST_F(RotateImageTest, QuarterTurnMovesTopMiddleToTheLeft) {
    rotateImage(destination, source, 90);
    EXPECT_EQ(pixel(destination, 0, 24), sourceColour(24, 0));
}

// At 60 degrees the x place of destination (11, 0) is exactly 38.5.
TEST_F(RotateImageTest, TieAtSixtyGoesToEven) {
    rotateImage(destination, source, 60);
    EXPECT_EQ(pixel(destination, 11, 0), sourceColour(38, 1));
}

TEST_F(RotateImageTest, MaskCountsAtSmallAndDiagonalTurns) {
    const std::pair<int, int> cases[] = {{3, 56}, {45, 392}};
    for (auto [heading, maskPixels] : cases) {
        rotateImage(destination, source, heading);
        EXPECT_EQ(countMask(destination), maskPixels) << "heading " << heading;
    }
}

TEST_F(RotateImageTest, NullImagesChangeNothing) {
    const std::vector<uint32_t> before = slots(destination);
    rotateImage(destination, nullptr, 90);
    rotateImage(nullptr, source, 90);
    rotateImage(nullptr, nullptr, 90);
    EXPECT_EQ(slots(destination), before);
}

TEST_F(RotateImageTest, ImagesNotOfFourBytesPerPixelAreLeftAlone) {
    const std::vector<uint32_t> before = slots(destination);
    for (Image* odd : {source, destination}) {
        odd->header.bpp = 3;
        rotateImage(destination, source, 90);
        odd->header.bpp = IMAGE_BPP;
        EXPECT_EQ(slots(destination), before);
    }
}

// Every heading of a whole turn, in one sequence of calls (so nothing may
// carry from one call to the next), plus headings outside 0..359.
TEST_F(RotateImageTest, MatchesThePlainReferenceAtEveryHeading) {
    Image* expected = createImage(SIZE, SIZE, UNTOUCHED);
    ASSERT_NE(expected, nullptr);
    std::vector<int> headings;
    for (int heading = 0; heading < 360; ++heading) headings.push_back(heading);
    headings.insert(headings.end(), {-3, -90, 360, 363, 720, 100000, -2147483647});
    for (int heading : headings) {
        rotateImage(destination, source, heading);
        referenceRotate(expected, source, heading);
        ASSERT_EQ(slots(destination), slots(expected)) << "heading " << heading;
    }
    destroyImage(expected);
}

// Sizes other than the game's: odd sizes, a destination smaller than the
// source (clipped: nothing is written outside its width and rows) and a
// larger one (only the source's size is visited; the rest stays).
struct SizeCase {
    int sourceWidth, sourceHeight;
    int destinationWidth, destinationHeight;
};

class RotateImageSizes : public HeadlessScreenTest,
                         public testing::WithParamInterface<SizeCase> {};

TEST_P(RotateImageSizes, MatchesTheReferenceAndStaysInsideTheDestination) {
    const SizeCase size = GetParam();
    Image* src = makeSource(size.sourceWidth, size.sourceHeight);
    // The destination lives in a block four pixels wider and two rows taller
    // than its header says, so writes past its width or rows would show.
    Image* destination =
        createImage(size.destinationWidth + 4, size.destinationHeight + 2, UNTOUCHED);
    Image* expected =
        createImage(size.destinationWidth + 4, size.destinationHeight + 2, UNTOUCHED);
    ASSERT_TRUE(src && destination && expected);
    for (Image* image : {destination, expected}) {
        image->header.width = size.destinationWidth;
        image->header.height = size.destinationHeight;
    }

    const int visitWidth = std::min(size.sourceWidth, size.destinationWidth);
    const int visitHeight = std::min(size.sourceHeight, size.destinationHeight);
    for (int heading : {0, 3, 45, 60, 90, 180, 210, 270, 300, 330}) {
        rotateImage(destination, src, heading);
        referenceRotate(expected, src, heading);
        // The whole block, the rows below the header's height included.
        const int rows = size.destinationHeight + 2;
        ASSERT_EQ(slots(destination, rows), slots(expected, rows)) << "heading " << heading;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < size.destinationWidth + 4; ++x) {
                if (x >= visitWidth || y >= visitHeight) {
                    ASSERT_EQ(imagePixels(destination, y)[x], UNTOUCHED)
                        << "heading " << heading << " wrote (" << x << ", " << y << ")";
                }
            }
        }
    }

    // At heading 0 the visited area is a plain copy.
    rotateImage(destination, src, 0);
    for (int y = 0; y < visitHeight; ++y)
        for (int x = 0; x < visitWidth; ++x)
            ASSERT_EQ(pixel(destination, x, y), sourceColour(x, y));

    destroyImage(src);
    destroyImage(destination);
    destroyImage(expected);
}

INSTANTIATE_TEST_SUITE_P(Geometry, RotateImageSizes,
                         testing::Values(SizeCase{47, 33, 47, 33},  // odd, centre rounded down
                                         SizeCase{48, 48, 20, 10},  // smaller destination
                                         SizeCase{48, 20, 30, 48},  // narrower and taller
                                         SizeCase{10, 12, 48, 48},  // larger destination
                                         SizeCase{1, 1, 1, 1}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                             const SizeCase& c = info.param;
                             return std::to_string(c.sourceWidth) + "x" +
                                    std::to_string(c.sourceHeight) + "_into_" +
                                    std::to_string(c.destinationWidth) + "x" +
                                    std::to_string(c.destinationHeight);
                         });

}  // namespace
