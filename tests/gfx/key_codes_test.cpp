/*
 * Checks the translation from USB keyboard usages to one-byte set-1 codes through
 * set1CodeForUsbUsage alone: known pairs, usages that must give 0, and the absence of clashes
 * among letters and digits.
 */
#include <gtest/gtest.h>

#include "gfx/key_codes.h"

namespace {

// USB HID keyboard usages (SDL's scancode numbers) and their PC set-1 codes.
TEST(KeyCodesTest, TheGameKeysMapToTheirSetOneCodes) {
    struct Case {
        int usage;
        int code;
        const char* key;
    };
    // Codes need not be unique. Keys that set 1 tells apart by an E0 prefix share a number here:
    // both Ctrl keys give 29, and cursor up and keypad 8 both give 72.
    for (Case c : {Case{0x52, 72, "cursor up"}, Case{0x50, 75, "cursor left"},
                   Case{0x4F, 77, "cursor right"}, Case{0x51, 80, "cursor down"},
                   Case{0xE0, 29, "left Ctrl"}, Case{0xE4, 29, "right Ctrl"},
                   Case{0x15, 19, "R"}, Case{0x07, 32, "D"}, Case{0x0A, 34, "G"},
                   Case{0x09, 33, "F"}, Case{0x04, 30, "A"}, Case{0x29, 1, "Esc"},
                   Case{0x2C, 57, "Space"}, Case{0x28, 28, "Enter"},
                   Case{0xE1, 42, "left Shift"}, Case{0xE5, 54, "right Shift"},
                   Case{0xE2, 56, "left Alt"}, Case{0xE6, 56, "right Alt"},
                   Case{0x1E, 2, "1"}, Case{0x27, 11, "0"}, Case{0x14, 16, "Q"},
                   Case{0x1D, 44, "Z"}, Case{0x10, 50, "M"}, Case{0x3A, 59, "F1"},
                   Case{0x43, 68, "F10"}, Case{0x44, 87, "F11"}, Case{0x45, 88, "F12"},
                   Case{0x60, 72, "keypad 8"}, Case{0x5D, 76, "keypad 5"},
                   Case{0x62, 82, "keypad 0"}, Case{0x57, 78, "keypad +"},
                   Case{0x56, 74, "keypad -"}, Case{0x53, 69, "Num Lock"},
                   Case{0x2D, 12, "-"}, Case{0x35, 41, "`"}, Case{0x38, 53, "/"},
                   Case{0x33, 39, ";"}, Case{0x64, 86, "non-US backslash"}}) {
        EXPECT_EQ(set1CodeForUsbUsage(c.usage), c.code) << c.key;
    }
}

// 0 means no code, and numbers outside one byte, such as -1, 0x100 and 100000, must give it as
// well.
TEST(KeyCodesTest, KeysWithoutAOneByteCodeMapToNothing) {
    // Unknown, Pause, the media keys (E0 codes that would alias letters), out of range.
    for (int usage : {0x00, 0x01, 0x48, 0x7F, 0x80, 0x81, 0xE8, 0xFF, 0x100, 282, -1, 100000})
        EXPECT_EQ(set1CodeForUsbUsage(usage), 0) << usage;
}

TEST(KeyCodesTest, EveryLetterAndDigitHasItsOwnCode) {
    std::vector<int> seen;
    // 0x04 to 0x27 are the 26 letters followed by the 10 digits. Their codes must lie in 1 to 127,
    // which excludes the 0 for no code and fits a table of 128 keys.
    for (int usage = 0x04; usage <= 0x27; ++usage) {
        const int code = set1CodeForUsbUsage(usage);
        ASSERT_GT(code, 0) << usage;
        ASSERT_LT(code, 128) << usage;
        // Counted before the code is added, or it would find itself.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), code), 0) << "usage " << usage;
        seen.push_back(code);
    }
}

}  // namespace
