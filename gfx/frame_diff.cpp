/*
 * Keeps one 64-bit mask per screen row for what was drawn and one for what awaits presentation,
 * and compares frames by such masks. markWritten sets bits in both; clearDrawn repaints the drawn
 * spans and empties that mask, but leaves the spans pending in the other until forgetChanges drops
 * them. takeChangedRows holds no state of its own and works on the buffers and masks it is given.
 * resetChangeMap must come first, since it sizes the masks the others index.
 */
#include "gfx/frame_diff.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int MASK_BITS = 64;

// Bits firstSpan..lastSpan inclusive, both within 0..63: spanBits(2, 4) is 31 & ~3 = 28. Span 63
// is handled apart because shifting a 64-bit value by 64 is undefined.
uint64_t spanBits(int firstSpan, int lastSpan) {
    const uint64_t upTo = lastSpan >= MASK_BITS - 1 ? ~uint64_t{0}
                                                    : (uint64_t{1} << (lastSpan + 1)) - 1;
    return upTo & ~((uint64_t{1} << firstSpan) - 1);
}

// Calls f(firstPixel, pixelCount) for each run of set bits in mask.
template <typename F>
void forEachSpanRun(uint64_t mask, int spanPixels, int width, F&& f) {
    // Mask 11 (binary 1011) with 16-pixel spans gives f(0, 32), then f(48, 16).
    while (mask != 0) {
        const int first = __builtin_ctzll(mask);
        const uint64_t fromFirst = mask >> first;
        // A full mask leaves no zero bit to find, and __builtin_ctzll(0) is undefined.
        const int length = fromFirst == ~uint64_t{0} ? MASK_BITS - first
                                                     : __builtin_ctzll(~fromFirst);
        const int x0 = first * spanPixels;
        // The last span may reach past the right edge when width is not a multiple of spanPixels.
        const int x1 = std::min((first + length) * spanPixels, width);
        if (x1 > x0) f(x0, x1 - x0);
        mask = first + length >= MASK_BITS ? 0 : mask & ~spanBits(first, first + length - 1);
    }
}

// Fills count pixels with colour, 16 at a time where it can: spans are
// 64-byte blocks, and block copies become wide stores.
void fillPixels(uint32_t* to, int count, uint32_t colour) {
    uint32_t block[16];
    std::fill(std::begin(block), std::end(block), colour);
    int i = 0;
    for (; i + 16 <= count; i += 16) std::memcpy(to + i, block, sizeof block);
    std::fill(to + i, to + count, colour);
}

}  // namespace

void resetChangeMap(ChangeMap& map, int width, int height) {
    map.width = width;
    map.height = height;
    const int sixteenths = (width + 15) / 16;
    // The smallest multiple of 16 that fits the width into 64 spans: 640 gives 40 sixteenths and
    // spans of 16, 1920 gives 120 and spans of 32.
    map.spanPixels = 16 * ((sixteenths + MASK_BITS - 1) / MASK_BITS);
    map.drawn.assign(static_cast<size_t>(height), 0);
    map.changed.assign(static_cast<size_t>(height), 0);
}

void markWritten(ChangeMap& map, PixelRect rect) {
    if (rect.empty()) return;
    // x1 is exclusive, hence the - 1: columns 10..19 touch spans 0 and 1, while a rectangle ending
    // at x1 = 16 stays in span 0.
    const uint64_t bits = spanBits(rect.x0 / map.spanPixels, (rect.x1 - 1) / map.spanPixels);
    for (int y = rect.y0; y < rect.y1; ++y) {
        map.drawn[static_cast<size_t>(y)] |= bits;
        map.changed[static_cast<size_t>(y)] |= bits;
    }
}

void clearDrawn(ChangeMap& map, uint32_t* pixels, int pitchPixels, uint32_t colour) {
    for (int y = 0; y < map.height; ++y) {
        uint64_t& drawn = map.drawn[static_cast<size_t>(y)];
        if (drawn == 0) continue;
        uint32_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(pitchPixels);
        forEachSpanRun(drawn, map.spanPixels, map.width,
                       [row, colour](int x, int count) { fillPixels(row + x, count, colour); });
        // The display may still show the old pixels, so the cleared spans have to be presented
        // too.
        map.changed[static_cast<size_t>(y)] |= drawn;
        drawn = 0;
    }
}

void forgetChanges(ChangeMap& map, int firstRow, int lastRow) {
    for (int y = std::max(firstRow, 0); y <= lastRow && y < map.height; ++y)
        map.changed[static_cast<size_t>(y)] = 0;
}

std::vector<RowRun> takeChangedRows(const uint32_t* frame, int pitchPixels, uint32_t* shown,
                                    int width, int firstRow, int lastRow,
                                    const uint64_t* rowSpans, int spanPixels) {
    std::vector<RowRun> runs;
    for (int y = firstRow; y <= lastRow; ++y) {
        // y counts from the top of the frame, of shown and of rowSpans alike, not from firstRow.
        // The range is not clipped here, so the caller must keep it inside all three.
        const uint32_t* from = frame + static_cast<size_t>(y) * static_cast<size_t>(pitchPixels);
        uint32_t* to = shown + static_cast<size_t>(y) * static_cast<size_t>(width);
        bool differs = false;
        auto compareAndCopy = [&](int x, int count) {
            const size_t bytes = static_cast<size_t>(count) * sizeof(uint32_t);
            if (std::memcmp(from + x, to + x, bytes) == 0) return;
            std::memcpy(to + x, from + x, bytes);
            differs = true;
        };
        if (rowSpans == nullptr)
            compareAndCopy(0, width);
        else
            forEachSpanRun(rowSpans[y], spanPixels, width, compareAndCopy);
        if (!differs) continue;
        // Neighbouring rows join: if rows 3, 4 and 7 differ, the runs are 3..4 and 7..7.
        if (!runs.empty() && runs.back().last == y - 1)
            runs.back().last = y;
        else
            runs.push_back(RowRun{y, y});
    }
    return runs;
}
