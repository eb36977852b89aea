// The row conversion against the rule written out plainly, over every row
// length up to a few vector steps and random bytes, in both byte orders.
// The source is exactly 3 * count bytes on the heap, so a read past the row
// shows under AddressSanitizer; guard bytes show a write past it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "gfx/screen.h"

namespace {

uint32_t expectedPixel(const uint8_t* p, bool rgbOrder) {
    const uint32_t b0 = p[0], b1 = p[1], b2 = p[2];
    return rgbOrder ? (0xFF000000u | b0 << 16 | b1 << 8 | b2) : (0xFF000000u | b2 << 16 | b1 << 8 | b0);
}

TEST(ConvertPixelRowTest, MatchesThePlainRuleForEveryLengthAndOrder) {
    std::mt19937 random(7);
    constexpr uint8_t GUARD = 0xA5;
    for (int count = 1; count <= 70; ++count) {
        for (bool rgbOrder : {true, false}) {
            auto src = std::make_unique<uint8_t[]>(static_cast<size_t>(count) * 3);
            for (int i = 0; i < count * 3; ++i) src[i] = static_cast<uint8_t>(random());
            std::vector<uint8_t> dst(static_cast<size_t>(count) * 4 + 8, GUARD);
            convertPixelRow(src.get(), 24, dst.data(), 32, count, rgbOrder);
            for (int i = 0; i < count; ++i) {
                const uint32_t want = expectedPixel(&src[i * 3], rgbOrder);
                const uint32_t got = uint32_t{dst[i * 4]} | uint32_t{dst[i * 4 + 1]} << 8 |
                                     uint32_t{dst[i * 4 + 2]} << 16 | uint32_t{dst[i * 4 + 3]} << 24;
                ASSERT_EQ(got, want) << "count " << count << " pixel " << i << " rgbOrder " << rgbOrder;
            }
            for (size_t i = static_cast<size_t>(count) * 4; i < dst.size(); ++i) {
                ASSERT_EQ(dst[i], GUARD) << "write past the row, count " << count;
            }
        }
    }
}

TEST(ConvertPixelRowTest, OtherDepthsAndEmptyRowsWriteNothing) {
    const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
    struct Case { int srcBits, dstBits, count; };
    for (const Case& c : {Case{16, 32, 2}, Case{24, 24, 2}, Case{32, 32, 1}, Case{24, 32, 0}, Case{24, 32, -1}}) {
        uint8_t dst[8] = {};
        convertPixelRow(src, c.srcBits, dst, c.dstBits, c.count, true);
        EXPECT_EQ(std::vector<uint8_t>(dst, dst + 8), std::vector<uint8_t>(8, 0))
            << c.srcBits << " -> " << c.dstBits << ", count " << c.count;
    }
}

}  // namespace
