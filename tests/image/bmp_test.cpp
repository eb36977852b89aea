// The BMP reader on small files built here: every row format, the row
// lengths, truncation, run-length codes, bit fields and each refusal.
#include <climits>
#include <functional>

#include "image/bmp.h"
#include "image/load_image.h"
#include "image_test_support.h"
#include "test_support.h"

namespace {

// Stored rows of a picture, bottom row first, each padded to 4 bytes. For
// 1, 4 and 8 bits `value` gives a palette index, for 24 bits 0xRRGGBB, for
// 32 bits 0xAARRGGBB.
std::vector<uint8_t> storeRows(int w, int h, int bits, const std::function<uint32_t(int, int)>& value) {
    // Packed pixels round up to whole bytes, and then the row rounds up to a multiple of 4: 33
    // pixels at 1 bit take 5 bytes, stored as 8.
    const size_t rowBytes = bits == 1 ? (w + 7) / 8 : bits == 4 ? (w + 1) / 2 : size_t(w) * bits / 8;
    const size_t padded = (rowBytes + 3) / 4 * 4;
    std::vector<uint8_t> out;
    for (int r = 0; r < h; ++r) {
        std::vector<uint8_t> row(padded, 0);
        const int y = h - 1 - r;
        for (int x = 0; x < w; ++x) {
            uint32_t v = value(x, y);
            if (bits < 8) {
                int perByte = 8 / bits;
                // The leftmost pixel goes into the highest bits: at 4 bits, x = 0 shifts by 4 and
                // x = 1 by 0. The value must fit in its bits, or the OR would spill into the pixel
                // to its left.
                row[x / perByte] |= static_cast<uint8_t>(v << (8 - bits * (x % perByte + 1)));
            } else {
                // The lowest byte goes first, so 0xRRGGBB is stored as blue, green, red, and at 32
                // bits alpha follows.
                for (int i = 0; i < bits / 8; ++i) row[size_t(x) * (bits / 8) + i] = uint8_t(v >> (8 * i));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// Entry i is i * 0x0A0B0C cut to 24 bits, so entry 0 is black and entry 2 is 0x141618. The three
// channels differ slightly, which lets a swapped channel show up as a wrong colour.
std::vector<uint32_t> greyRamp(size_t n) {
    std::vector<uint32_t> p;
    for (size_t i = 0; i < n; ++i) p.push_back(uint32_t(i * 0x0A0B0C) & 0xFFFFFF);
    return p;
}

// Takes the whole path, with the image created at the size in the file's header. The result is
// null when that size is refused, and an image even when only the pixels are.
ImagePtr decode(const std::vector<uint8_t>& file) { return ImagePtr(decodeBmp(file.data(), file.size())); }

// Decodes into an image of the caller's size instead of the header's, to get at the reason that
// decode() does not return. Callers pass the header's size so that both see the same case.
LoadFailure statusOf(const std::vector<uint8_t>& file, int w = 1, int h = 1) {
    ImagePtr image(createImage(w, h));
    return decodeBmpPixels(file.data(), file.size(), image.get());
}

// The fixture supplies the open screen that creating an image depends on; NoScreenMeansNoImage
// closes it to show this.
class BmpTest : public HeadlessScreenTest {};

struct FormatCase {
    const char* name;
    int width, height, bits;
    size_t storedRowBytes;  // the row length the format gives, padding included
};

TEST_F(BmpTest, EveryRowFormatDecodesBottomUpWithItsRowLength) {
    const FormatCase cases[] = {
        {"1-bit width 33", 33, 3, 1, 8},
        {"4-bit width 9", 9, 3, 4, 8},
        {"8-bit", 5, 4, 8, 8},
        {"24-bit 48 x 48", 48, 48, 24, 144},
        {"32-bit", 3, 2, 32, 12},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> palette = c.bits <= 8 ? greyRamp(size_t{1} << c.bits) : std::vector<uint32_t>{};
        // Replaces the ramp colour of one entry with three clearly different bytes, for the check
        // against a literal colour at the end of the loop.
        if (c.bits == 8) palette[5] = 0x302010;
        const uint32_t levels = c.bits <= 8 ? (1u << c.bits) : 0;
        auto value = [&](int x, int y) -> uint32_t {
            // Neighbours differ both along a row and between rows, so a shifted or flipped picture
            // does not match.
            if (levels != 0) return uint32_t(x + y * 3) % levels;
            if (c.bits == 24) return uint32_t(x * 0x050301 + y * 0x010203) & 0xFFFFFF;
            // Alpha varies with the pixel and is 0 at the top left, so a reader that forced 32-bit
            // pixels to opaque would fail.
            return uint32_t(x * 0x40 + y) << 24 | (uint32_t(x * 0x050301 + y * 0x010203) & 0xFFFFFF);
        };
        BmpParts parts;
        parts.width = c.width;
        parts.height = c.height;
        parts.bits = uint16_t(c.bits);
        parts.palette = palette;
        parts.pixels = storeRows(c.width, c.height, c.bits, value);
        // Checks the helper against row lengths written out by hand; otherwise a padding mistake
        // shared by storeRows and the reader could pass unnoticed.
        ASSERT_EQ(parts.pixels.size(), c.storedRowBytes * size_t(c.height));

        ImagePtr image = decode(buildBmp(parts));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->header.width, c.width);
        EXPECT_EQ(image->header.height, c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                uint32_t v = value(x, y);
                // Palette and 24-bit colours carry no alpha and become opaque, while a 32-bit
                // pixel comes back exactly as stored.
                uint32_t expected = levels != 0 ? 0xFF000000u | palette[v] : c.bits == 24 ? 0xFF000000u | v : v;
                ASSERT_EQ(pixelAt(image.get(), x, y), expected) << "at " << x << "," << y;
            }
        if (c.bits == 8) {
            // The check inside the loop runs only where index 5 occurs, as at x = 2, y = 1 (2 + 3
            // = 5). The flag makes the test fail if a change to the pattern removes it.
            bool sawFive = false;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    if (value(x, y) == 5) {
                        sawFive = true;
                        EXPECT_EQ(pixelAt(image.get(), x, y), 0xFF302010u);
                    }
            EXPECT_TRUE(sawFive);
        }
    }
}

TEST_F(BmpTest, TwentyFourBitTopLeftIsFirstPixelOfLastStoredRow) {
    BmpParts parts;
    parts.width = 48;
    parts.height = 48;
    parts.pixels.assign(48 * 48 * 3, 0);
    // A row is 48 * 3 = 144 bytes, already a multiple of 4, so there is no padding and the 48th
    // stored row starts at byte 47 * 144 = 6768.
    size_t lastRow = 47 * 48 * 3;
    parts.pixels[lastRow + 0] = 0x11;  // blue
    parts.pixels[lastRow + 1] = 0x22;  // green
    parts.pixels[lastRow + 2] = 0x33;  // red
    ImagePtr image = decode(buildBmp(parts));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(pixelAt(image.get(), 0, 0), 0xFF332211u);
    // The first stored row is all zero, so a picture decoded upside down would fail here as well
    // as at the top.
    EXPECT_EQ(pixelAt(image.get(), 0, 47), 0xFF000000u);
}

TEST_F(BmpTest, IndexBeyondTheFilesPaletteIsOpaqueBlack) {
    // Leave something in a palette first: it must not carry over to the next file.
    BmpParts full;
    full.bits = 8;
    // All 256 entries are set, so index 200 has a visible colour here; the second file uses the
    // same index with only two entries.
    full.palette.assign(256, 0xABCDEF);
    full.pixels = {200, 0, 0, 0};
    ASSERT_EQ(pixelAt(decode(buildBmp(full)).get(), 0, 0), 0xFFABCDEFu);

    BmpParts parts;
    parts.width = 2;
    parts.bits = 8;
    parts.palette = {0x102030, 0x405060};
    parts.pixels = {1, 200, 0, 0};
    ImagePtr image = decode(buildBmp(parts));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(pixelAt(image.get(), 0, 0), 0xFF405060u);
    EXPECT_EQ(pixelAt(image.get(), 1, 0), 0xFF000000u);
}

TEST_F(BmpTest, SizesThatAreNotPositiveGiveNull) {
    TempFolder folder;
    const struct {
        const char* name;
        int32_t width, height;
    } cases[] = {{"negative height", 4, -4}, {"zero width", 0, 4}, {"zero height", 4, 0}, {"negative width", -1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BmpParts parts;
        parts.width = c.width;
        parts.height = c.height;
        // 64 bytes is more than the 48 that a 4 x 4 picture takes at 24 bits, so missing pixels
        // cannot be the cause of the null.
        parts.pixels.assign(64, 0);
        std::vector<uint8_t> bytes = buildBmp(parts);
        // The size must be refused both for bytes in memory and for the same bytes read through a
        // file.
        EXPECT_EQ(decode(bytes), nullptr);
        EXPECT_EQ(ImagePtr(loadBmp(folder.write("f.bmp", bytes).c_str())), nullptr);
    }
    EXPECT_EQ(ImagePtr(loadBmp(folder.file("missing.bmp").c_str())), nullptr);
    // 20 bytes: the height (bytes 22-25) reads as zero.
    std::vector<uint8_t> shortFile = buildBmp(BmpParts{});
    shortFile.resize(20);
    EXPECT_EQ(ImagePtr(loadBmp(folder.write("short.bmp", shortFile).c_str())), nullptr);
}

TEST_F(BmpTest, NoScreenMeansNoImage) {
    closeScreen();
    BmpParts parts;
    parts.pixels.assign(4, 0);
    EXPECT_EQ(decode(buildBmp(parts)), nullptr);
}

// A case is applied in two steps: shape runs before buildBmp, while fields can still be set, and
// edit runs on the finished bytes, where it can break the signature or cut the file short.
struct RefusalCase {
    const char* name;
    std::function<void(BmpParts&)> shape;           // changes to a good 2 x 2 8-bit file
    std::function<void(std::vector<uint8_t>&)> edit;  // changes to its bytes
    LoadFailure expected;
};

TEST_F(BmpTest, RefusedFilesGiveAMaskImageOfTheHeaderSizeAndNameTheirReason) {
    auto none = [](std::vector<uint8_t>&) {};
    auto keep = [](BmpParts&) {};
    // The offsets follow from the layout: 14 + 40 = 54 bytes of headers, then masks or palette.
    // Offset 50 is below that, 60 falls inside the 12 mask bytes at 54 to 65, and 54 + 257 * 4
    // leaves room for one entry more than 8 bits can index. Cutting at 60 leaves 6 of the 12 mask
    // bytes, and cutting at 64 leaves 10 of the 16 palette bytes. The mask 0xFF00FF has its gap at
    // bits 8 to 15.
    const RefusalCase cases[] = {
        {"first byte not B", keep, [](auto& b) { b[0] = 'X'; }, LoadFailure::BmpNotBmp},
        {"second signature byte", keep, [](auto& b) { b[1] = 'A'; }, LoadFailure::BmpBadSignature},
        {"header cut at 40 bytes", keep, [](auto& b) { b.resize(40); }, LoadFailure::BmpShortHeader},
        {"108-byte info header", [](BmpParts& p) { p.infoHeaderSize = 108; }, none, LoadFailure::BmpBadInfoHeaderSize},
        {"12-byte info header", [](BmpParts& p) { p.infoHeaderSize = 12; }, none, LoadFailure::BmpBadInfoHeaderSize},
        {"16 bits", [](BmpParts& p) { p.bits = 16; }, none, LoadFailure::BmpSixteenBit},
        {"15 bits", [](BmpParts& p) { p.bits = 15; }, none, LoadFailure::BmpSixteenBit},
        {"2 bits", [](BmpParts& p) { p.bits = 2; }, none, LoadFailure::BmpUnsupportedFormat},
        {"RLE8 code at 4 bits", [](BmpParts& p) { p.bits = 4; p.compression = 1; }, none, LoadFailure::BmpUnsupportedFormat},
        {"RLE4 code at 8 bits", [](BmpParts& p) { p.compression = 2; }, none, LoadFailure::BmpUnsupportedFormat},
        {"bit fields at 24 bits", [](BmpParts& p) { p.bits = 24; p.compression = 3; p.palette.clear(); p.masks = {0xFF0000, 0xFF00, 0xFF}; }, none, LoadFailure::BmpUnsupportedFormat},
        {"embedded JPEG", [](BmpParts& p) { p.bits = 24; p.compression = 4; p.palette.clear(); }, none, LoadFailure::BmpUnsupportedFormat},
        {"data offset below the header", [](BmpParts& p) { p.dataOffset = 50; }, none, LoadFailure::BmpBadDataOffset},
        {"data offset implying 257 entries", [](BmpParts& p) { p.dataOffset = 54 + 257 * 4; }, none, LoadFailure::BmpBadDataOffset},
        {"data offset inside the masks", [](BmpParts& p) { p.bits = 32; p.compression = 3; p.palette.clear(); p.masks = {0xFF0000, 0xFF00, 0xFF}; p.dataOffset = 60; }, none, LoadFailure::BmpBadDataOffset},
        {"zero mask", [](BmpParts& p) { p.bits = 32; p.compression = 3; p.palette.clear(); p.masks = {0xFF0000, 0, 0xFF}; }, none, LoadFailure::BmpBadMasks},
        {"mask with a gap", [](BmpParts& p) { p.bits = 32; p.compression = 3; p.palette.clear(); p.masks = {0xFF00FF, 0xFF00, 0xFF}; }, none, LoadFailure::BmpBadMasks},
        {"masks cut short", [](BmpParts& p) { p.bits = 32; p.compression = 3; p.palette.clear(); p.masks = {0xFF0000, 0xFF00, 0xFF}; p.pixels.clear(); }, [](auto& b) { b.resize(60); }, LoadFailure::BmpBadMasks},
        {"file ends inside the palette", [](BmpParts& p) { p.pixels.clear(); }, [](auto& b) { b.resize(54 + 10); }, LoadFailure::BmpShortPalette},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        BmpParts parts;
        parts.width = 2;
        parts.height = 2;
        parts.bits = 8;
        parts.palette = greyRamp(4);
        // Enough for two rows of two pixels even at 32 bits (2 * 2 * 4 = 16), so cases that change
        // the depth are not refused for lack of pixels.
        parts.pixels.assign(16, 1);
        c.shape(parts);
        std::vector<uint8_t> bytes = buildBmp(parts);
        c.edit(bytes);
        EXPECT_EQ(statusOf(bytes, 2, 2), c.expected);
        // The size comes from bytes 18 to 25, which survive every edit above, even the cut to 40
        // bytes, so an image is still created.
        ImagePtr image = decode(bytes);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->header.width, 2);
        EXPECT_EQ(image->header.height, 2);
        EXPECT_TRUE(allMask(image.get()));
    }
}

TEST_F(BmpTest, LoadThroughAFileKeepsTheRefusedImage) {
    TempFolder folder;
    std::vector<uint8_t> notBmp(64, 0x11);
    // Without these two writes the size would read as 0x11111111 each way; the reader takes it
    // from bytes 18 and 22 even though the signature is wrong.
    putU32(notBmp, 18, 3);
    putU32(notBmp, 22, 5);
    ImagePtr image(loadImage(folder.write("junk.bmp", notBmp).c_str()));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->header.width, 3);
    EXPECT_EQ(image->header.height, 5);
    EXPECT_TRUE(allMask(image.get()));
}

struct TruncationCase {
    const char* name;
    int width, bits;
    size_t cut;          // bytes removed from the end of a 3-row file
    int rowsConverted;   // complete rows read, from the bottom
};

TEST_F(BmpTest, TruncatedFileKeepsTheRowsReadAndMaskAbove) {
    // At 24 bits a row of 2 pixels is 6 bytes plus 2 of padding and counts only when all 8 are
    // there: 24 - 2 = 22 bytes give two rows. At 1 and 4 bits the pixel bytes are enough: 9 pixels
    // at 1 bit take 2 bytes of the 4, so cutting 2 keeps the row and cutting 3 loses it.
    const TruncationCase cases[] = {
        {"24-bit cut inside the middle row", 2, 24, 12, 1},
        {"24-bit last row lacks only its padding", 2, 24, 2, 2},
        {"1-bit last row lacks only its padding", 9, 1, 2, 3},
        {"4-bit last row lacks only its padding", 3, 4, 2, 3},
        {"1-bit last row lacks a pixel byte", 9, 1, 3, 2},
    };
    for (const TruncationCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> palette = {0x000001, 0x000002};
        auto value = [&](int x, int y) -> uint32_t { return c.bits == 24 ? uint32_t(0x10 * (y + 1) + x) : uint32_t(x + y) % 2; };
        BmpParts parts;
        parts.width = c.width;
        parts.height = 3;
        parts.bits = uint16_t(c.bits);
        if (c.bits < 8) parts.palette = palette;
        parts.pixels = storeRows(c.width, 3, c.bits, value);
        std::vector<uint8_t> bytes = buildBmp(parts);
        // The cut comes after building, so the header still promises three rows.
        bytes.resize(bytes.size() - c.cut);

        EXPECT_EQ(statusOf(bytes, c.width, 3), c.rowsConverted == 3 ? LoadFailure::None : LoadFailure::BmpTruncated);
        ImagePtr image = decode(bytes);
        ASSERT_NE(image, nullptr);
        for (int y = 0; y < 3; ++y) {
            // Rows are stored from the bottom up, so one converted row is y = 2 and the masked
            // rows are at the top.
            const bool converted = y >= 3 - c.rowsConverted;
            for (int x = 0; x < c.width; ++x) {
                uint32_t v = value(x, y);
                uint32_t expected = !converted ? MASK_COLOUR : c.bits == 24 ? 0xFF000000u | v : 0xFF000000u | palette[v];
                EXPECT_EQ(pixelAt(image.get(), x, y), expected) << "at " << x << "," << y;
            }
        }
    }
}

TEST_F(BmpTest, ThirtyTwoBitBitFieldsScaleEachChannelToEightBits) {
    // Each channel is value * 255 / maximum, rounded by adding half the maximum first; blue 1 of
    // 31 gives (255 + 15) / 31 = 8. Bits outside the masks are ignored, such as the top two in the
    // 10-10-10 case. In the reversed case red is the second lowest byte, 0x11.
    const struct {
        const char* name;
        std::vector<uint32_t> masks;
        uint32_t stored;
        uint32_t expected;
    } cases[] = {
        {"default masks, top byte dropped", {0xFF0000, 0xFF00, 0xFF}, 0x7F123456, 0xFF123456},
        {"bytes in reverse order", {0xFF00, 0xFF0000, 0xFF000000}, 0x33221100, 0xFF112233},
        // 10 bits each: 1023 -> 255, 512 -> (512 * 255 + 511) / 1023 = 128, 0 -> 0.
        {"10-10-10", {0x3FF00000, 0x000FFC00, 0x000003FF}, 0xC0000000u | 1023u << 20 | 512u << 10, 0xFFFF8000},
        // 5 bits: 16 -> (16 * 255 + 15) / 31 = 132.
        {"5-6-5 in the low half", {0xF800, 0x07E0, 0x001F}, 16u << 11 | 63u << 5 | 1u, 0xFF84FF08},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BmpParts parts;
        parts.bits = 32;
        parts.compression = 3;
        parts.masks = c.masks;
        parts.pixels = storeRows(1, 1, 32, [&](int, int) { return c.stored; });
        ImagePtr image = decode(buildBmp(parts));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(pixelAt(image.get(), 0, 0), c.expected);
    }
}

// The stream runs from the bottom row up while indices are listed from the top, so the first codes
// show up at the end of the list. Status and pixels are checked separately because pixels drawn
// before a stream breaks off are kept.
struct RleCase {
    const char* name;
    int width, height;
    uint32_t compression;
    std::vector<uint8_t> stream;
    std::vector<int> indices;  // expected, top row first; -1 = MASK_COLOUR
    LoadFailure status;
};

TEST_F(BmpTest, RunLengthStreamsFollowTheirCodes) {
    // Pixels that no code reaches keep MASK_COLOUR; they are not filled with palette entry 0.
    const int M = -1;
    // In the first case two line ends lead to row 2, and the delta moves to row 3, x 2, the top
    // row of the picture. The two 4s fill it, and the six 7s are dropped instead of wrapping. A
    // literal is padded to an even number of bytes, and one that promises more than the file holds
    // draws nothing. Passing the top is a normal finish: the run after it leaves no pixel, and the
    // status is None without an end code.
    const RleCase cases[] = {
        {"RLE8 run, literal, end of line, delta, edge, end", 4, 4, 1,
         {0x03, 5, 0, 0,             // file row 0: three 5s, end of line
          0, 3, 1, 2, 3, 0, 0, 0,    // row 1: literal 1 2 3 (padded), end of line
          0, 2, 2, 1,                // delta: right 2, up 1 -> row 3, x 2
          0x02, 4, 0x06, 7, 0, 1},   // two 4s, six 7s past the edge, end
         {M, M, 4, 4,  M, M, M, M,  1, 2, 3, M,  5, 5, 5, M}, LoadFailure::None},
        {"RLE4 runs alternate nibbles, odd literal is padded", 6, 2, 2,
         {0x03, 0x12, 0, 0,                  // 1 2 1, end of line
          0, 5, 0x34, 0x56, 0x70, 0, 0, 1},  // literal 3 4 5 6 7 (3 bytes + pad), end
         {3, 4, 5, 6, 7, M,  1, 2, 1, M, M, M}, LoadFailure::None},
        {"RLE8 stream cut inside a run code", 4, 2, 1, {0x03, 5, 0},
         {M, M, M, M,  5, 5, 5, M}, LoadFailure::BmpTruncated},
        {"RLE8 literal longer than the file", 4, 1, 1, {0, 4, 1, 2},
         {M, M, M, M}, LoadFailure::BmpTruncated},
        {"RLE8 delta past the top stops", 2, 2, 1, {0x01, 3, 0, 2, 0, 9, 0x02, 4},
         {M, M,  3, M}, LoadFailure::None},
        {"RLE8 end of line past the top stops", 2, 1, 1, {0x01, 3, 0, 0, 0x02, 4},
         {3, M}, LoadFailure::None},
    };
    std::vector<uint32_t> palette = greyRamp(16);
    for (const RleCase& c : cases) {
        SCOPED_TRACE(c.name);
        BmpParts parts;
        parts.width = c.width;
        parts.height = c.height;
        // Run-length code 1 goes with 8 bits and code 2 with 4; the refusal cases cover the
        // opposite pairings.
        parts.bits = c.compression == 1 ? 8 : 4;
        parts.compression = c.compression;
        parts.palette = palette;
        parts.pixels = c.stream;
        std::vector<uint8_t> bytes = buildBmp(parts);
        EXPECT_EQ(statusOf(bytes, c.width, c.height), c.status);
        ImagePtr image = decode(bytes);
        ASSERT_NE(image, nullptr);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                int index = c.indices[size_t(y * c.width + x)];
                uint32_t expected = index < 0 ? MASK_COLOUR : 0xFF000000u | palette[size_t(index)];
                EXPECT_EQ(pixelAt(image.get(), x, y), expected) << "at " << x << "," << y;
            }
    }
}

TEST_F(BmpTest, DeltaJumpsUpToTheLargestHeightDoNotWrap) {
    // 8421505 jumps of 255 rows pass row 2^31 - 1; the last one starts 127
    // rows below it. Decoded into a small image, which the rows never reach.
    BmpParts parts;
    parts.width = 2;
    // The largest height keeps every jump but the last inside the picture, so the row count really
    // gets close to the 32-bit limit. The sum, 8421505 * 255 = 2147483775, is 128 past it and
    // would turn negative in a wrapping 32-bit int.
    parts.height = INT32_MAX;
    parts.bits = 8;
    parts.compression = 1;
    parts.palette = greyRamp(4);
    const size_t jumps = 8421505;
    parts.pixels.reserve(jumps * 4 + 2);
    // Each jump is a delta of 0 to the right and 255 up.
    for (size_t i = 0; i < jumps; ++i) parts.pixels.insert(parts.pixels.end(), {0, 2, 0, 255});
    parts.pixels.insert(parts.pixels.end(), {0x02, 1});  // a run that must land nowhere
    std::vector<uint8_t> bytes = buildBmp(parts);
    // Calls the pixel decoder directly, because decode() would try to create an image of the
    // header's full height.
    ImagePtr image(createImage(2, 2));
    EXPECT_EQ(decodeBmpPixels(bytes.data(), bytes.size(), image.get()), LoadFailure::None);
    EXPECT_TRUE(allMask(image.get()));
}

TEST_F(BmpTest, ReadIntoAnExistingImageIsClippedToIt) {
    TempFolder folder;
    // Gives every pixel its own value, so a wrong row or column cannot match by chance.
    auto value = [](int x, int y) { return uint32_t(0x100 * y + x + 1); };
    BmpParts parts;
    parts.width = 3;
    parts.height = 3;
    parts.pixels = storeRows(3, 3, 24, value);
    std::string path = folder.write("big.bmp", buildBmp(parts));

    ImagePtr image(createImage(2, 2));
    // The file's top left corner must be kept: stored row 0 is picture row 2 and falls outside, as
    // does column 2. Rows are therefore counted from the file's height of 3, not the image's 2,
    // and pixel (1, 1) is 0x102.
    ASSERT_TRUE(readBmpPixels(path.c_str(), image.get()));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(pixelAt(image.get(), x, y), 0xFF000000u | value(x, y));
    // The caller already owns the image here, so a missing file is reported by the return value,
    // not by a null image.
    EXPECT_FALSE(readBmpPixels(folder.file("missing.bmp").c_str(), image.get()));
}

}  // namespace
