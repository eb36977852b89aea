// The committed sprite files: exactly what the generator makes from the
// pixel maps, in the format and sizes the game expects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "game/playfield.h"
#include "game_test_support.h"
#include "image/load_image.h"
#include "test_support.h"

namespace {

// Holds the committed bitmaps and icons to the pixel maps and to the layout and colours the tests
// below spell out. One test runs the generator into a fresh folder and compares its output with
// the assets, the bitmaps byte for byte and the icons as decoded pixels. The tests that look at
// pictures open a headless 32-bit screen before loading, and destroy their images before closing
// it. The header and track-frame tests need no screen, as they read the raw bytes at fixed
// offsets.
const int ICON_SIZES[] = {16, 32, 48, 64, 128, 256};

std::string iconFile(int size) {
    return "icon-" + std::to_string(size) + ".png";
}

// An image's pixels, row after row; empty for a null image.
std::vector<uint32_t> pixelsOf(const Image* image) {
    std::vector<uint32_t> pixels;
    for (int y = 0; image != nullptr && y < image->header.height; ++y)
        pixels.insert(pixels.end(), imagePixels(image, y), imagePixels(image, y) + image->header.width);
    return pixels;
}

// Puts four bytes together lowest first, so 40, 0, 0, 0 gives 40. The top byte is widened to
// unsigned before its shift, since 128 or more shifted by 24 would not fit a signed int. There is
// no bounds check: the caller must know that at + 3 lies inside the vector.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(SpriteFiles, AreExactlyWhatTheGeneratorMakesFromTheMaps) {
    const std::filesystem::path out = freshTestFolder("korvastrum-sprite-maker-");
    // Each path is quoted so that a folder name with spaces still reaches the generator as one
    // argument.
    const std::string command = std::string("\"") + KORVASTRUM_SPRITE_MAKER + "\" \"" +
                                (ASSETS_DIR / "sprites.txt").string() + "\" \"" + out.string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const char* name : SPRITE_FILES) {
        const std::vector<uint8_t> made = readBytes(out / name);
        // Without this, two empty results would compare equal and the test would pass on nothing.
        ASSERT_FALSE(made.empty()) << name;
        EXPECT_EQ(made, readBytes(ASSETS_DIR / name))
            << name << " differs from the maps; rebuild it with the korvastrum-sprites target";
    }
    // The icons' compressed bytes may differ between zlib releases; their
    // pixels may not.
    useHeadlessScreen();
    ASSERT_TRUE(openScreen(640, 480, 32, true));
    for (int size : ICON_SIZES) {
        Image* made = loadImage((out / iconFile(size)).c_str());
        Image* committed = loadImage((ASSETS_DIR / iconFile(size)).c_str());
        ASSERT_NE(made, nullptr) << iconFile(size);
        EXPECT_EQ(pixelsOf(made), pixelsOf(committed))
            << iconFile(size) << " differs from the maps; rebuild it with the korvastrum-sprites target";
        destroyImage(made);
        destroyImage(committed);
    }
    closeScreen();
    std::filesystem::remove_all(out);
}

// Each icon is the green tank's first frame: at whole multiples of its 32
// pixels every tank pixel becomes a square of its colour, the mask
// transparent; at 16 and 48, an icon pixel wholly over the mask is
// transparent and one wholly over the tank opaque.
TEST(SpriteFiles, IconsAreTheGreenTankScaledWithItsMaskTransparent) {
    useHeadlessScreen();
    ASSERT_TRUE(openScreen(640, 480, 32, true));
    Image* tank = loadImage((ASSETS_DIR / "tank.bmp").c_str());
    ASSERT_NE(tank, nullptr);
    // The top byte is cut off first, because the mask key is compared as a 24-bit colour.
    const auto tankMasked = [&](int x, int y) { return (imagePixels(tank, y)[x] & 0xFFFFFF) == MASK_KEY_RGB; };
    for (int size : ICON_SIZES) {
        SCOPED_TRACE(iconFile(size));
        Image* icon = loadImage((ASSETS_DIR / iconFile(size)).c_str());
        ASSERT_NE(icon, nullptr);
        ASSERT_EQ(icon->header.width, size);
        ASSERT_EQ(icon->header.height, size);
        int opaque = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const uint32_t p = imagePixels(icon, y)[x];
                opaque += (p >> 24) == 0xFF;
                if (size % 32 == 0) {
                    // Whole-number division maps a square of icon pixels to one tank pixel: at
                    // size 64, columns 0 and 1 give 0, and column 63 gives 31.
                    const int tx = x * 32 / size, ty = y * 32 / size;
                    // A masked pixel must be zero in all four bytes, not just in its alpha.
                    const uint32_t expected = tankMasked(tx, ty) ? 0u : 0xFF000000u | (imagePixels(tank, ty)[tx] & 0xFFFFFF);
                    ASSERT_EQ(p, expected) << "at " << x << "," << y;
                    continue;
                }
                // The tank pixels under icon pixel (x, y): [x * 32 / size, ((x + 1) * 32 - 1) / size].
                bool allMask = true, noMask = true;
                // The - 1 keeps the range from taking in the next tank pixel. At size 16, icon
                // pixel 3 covers 6 to 127 / 16 = 7; at 48, pixel 1 covers 0 to 63 / 48 = 1, so it
                // straddles two.
                for (int ty = y * 32 / size; ty <= ((y + 1) * 32 - 1) / size; ++ty)
                    for (int tx = x * 32 / size; tx <= ((x + 1) * 32 - 1) / size; ++tx) {
                        allMask = allMask && tankMasked(tx, ty);
                        noMask = noMask && !tankMasked(tx, ty);
                    }
                // A pixel over both mask and tank has cleared both flags, so its alpha is left
                // unchecked.
                if (allMask) {
                    EXPECT_EQ(p >> 24, 0u) << "at " << x << "," << y;
                }
                if (noMask) {
                    EXPECT_EQ(p >> 24, 0xFFu) << "at " << x << "," << y;
                }
            }
        }
        // Catches an almost empty icon even where straddling pixels went unchecked: at size 16 at
        // least 86 of the 256 must be opaque.
        EXPECT_GT(opaque, size * size / 3);
        destroyImage(icon);
    }
    destroyImage(tank);
    closeScreen();
}

