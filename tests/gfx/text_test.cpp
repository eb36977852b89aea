/*
 * Checks the 8 x 8 font on its own, then the text drawn with it. The font tests read glyph rows
 * directly; the screen tests draw, present, capture the frame and compare pixels. Expected pixels
 * come from the same glyph rows, so the screen tests cover placement, clipping and colour, not
 * glyph shapes.
 */
#include <gtest/gtest.h>

#include <string>

#include "gfx/font.h"
#include "gfx_test_support.h"
#include "test_support.h"

namespace {

// Alpha is 0x80 and the colour bytes differ, so comparing whole values shows the ink is stored as
// given, not blended.
constexpr uint32_t INK = 0x8011EE22u;
constexpr uint32_t PAPER = 0xFF000000u;

// What one glyph of `text` drawn at (x, y) leaves at (px, py) on a black screen.
uint32_t expectedTextPixel(const std::string& text, int x, int y, int px, int py) {
    // The sign is tested first because integer division truncates towards zero: -3 / 8 is 0 and
    // would count as the first cell.
    const int cell = (px - x) >= 0 ? (px - x) / 8 : -1;
    const int row = py - y;
    if (cell < 0 || cell >= static_cast<int>(text.size()) || row < 0 || row >= 8) return PAPER;
    const uint8_t bits = glyphRows(static_cast<unsigned char>(text[cell]))[row];
    // The high bit is the leftmost column: px - x = 10 is cell 1, column 2, bit 0x20.
    return (bits & (0x80u >> ((px - x) % 8))) ? INK : PAPER;
}

using TextTest = HeadlessScreenTest;

TEST(FontTest, EveryPrintableCharacterHasInkAndOthersAreEmpty) {
    for (int c = 33; c < 127; ++c) {
        const uint8_t* rows = glyphRows(static_cast<unsigned char>(c));
        int ink = 0;
        for (int r = 0; r < 8; ++r) ink += rows[r] != 0;
        EXPECT_GT(ink, 0) << "character " << static_cast<char>(c);
    }
    for (int c : {0, 10, 31, 32, 127, 128, 200, 255}) {
        const uint8_t* rows = glyphRows(static_cast<unsigned char>(c));
        for (int r = 0; r < 8; ++r) EXPECT_EQ(rows[r], 0) << "byte " << c;
    }
}

TEST(FontTest, GlyphsAreDistinct) {
    // The explicit length of 8 matters: blank rows are zero bytes and would end a C string early.
    for (int a = 33; a < 127; ++a)
        for (int b = a + 1; b < 127; ++b)
            EXPECT_NE(std::string(reinterpret_cast<const char*>(glyphRows(a)), 8),
                      std::string(reinterpret_cast<const char*>(glyphRows(b)), 8))
                << static_cast<char>(a) << " and " << static_cast<char>(b);
}

TEST_F(TextTest, TextIsDrawnCellByCellAndClippedAtEveryEdge) {
    struct Case {
        float x, y;
        int px, py;  // where it must land
    };
    const std::string text = "Ag#@W";
    // Positions round to the nearest pixel: 10.5 gives 11, 9.49 gives 9. The text is 5 * 8 = 40
    // pixels wide, so x = -40 and x = 640 show nothing.
    for (Case c : {Case{20.0f, 30.0f, 20, 30}, Case{10.5f, 9.49f, 11, 9},
                   Case{-3.0f, 5.0f, -3, 5}, Case{-12.0f, 5.0f, -12, 5},
                   Case{600.0f, 100.0f, 600, 100},  // last cell crosses the right edge
                   Case{5.0f, -4.0f, 5, -4}, Case{5.0f, 476.0f, 5, 476},
                   Case{-40.0f, 0.0f, -40, 0}, Case{640.0f, 0.0f, 640, 0},
                   Case{0.0f, -8.0f, 0, -8}, Case{0.0f, 480.0f, 0, 480}}) {
        SCOPED_TRACE(testing::Message() << "at " << c.x << ", " << c.y);
        clearScreen();
        drawText(c.x, c.y, text, INK);
        const ScreenCapture shot = presentAndCapture();
        for (int py = 0; py < 480; ++py)
            for (int px = 0; px < 640; ++px)
                ASSERT_EQ(shot.at(px, py), expectedTextPixel(text, c.px, c.py, px, py))
                    << "pixel " << px << ", " << py;
    }
}

TEST_F(TextTest, OnlyGlyphPixelsChange) {
    Image* red = createImage(640, 480, 0xFFFF0000u);
    putImage(nullptr, 0.0f, 0.0f, red, PutMode::Pset);
    destroyImage(red);
    // The three bytes after 'I' have empty glyphs, so the red must survive in their cells.
    drawText(0.0f, 0.0f, std::string("I\x01 \xFF", 4), INK);
    const ScreenCapture shot = presentAndCapture();
    int inked = 0;
    for (int py = 0; py < 480; ++py)
        for (int px = 0; px < 640; ++px) {
            const uint32_t v = shot.at(px, py);
            if (v == INK) {
                ++inked;
                EXPECT_LT(px, 8) << "ink outside the cell of 'I'";
            } else {
                ASSERT_EQ(v, 0xFFFF0000u);
            }
        }
    int expectedInk = 0;
    for (int r = 0; r < 8; ++r) expectedInk += __builtin_popcount(glyphRows('I')[r]);
    EXPECT_EQ(inked, expectedInk);
}

}  // namespace
