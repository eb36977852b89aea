/*
 * Checks how putImage places, clips and combines pixels, on images and on the screen. Sources made
 * by makeNamedSource carry their own coordinates in each pixel, and expectedAfterPset works out
 * from the placement which one should be seen, so a shifted or wrongly clipped copy shows as a
 * wrong value. Image targets start filled with TARGET_FILL and are read directly; the screen is
 * cleared, drawn on and read back through presentAndCapture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gfx_test_support.h"
#include "test_support.h"

namespace {

// Differs from the named pixels, which start with 0xAB, and from the mask colour, so an untouched
// pixel can be told from a drawn one.
constexpr uint32_t TARGET_FILL = 0xFF102030u;

// A source whose every pixel names its own place: 0xAB00yyxx.
Image* makeNamedSource(int width, int height) {
    // The caller owns the image. Both sizes must stay at 256 or less so that x and y keep a byte
    // each: pixel (3, 2) is 0xAB000203.
    Image* src = createImage(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            imagePixels(src, y)[x] = 0xAB000000u | static_cast<uint32_t>(y) << 8 | x;
    return src;
}

// What a Pset of a named source at (x, y) leaves at (tx, ty).
uint32_t expectedAfterPset(int tx, int ty, int x, int y, int sw, int sh, uint32_t before) {
    // Target minus placement gives the source position: with the source at x = -11, target column
    // 0 shows source column 11. Anything outside the source keeps its earlier value.
    const int sx = tx - x;
    const int sy = ty - y;
    if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) return before;
    return 0xAB000000u | static_cast<uint32_t>(sy) << 8 | static_cast<uint32_t>(sx);
}

using PutTest = HeadlessScreenTest;

TEST_F(PutTest, PositionsRoundToNearestWithHalvesAwayFromZero) {
    struct Case {
        float x;
        int column;  // where source column 0 lands
    };
    // A 20-wide source so that a put at -11 still shows its column 11 at 0.
    ImagePtr src(makeNamedSource(20, 1));
    // 2.5 to 3 rules out rounding halves to even, which would give 2. -10.5 to -11 rules out
    // adding 0.5 and rounding down, which would give -10.
    for (Case c : {Case{10.5f, 11}, Case{-10.5f, -11}, Case{10.49f, 10}, Case{10.51f, 11},
                   Case{-10.49f, -10}, Case{0.5f, 1}, Case{-0.5f, -1}, Case{-0.49f, 0},
                   Case{2.5f, 3}, Case{3.5f, 4}}) {
        SCOPED_TRACE(c.x);
        // 40 columns hold the whole source at its furthest right, columns 11 to 30, and leave
        // untouched ones to check beyond it.
        ImagePtr direct(createImage(40, 3, TARGET_FILL));
        putImage(direct.get(), c.x, 1.0f, src.get(), PutMode::Pset);
        for (int tx = 0; tx < 40; ++tx)
            EXPECT_EQ(pixelOf(direct, tx, 1), expectedAfterPset(tx, 1, c.column, 1, 20, 1, TARGET_FILL))
                << "column " << tx;
        // The source is one row high and goes to row 1, so the rows above and below must keep the
        // fill.
        EXPECT_EQ(pixelOf(direct, 0, 0), TARGET_FILL);
        EXPECT_EQ(pixelOf(direct, 0, 2), TARGET_FILL);
    }
}

TEST_F(PutTest, RowsRoundLikeColumns) {
    // One column by 20 rows, so the source row seen in the target gives away the vertical
    // rounding.
    ImagePtr src(makeNamedSource(1, 20));
    for (auto [y, row] : {std::pair{10.5f, 11}, {-10.5f, -11}, {10.49f, 10}}) {
        SCOPED_TRACE(y);
        ImagePtr target(createImage(1, 40, TARGET_FILL));
        putImage(target.get(), 0.0f, y, src.get(), PutMode::Pset);
        for (int ty = 0; ty < 40; ++ty)
            EXPECT_EQ(pixelOf(target, 0, ty), expectedAfterPset(0, ty, 0, row, 1, 20, TARGET_FILL));
    }
}

// Places that cross each edge, each corner, or miss the target entirely.
struct Placement {
    int x, y;
};
// For a 10 x 7 target and a 6 x 4 source, (-5, 6) leaves a single pixel, source (5, 0) at the
// bottom left corner, while (-6, 0) and (10, 0) miss by exactly one column. The far positions must
// miss as well.
std::vector<Placement> edgePlacements(int tw, int th, int sw, int sh) {
    return {{0, 0},           {-2, 1},           {1, -3},           {tw - 2, 1},
            {1, th - 1},      {-2, -3},          {tw - 3, th - 2},  {-sw + 1, th - 1},
            {-sw, 0},         {tw, 0},           {0, -sh},          {0, th},
            {-1000000, 0},    {0, 1000000},      {-1, -1}};
}

TEST_F(PutTest, PsetIntoAnImageIsClippedAtEveryEdgeAndLeavesSpareSlots) {
    const int tw = 10, th = 7, sw = 6, sh = 4;  // target pitch 48: two spare slots per row
    ImagePtr src(makeNamedSource(sw, sh));
    for (Placement p : edgePlacements(tw, th, sw, sh)) {
        SCOPED_TRACE(testing::Message() << "at " << p.x << ", " << p.y);
        ImagePtr target(createImage(tw, th, TARGET_FILL));
        putImage(target.get(), static_cast<float>(p.x), static_cast<float>(p.y), src.get(),
                 PutMode::Pset);
        for (int ty = 0; ty < th; ++ty) {
            for (int tx = 0; tx < tw; ++tx)
                ASSERT_EQ(pixelOf(target, tx, ty), expectedAfterPset(tx, ty, p.x, p.y, sw, sh, TARGET_FILL))
                    << "pixel " << tx << ", " << ty;
            // Clipping to the pitch instead of the width would write here: at (8, 1) source
            // columns 2 and 3 would land in slots 10 and 11.
            for (int spare = tw; spare < 12; ++spare)
                ASSERT_EQ(imagePixels(target.get(), ty)[spare], TARGET_FILL) << "spare slot";
        }
    }
}

TEST_F(PutTest, PsetOntoTheScreenIsClippedAtEveryEdge) {
    const int sw = 6, sh = 4;
    ImagePtr src(makeNamedSource(sw, sh));
    for (Placement p : edgePlacements(640, 480, sw, sh)) {
        SCOPED_TRACE(testing::Message() << "at " << p.x << ", " << p.y);
        // Each placement needs a black screen, both to remove the previous put and because black
        // is the expected value outside the source.
        clearScreen();
        putImage(nullptr, static_cast<float>(p.x), static_cast<float>(p.y), src.get(),
                 PutMode::Pset);
        const ScreenCapture shot = presentAndCapture();
        // The sizes must hold before the loops index the capture by 640 x 480.
        ASSERT_EQ(shot.width, 640);
        ASSERT_EQ(shot.height, 480);
        for (int ty = 0; ty < 480; ++ty)
            for (int tx = 0; tx < 640; ++tx)
                ASSERT_EQ(shot.at(tx, ty), expectedAfterPset(tx, ty, p.x, p.y, sw, sh, 0xFF000000u))
                    << "pixel " << tx << ", " << ty;
    }
}

TEST_F(PutTest, TransSkipsTheMaskKeyOnItsLowBitsAndWritesAlphaZero) {
    struct Case {
        uint32_t source;
        uint32_t expected;
    };
    // The key test looks at the low 24 bits alone, so any alpha over FF00FF is skipped. Other
    // pixels are written as source & 0x00FFFFFF: 0x12345678 becomes 0x00345678, and opaque black
    // becomes 0.
    for (Case c : {Case{0xFFFF00FFu, TARGET_FILL},   // the mask colour
                   Case{0x00FF00FFu, TARGET_FILL},   // the key with another alpha
                   Case{0x7FFF00FFu, TARGET_FILL},
                   Case{0xFFFF00FEu, 0x00FF00FEu},   // one blue step off: drawn
                   Case{0xFFFE00FFu, 0x00FE00FFu},
                   Case{0xFFFF01FFu, 0x00FF01FFu},
                   Case{0x12345678u, 0x00345678u},
                   Case{0xFF000000u, 0x00000000u}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.source);
        ImagePtr src(createImage(2, 2, c.source));
        ImagePtr target(createImage(4, 4, TARGET_FILL));
        putImage(target.get(), 1.0f, 1.0f, src.get(), PutMode::Trans);
        // The 2 x 2 source covers (1, 1) to (2, 2), so two opposite corners are checked inside it
        // and the nearest diagonal pixels outside.
        EXPECT_EQ(pixelOf(target, 1, 1), c.expected);
        EXPECT_EQ(pixelOf(target, 2, 2), c.expected);
        EXPECT_EQ(pixelOf(target, 0, 0), TARGET_FILL);
        EXPECT_EQ(pixelOf(target, 3, 3), TARGET_FILL);
    }
}

TEST_F(PutTest, TransOfAnAllMaskImageChangesNothingOnTheScreen) {
    // Without a colour argument createImage fills with the mask colour, so Trans has nothing to
    // draw.
    ImagePtr src(createImage(48, 48));
    clearScreen();
    putImage(nullptr, 100.0f, 100.0f, src.get(), PutMode::Trans);
    const ScreenCapture shot = presentAndCapture();
    for (uint32_t v : shot.pixels) ASSERT_EQ(v, 0xFF000000u);
}

TEST_F(PutTest, PsetCopiesAllThirtyTwoBitsMaskIncluded) {
    // Pixel 0 keeps the mask colour from creation and pixel 1 gets the same key with alpha 0.
    // Trans would skip both, but Pset must copy them unchanged.
    ImagePtr src(createImage(2, 1));
    imagePixels(src.get(), 0)[1] = 0x00FF00FFu;
    ImagePtr target(createImage(2, 1, TARGET_FILL));
    putImage(target.get(), 0.0f, 0.0f, src.get(), PutMode::Pset);
    EXPECT_EQ(pixelOf(target, 0, 0), MASK_COLOUR);
    EXPECT_EQ(pixelOf(target, 1, 0), 0x00FF00FFu);
}

TEST_F(PutTest, NullSourceAndUnplaceablePositionsDrawNothing) {
    ImagePtr src(createImage(3, 3, 0xFFFFFFFFu));
    ImagePtr target(createImage(8, 8, TARGET_FILL));
    const float inf = std::numeric_limits<float>::infinity();
    putImage(target.get(), 1.0f, 1.0f, nullptr, PutMode::Pset);
    putImage(target.get(), std::nanf(""), 1.0f, src.get(), PutMode::Pset);
    putImage(target.get(), 1.0f, -inf, src.get(), PutMode::Trans);
    // Finite but far beyond the range of int, where converting a float is undefined in C++, so
    // such a position has to be turned away before it becomes a column.
    putImage(target.get(), 3.0e38f, 1.0f, src.get(), PutMode::Pset);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(pixelOf(target, x, y), TARGET_FILL);
}

}  // namespace