TEST(SpriteFiles, AreTwentyFourBitWithAFortyByteInfoHeader) {
    for (const char* name : SPRITE_FILES) {
        const std::vector<uint8_t> b = readBytes(ASSETS_DIR / name);
        // 54 is the 14-byte file header plus the 40-byte info header. The assertion ends the test
        // on a shorter file, so the fixed offsets below stay in range.
        ASSERT_GE(b.size(), 54u) << name;
        const int size = std::string(name) == "metak.bmp" ? 5 : 32;
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(b[1], 'M');
        EXPECT_EQ(le32(b, 2), b.size()) << name;
        EXPECT_EQ(le32(b, 14), 40u) << name;
        EXPECT_EQ(le32(b, 18), uint32_t(size)) << name;
        // Read as unsigned, a negative height, which marks a top-down bitmap, would come out huge
        // and fail here.
        EXPECT_EQ(le32(b, 22), uint32_t(size)) << name;
        EXPECT_EQ(b[28] | b[29] << 8, 24) << name;
        EXPECT_EQ(le32(b, 30), 0u) << name;  // uncompressed
    }
}

TEST(SpriteFiles, LoadWithTheMaskWhereNothingIsDrawn) {
    struct Case {
        const char* name;
        bool maskedCorners;  // the block tiles, so it has no empty pixel at all
    } cases[] = {{"tank.bmp", true},  {"tank2.bmp", true}, {"tank3.bmp", true}, {"tank4.bmp", true},
                 {"ptica.bmp", true}, {"blok.bmp", false}, {"metak.bmp", true}};
    useHeadlessScreen();
    ASSERT_TRUE(openScreen(640, 480, 32, true));
    for (const Case& c : cases) {
        Image* image = loadImage((ASSETS_DIR / c.name).c_str());
        ASSERT_NE(image, nullptr) << c.name;
        const int w = image->header.width, h = image->header.height;
        int masked = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) masked += (imagePixels(image, y)[x] & 0xFFFFFF) == MASK_KEY_RGB;
        // Only the top left pixel stands for the corners.
        const uint32_t corner = imagePixels(image, 0)[0] & 0xFFFFFF;
        if (c.maskedCorners) {
            EXPECT_EQ(corner, MASK_KEY_RGB) << c.name;
            EXPECT_LT(masked, w * h) << c.name << " draws nothing";
        } else {
            EXPECT_EQ(masked, 0) << c.name;
        }
        // The centre of every sprite is drawn.
        EXPECT_NE(imagePixels(image, h / 2)[w / 2] & 0xFFFFFF, MASK_KEY_RGB) << c.name;
        destroyImage(image);
    }
    closeScreen();
}

TEST(SpriteFiles, TankFramesDifferOnlyInTheTracks) {
    for (auto pair : {std::pair{"tank.bmp", "tank2.bmp"}, std::pair{"tank3.bmp", "tank4.bmp"}}) {
        const std::vector<uint8_t> a = readBytes(ASSETS_DIR / pair.first);
        const std::vector<uint8_t> b = readBytes(ASSETS_DIR / pair.second);
        ASSERT_EQ(a.size(), b.size());
        int differing = 0;
        for (int row = 0; row < 32; ++row)
            for (int x = 0; x < 32; ++x) {
                // Pixels start after the 54 header bytes. A row is 32 * 3 = 96 bytes, already a
                // multiple of four, so it has no padding. Whether rows run up or down does not
                // matter, since only the column is judged.
                const size_t at = 54 + size_t(row) * 96 + size_t(x) * 3;
                if (a[at] == b[at] && a[at + 1] == b[at + 1] && a[at + 2] == b[at + 2]) continue;
                ++differing;
                // The two bands are seven columns wide and mirror each other: 31 - 2 = 29 and 31 -
                // 8 = 23.
                const bool track = (x >= 2 && x <= 8) || (x >= 23 && x <= 29);
                EXPECT_TRUE(track) << pair.first << " differs off the tracks at x " << x;
            }
        EXPECT_GT(differing, 20) << pair.first << ": the tracks should visibly roll";
    }
}

}  // namespace
