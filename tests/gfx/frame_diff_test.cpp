/*
 * Exercises the change marks that link pixel writes to the rows presented later, with random
 * rectangles from seeded generators. Both tests size a ChangeMap with resetChangeMap, write pixels
 * and pass the written rectangle to markWritten. The marks then drive takeChangedRows, whose row
 * runs must equal a plain comparison of all pixels, or clearDrawn, which must bring the whole
 * screen back to the background. Writes stay inside the marked rectangle, since a change outside
 * the marks could go unfound.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gfx/frame_diff.h"

namespace {

// Pixels lie row after row without spare slots, so pixel (x, y) is at y * width + x and the width
// also serves as the pitch.
struct Frame {
    int width, height;
    std::vector<uint32_t> pixels;
};

// The rectangle is half-open, never empty and inside the screen: with width 37 and x0 = 30 the
// drawn width is 1 to 7, so x1 is at most 37. Height stops at 12 rows, or less near the bottom.
PixelRect randomRect(std::mt19937& rng, int width, int height) {
    std::uniform_int_distribution<int> xs(0, width - 1), ys(0, height - 1);
    const int x0 = xs(rng), y0 = ys(rng);
    std::uniform_int_distribution<int> ws(1, width - x0), hs(1, std::min(height - y0, 12));
    return PixelRect{x0, y0, x0 + ws(rng), y0 + hs(rng)};
}

// Rows whose pixels differ, found the plain way.
std::vector<std::pair<int, int>> referenceRuns(const Frame& a, const std::vector<uint32_t>& b,
                                               int first, int last) {
    // Runs are inclusive and ascending, and neighbouring rows join: if rows 1, 2 and 4 differ, the
    // result is {1, 2}, {4, 4}.
    std::vector<std::pair<int, int>> runs;
    for (int y = first; y <= last; ++y) {
        bool differs = false;
        for (int x = 0; x < a.width; ++x)
            differs |= a.pixels[static_cast<size_t>(y * a.width + x)] != b[static_cast<size_t>(y * a.width + x)];
        if (!differs) continue;
        if (!runs.empty() && runs.back().second == y - 1)
            runs.back().second = y;
        else
            runs.emplace_back(y, y);
    }
    return runs;
}

// The changed spans lead to the same rows as comparing every pixel, for
// screens of several widths (one span is more than 16 pixels past 1024).
TEST(FrameDiffTest, MarkedSpansFindExactlyTheRowsThatDiffer) {
    std::mt19937 rng(7);
    // 37 and 1100 are not multiples of 16, so their rows end in a partial span; the 16 x 1 screen
    // leaves row 0 as the sole choice for first and last.
    for (auto [width, height] : {std::pair{640, 480}, {37, 20}, {1100, 30}, {16, 1}}) {
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE(testing::Message() << width << " x " << height << " round " << round);
            Frame frame{width, height, std::vector<uint32_t>(static_cast<size_t>(width * height))};
            // Starting values are 0 to 2, so flipping bit 8 is sure to change a pixel. Where
            // rectangles overlap, a second flip can restore it, leaving a marked row that does not
            // differ.
            for (auto& p : frame.pixels) p = rng() % 3;
            std::vector<uint32_t> shown = frame.pixels;
            ChangeMap map;
            resetChangeMap(map, width, height);
            // Writes: some change pixels, some write what was there already.
            const int writes = static_cast<int>(rng() % 6);
            for (int w = 0; w < writes; ++w) {
                const PixelRect r = randomRect(rng, width, height);
                // About a third of the rectangles are marked without any change, so a mark alone
                // must not report a row.
                const bool same = rng() % 3 == 0;
                for (int y = r.y0; y < r.y1; ++y)
                    for (int x = r.x0; x < r.x1; ++x)
                        if (!same && rng() % 4 == 0) frame.pixels[static_cast<size_t>(y * width + x)] ^= 8;
                markWritten(map, r);
            }
            // Both ends are inclusive and first <= last < height: with height 480 and first 470,
            // last falls in 470 to 479.
            const int first = static_cast<int>(rng() % static_cast<unsigned>(height));
            const int last = first + static_cast<int>(rng() % static_cast<unsigned>(height - first));
            // Must be worked out before takeChangedRows, which brings shown up to date and so
            // removes the differences.
            const auto expected = referenceRuns(frame, shown, first, last);

            const auto runs = takeChangedRows(frame.pixels.data(), width, shown.data(), width, first,
                                              last, map.changed.data(), map.spanPixels);
            std::vector<std::pair<int, int>> got;
            for (RowRun r : runs) got.emplace_back(r.first, r.last);
            EXPECT_EQ(got, expected);
            // Just the requested rows are compared; changed rows outside first to last may still
            // differ in shown.
            for (int y = first; y <= last; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(shown[static_cast<size_t>(y * width + x)],
                              frame.pixels[static_cast<size_t>(y * width + x)]);
            // Without span marks, whole rows are compared: nothing left to find.
            EXPECT_TRUE(takeChangedRows(frame.pixels.data(), width, shown.data(), width, first, last,
                                        nullptr, map.spanPixels)
                            .empty());
        }
    }
}

TEST(FrameDiffTest, ClearingTheDrawnSpansRestoresTheWholeScreen) {
    std::mt19937 rng(11);
    for (auto [width, height] : {std::pair{640, 480}, {37, 20}, {1100, 30}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        std::vector<uint32_t> pixels(static_cast<size_t>(width * height), 0xFF000000u);
        ChangeMap map;
        resetChangeMap(map, width, height);
        for (int frame = 0; frame < 20; ++frame) {
            for (int w = 0; w < 8; ++w) {
                const PixelRect r = randomRect(rng, width, height);
                for (int y = r.y0; y < r.y1; ++y)
                    for (int x = r.x0; x < r.x1; ++x) pixels[static_cast<size_t>(y * width + x)] = rng();
                markWritten(map, r);
            }
            clearDrawn(map, pixels.data(), width, 0xFF000000u);
            // Checks all pixels, not just the written rectangles, so a span left out of the clear
            // shows up.
            for (uint32_t p : pixels) ASSERT_EQ(p, 0xFF000000u) << "frame " << frame;
            // The drawn marks must be used up by the clear, so that the next round starts with
            // none.
            for (uint64_t d : map.drawn) ASSERT_EQ(d, 0u);
        }
        // What the clears touched is pending for the next presentation.
        bool pending = false;
        for (uint64_t c : map.changed) pending |= c != 0;
        EXPECT_TRUE(pending);
        // Takes inclusive row numbers, so 0 to height - 1 covers the whole map.
        forgetChanges(map, 0, height - 1);
        for (uint64_t c : map.changed) EXPECT_EQ(c, 0u);
    }
}

}  // namespace
