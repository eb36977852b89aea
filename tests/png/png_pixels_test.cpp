// Sample formats, the three layouts, interlacing and the row filters.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "png_test_support.h"

namespace {

struct FormatCase {
    const char* name;
    uint32_t width;
    uint8_t depth, colourType;
    Bytes row;    // one unfiltered row, filter byte included
    Bytes extra;  // PLTE / tRNS chunks
    std::vector<uint32_t> colours;
};

Bytes palette(std::initializer_list<uint8_t> rgb) { return chunk("PLTE", Bytes(rgb)); }

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const FormatCase FORMATS[] = {
    {"grey 1", 10, 1, 0, {0, 0b10100000, 0b01000000}, {},
     {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000,
      0xFF000000, 0xFFFFFFFF}},
    // Width 5 at 2 bits: the last three samples of the second byte are spare.
    {"grey 2", 5, 2, 0, {0, 0b00011011, 0b11111111}, {},
     {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF, 0xFFFFFFFF}},
    {"grey 4 keyed", 3, 4, 0, {0, 0x1F, 0x70}, chunk("tRNS", {0, 7}), {0xFF111111, 0xFFFFFFFF, 0x00777777}},
    {"grey 8 keyed", 3, 8, 0, {0, 7, 8, 255}, chunk("tRNS", {0, 7}), {0x00070707, 0xFF080808, 0xFFFFFFFF}},
    {"grey 16 keyed", 3, 16, 0, {0, 0x12, 0x34, 0x12, 0x35, 0xAB, 0xCD}, chunk("tRNS", {0x12, 0x34}),
     {0x00121212, 0xFF121212, 0xFFABABAB}},
    {"grey alpha 8", 2, 8, 4, {0, 10, 20, 30, 40}, {}, {0x140A0A0A, 0x281E1E1E}},
    {"grey alpha 16", 1, 16, 4, {0, 0xA1, 0xA0, 0xB1, 0xB0}, {}, {0xB1A1A1A1}},
    {"RGB 8 keyed", 2, 8, 2, {0, 1, 2, 3, 1, 2, 4}, chunk("tRNS", {0, 1, 0, 2, 0, 3}), {0x00010203, 0xFF010204}},
    // An 8-bit sample is compared with the whole 16-bit key.
    {"RGB 8 wide key", 1, 8, 2, {0, 1, 2, 3}, chunk("tRNS", {1, 1, 0, 2, 0, 3}), {0xFF010203}},
    {"RGB 16 keyed", 2, 16, 2, {0, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 7}, chunk("tRNS", {1, 2, 3, 4, 5, 6}),
     {0x00010305, 0xFF010305}},
    {"RGBA 8", 1, 8, 6, {0, 1, 2, 3, 4}, {}, {0x04010203}},
    {"RGBA 16", 1, 16, 6, {0, 1, 9, 2, 9, 3, 9, 4, 9}, {}, {0x04010203}},
    {"palette 8", 2, 8, 3, {0, 1, 0}, palette({1, 2, 3, 4, 5, 6}), {0xFF040506, 0xFF010203}},
    // Index 3 of a 2-entry palette: black, opaque unless tRNS says otherwise.
    {"palette 2 past the end", 2, 2, 3, {0, 0b11010000}, palette({1, 2, 3, 4, 5, 6}), {0xFF000000, 0xFF040506}},
    {"palette 2 alpha", 3, 2, 3, {0, 0b11010000}, palette({1, 2, 3, 4, 5, 6}) + chunk("tRNS", {9, 8, 7, 6}),
     {0x06000000, 0x08040506, 0x09010203}},
    {"palette 1 short tRNS", 2, 1, 3, {0, 0b01000000}, palette({1, 2, 3, 4, 5, 6}) + chunk("tRNS", {0}),
     {0x00010203, 0xFF040506}},
};

TEST(PngPixels, EachFormatGivesItsColours) {
    for (const FormatCase& c : FORMATS) {
        SCOPED_TRACE(c.name);
        Decoded d = decode(png({ihdr(c.width, 1, c.depth, c.colourType), c.extra, idat(c.row), iend()}));
        ASSERT_NE(d.block, nullptr) << static_cast<int>(d.why);
        for (uint32_t x = 0; x < c.width; ++x) EXPECT_EQ(pixelAt(d.block, x, 0), c.colours[x]) << "x=" << x;
    }
}

// The reference emitPixel, with a store pointer, agrees with the formats.
TEST(PngPixels, ReferenceEmitPixelMatchesTheDecode) {
    for (const FormatCase& c : FORMATS) {
        SCOPED_TRACE(c.name);
        Bytes file = png({ihdr(c.width, 1, c.depth, c.colourType), c.extra, idat(c.row), iend()});
        PngDecoder decoder;
        ASSERT_TRUE(initDecoder(&decoder, file.data(), file.size()));
        ASSERT_TRUE(parsePng(&decoder));
        std::vector<uint8_t> block(4 + c.width * 4 + 64, 0);
        uint32_t x = 0;
        for (uint32_t k = decoder.bytesPerPixel; k < c.row.size(); k += decoder.bytesPerPixel)
            emitPixel(&decoder, block.data(), &c.row[k], storePixelShortHeader, &x, 0, 1);
        for (uint32_t i = 0; i < c.width; ++i) {
            uint32_t v;
            std::memcpy(&v, &block[4 + i * 4], 4);
            EXPECT_EQ(v, c.colours[i]);
        }
    }
}

TEST(PngLayouts, FullHeaderPitchIsAMultipleOf32) {
    Bytes rows;
    for (int y = 0; y < 3; ++y) {
        rows.push_back(0);
        for (int x = 0; x < 10; ++x) rows.insert(rows.end(), {uint8_t(x), uint8_t(y), 7});
    }
    Decoded d = decode(png({ihdr(10, 3, 8, 2), idat(rows), iend()}));
    ASSERT_NE(d.block, nullptr);
    const ImageHeader& h = asImage(d.block)->header;
    EXPECT_EQ(h.type, 7);
    EXPECT_EQ(h.bpp, 4);
    EXPECT_EQ(h.width, 10);
    EXPECT_EQ(h.height, 3);
    EXPECT_EQ(h.pitch, 64);
    EXPECT_EQ(wordAt(d.block, 172), 0xFF030207u);  // pixel (3, 2)
    EXPECT_EQ(wordAt(d.block, 32 + 64 + 40), 0u);   // spare bytes stay zero
}

TEST(PngLayouts, ShortHeaderAndBareBottomUp) {
    // 2 x 2 RGBA: (0,0) 0x44112233, (1,0) 0x88556677, (0,1) 0xCC99AABB, (1,1) 0x01020304.
    Bytes rows = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                  0, 0x99, 0xAA, 0xBB, 0xCC, 0x02, 0x03, 0x04, 0x01};
    Bytes file = png({ihdr(2, 2, 8, 6), idat(rows), iend()});

    Decoded shortHeader = decode(file, PngLayout::ShortHeader);
    ASSERT_NE(shortHeader.block, nullptr);
    const uint8_t* s = shortHeader.block.get();
    EXPECT_EQ(s[0] | s[1] << 8, 2 << 3 | 4);
    EXPECT_EQ(s[2] | s[3] << 8, 2);
    EXPECT_EQ(wordAt(shortHeader.block, 4), 0x44112233u);
    EXPECT_EQ(wordAt(shortHeader.block, 8), 0x88556677u);
    EXPECT_EQ(wordAt(shortHeader.block, 12), 0xCC99AABBu);
    EXPECT_EQ(wordAt(shortHeader.block, 16), 0x01020304u);

    // Bottom row first, red and blue exchanged: (0,0) starts the second row.
    Decoded bare = decode(file, PngLayout::BareBottomUp);
    ASSERT_NE(bare.block, nullptr);
    EXPECT_EQ(wordAt(bare.block, 0), 0xCCBBAA99u);
    EXPECT_EQ(wordAt(bare.block, 4), 0x01040302u);
    EXPECT_EQ(wordAt(bare.block, 8), 0x44332211u);
    EXPECT_EQ(wordAt(bare.block, 12), 0x88776655u);
}

// Whole rows of 8-bit RGB and RGBA go into a FullHeader block in one run;
// the ShortHeader layout stores pixel by pixel. Both must give the same
// colours, over random pictures, filters, widths and interlacing, and with a
// colour key.
TEST(PngLayouts, RowRunsMatchPixelByPixelStores) {
    std::mt19937 random(99);
    for (int trial = 0; trial < 150; ++trial) {
        const uint32_t width = 1 + random() % 37, height = 1 + random() % 6;
        const uint8_t colourType = trial % 2 == 0 ? 6 : 2;
        const uint8_t interlace = random() % 2;
        const uint32_t channels = colourType == 6 ? 4 : 3;
        // Samples from few values, so that keys match.
        const Bytes rows = filteredRows(width, height, colourType, interlace,
                                        [&] { return static_cast<uint8_t>(random() % 3 * 100); },
                                        [&] { return static_cast<uint8_t>(random() % 5); });
        const Bytes key = {0, 100, 0, 200, 0, 0};
        const bool keyed = colourType == 2 && trial % 4 == 1;
        Bytes file = keyed ? png({ihdr(width, height, 8, colourType, interlace), chunk("tRNS", key), idat(rows), iend()})
                           : png({ihdr(width, height, 8, colourType, interlace), idat(rows), iend()});
        SCOPED_TRACE("trial " + std::to_string(trial));
        Decoded full = decode(file, PngLayout::FullHeader), shortHeader = decode(file, PngLayout::ShortHeader);
        ASSERT_NE(full.block, nullptr);
        ASSERT_NE(shortHeader.block, nullptr);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                ASSERT_EQ(pixelAt(full.block, int(x), int(y)), wordAt(shortHeader.block, 4 + (size_t{y} * width + x) * 4))
                    << x << ", " << y << " of " << width << " x " << height << (interlace ? " interlaced" : "")
                    << " channels " << channels;
    }
}

TEST(PngLayouts, RefusedLayouts) {
    Bytes file = png({ihdr(1, 1, 8, 0), idat({0, 1}), iend()});
    for (int layout : {0, 4}) {
        Decoded d = decode(file, static_cast<PngLayout>(layout));
        EXPECT_EQ(d.block, nullptr);
        EXPECT_EQ(d.why, LoadFailure::PngBadLayout);
    }
    // The short header's 13-bit width cannot hold 8192.
    Bytes wideRow(1 + 1024, 0);
    Bytes wide = png({ihdr(8192, 1, 1, 0), idat(wideRow), iend()});
    Decoded tooWide = decode(wide, PngLayout::ShortHeader);
    EXPECT_EQ(tooWide.block, nullptr);
    EXPECT_EQ(tooWide.why, LoadFailure::PngLayoutTooSmall);
    EXPECT_NE(decode(wide, PngLayout::FullHeader).block, nullptr);
    Bytes narrow = png({ihdr(8191, 1, 1, 0), idat(wideRow), iend()});
    EXPECT_NE(decode(narrow, PngLayout::ShortHeader).block, nullptr);
}

// ---- Interlacing ------------------------------------------------------------

struct Pass {
    uint32_t row, column, rowStep, columnStep;
};
const Pass ADAM7[7] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                       {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};

uint8_t greyAt(uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 31 + y * 7 + 1); }

// Grey 8-bit rows of every non-empty pass, unfiltered.
Bytes interlacedRows(uint32_t width, uint32_t height) {
    Bytes raw;
    for (const Pass& p : ADAM7) {
        if (p.column >= width || p.row >= height) continue;
        for (uint32_t y = p.row; y < height; y += p.rowStep) {
            raw.push_back(0);
            for (uint32_t x = p.column; x < width; x += p.columnStep) raw.push_back(greyAt(x, y));
        }
    }
    return raw;
}

TEST(PngInterlace, EverySmallSizeDecodesToItsPixels) {
    for (uint32_t width = 1; width <= 10; ++width) {
        for (uint32_t height = 1; height <= 10; ++height) {
            SCOPED_TRACE(testing::Message() << width << " x " << height);
            Decoded d = decode(png({ihdr(width, height, 8, 0, 1), idat(interlacedRows(width, height)), iend()}));
            ASSERT_NE(d.block, nullptr) << static_cast<int>(d.why);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x) {
                    const uint32_t g = greyAt(x, y);
                    ASSERT_EQ(pixelAt(d.block, x, y), 0xFF000000u | g << 16 | g << 8 | g);
                }
        }
    }
}

TEST(PngInterlace, EmptyPassesTakeNoBytes) {
    PngDecoder decoder{};
    decoder.colourType = 0;
    decoder.bitDepth = 8;
    decoder.interlaceMethod = 1;

    decoder.width = 1, decoder.height = 1;
    EXPECT_EQ(expectedDataSize(&decoder), 2u);
    // Width 1: passes 2, 4 and 6 start at columns 4, 2 and 1.
    decoder.height = 8;
    EXPECT_EQ(rowBytes(&decoder, 2), 0u);
    EXPECT_EQ(rowBytes(&decoder, 4), 0u);
    EXPECT_EQ(rowBytes(&decoder, 6), 0u);
    // rows of passes 1, 3, 5, 7 are 1, 1, 2, 4, each 2 bytes.
    EXPECT_EQ(expectedDataSize(&decoder), 16u);
    // Height 1: only passes 1, 2, 4 and 6 have rows (1, 1, 2 and 4 columns).
    decoder.width = 8, decoder.height = 1;
    EXPECT_EQ(expectedDataSize(&decoder), 2u + 2u + 3u + 5u);

    decoder.interlaceMethod = 0;
    decoder.width = 5, decoder.height = 3, decoder.bitDepth = 2;
    EXPECT_EQ(rowBytes(&decoder, 1), 3u);
    EXPECT_EQ(expectedDataSize(&decoder), 9u);
}

TEST(PngInterlace, FilterNeighboursStayInsideAPass) {
    // 3 x 2 interlaced: passes 1 (x 0, y 0), 2 is empty, ..., 6 (x 1, y 0),
    // 7 (y 1, x 0..2). Up filters on the first row of each pass see zero.
    Bytes raw = {2, 10, /*pass 4*/ 2, 20, /*pass 6*/ 2, 30, /*pass 7*/ 1, 1, 1, 1};
    Decoded d = decode(png({ihdr(3, 2, 8, 0, 1), idat(raw), iend()}));
    ASSERT_NE(d.block, nullptr) << static_cast<int>(d.why);
    EXPECT_EQ(pixelAt(d.block, 0, 0), 0xFF0A0A0Au);
    EXPECT_EQ(pixelAt(d.block, 2, 0), 0xFF141414u);
    EXPECT_EQ(pixelAt(d.block, 1, 0), 0xFF1E1E1Eu);
    EXPECT_EQ(pixelAt(d.block, 0, 1), 0xFF010101u);
    EXPECT_EQ(pixelAt(d.block, 1, 1), 0xFF020202u);
    EXPECT_EQ(pixelAt(d.block, 2, 1), 0xFF030303u);
}

// ---- Row filters ------------------------------------------------------------

TEST(PngFilters, ReferencePredictors) {
    struct Case {
        uint8_t filter, a, b, c, in, out;
    };
    const Case cases[] = {
        {0, 9, 9, 9, 5, 5},
        {1, 9, 7, 3, 5, 14},
        {2, 9, 7, 3, 5, 12},
        {3, 255, 255, 0, 1, 0},   // (255 + 255) / 2 = 255, not 127: 1 + 255 wraps to 0
        {3, 3, 4, 0, 0, 3},       // rounded down
        {4, 50, 50, 50, 1, 51},   // a = b = c chooses a
        {4, 10, 20, 15, 0, 15},   // p = 15: pc = 0
        {4, 10, 20, 10, 0, 20},   // p = 20: pb = 0
        {4, 20, 10, 5, 0, 20},    // p = 25: pa = 5, pb = 15, pc = 20
    };
    for (const Case& k : cases) {
        // Layout: [c a] above [x byte]: rowLength 2, bytesPerPixel 1.
        uint8_t buffer[4] = {k.c, k.b, k.a, k.in};
        ASSERT_TRUE(unfilterByte(&buffer[3], k.filter, 1, 1, 2, 1));
        EXPECT_EQ(buffer[3], k.out) << "filter " << int(k.filter);
    }
    uint8_t byte[1] = {42};
    EXPECT_FALSE(unfilterByte(byte, 5, 0, 0, 1, 1));
    EXPECT_FALSE(unfilterByte(byte, 255, 0, 0, 1, 1));
    EXPECT_EQ(byte[0], 42);
}

// The fast row unfilter against the per-byte reference over many random
// rows of every filter and every bytes-per-pixel value.
TEST(PngFilters, RowUnfilterMatchesTheByteReference) {
    std::mt19937 random(1234);
    for (uint32_t bpp = 1; bpp <= 8; ++bpp) {
        for (uint8_t filter = 0; filter <= 4; ++filter) {
            for (int trial = 0; trial < 200; ++trial) {
                const uint32_t count = random() % 40;  // includes rows shorter than a pixel
                const uint32_t rowLength = count + 1;
                const bool hasUp = random() % 4 != 0;
                // Some rows drawn from a few values, so ties in Paeth come up.
                const uint32_t spread = trial % 3 == 0 ? 3 : 256;
                Bytes data(2 * rowLength);
                for (uint8_t& b : data) b = static_cast<uint8_t>(random() % spread * (256 / spread));
                Bytes reference = data;
                for (uint32_t k = 0; k < count; ++k)
                    ASSERT_TRUE(unfilterByte(&reference[rowLength + 1 + k], filter, k, hasUp ? 1 : 0, rowLength, bpp));
                ASSERT_TRUE(unfilterRow(&data[rowLength + 1], filter, count, hasUp, bpp));
                ASSERT_EQ(data, reference) << "bpp " << bpp << " filter " << int(filter) << " count " << count;
            }
        }
    }
    uint8_t row[4] = {0, 1, 2, 3};
    EXPECT_FALSE(unfilterRow(row + 1, 5, 3, false, 1));
}

// The plain Paeth predictor of the reference: byte x of [c a] above [b x].
uint8_t plainPaeth(uint8_t a, uint8_t b, uint8_t c) {
    uint8_t buffer[4] = {c, b, a, 0};
    unfilterByte(&buffer[3], 4, 1, 1, 2, 1);
    return buffer[3];
}

// Paeth on rows of whole 3- and 4-byte pixels (a pixel per step in SSE2
// registers where there are some) against the plain predictor, for every
// one of the 2^24 (a, b, c) triples. Each row serves one c per byte lane:
// its row above alternates c and b = 0..255, and the row is built to
// restore to chosen bytes, so that each odd pixel meets (a, b, c) with a
// chosen too; 256 rows per c give every a.
TEST(PngFilters, PaethOnWholePixelsMatchesThePlainPredictorForEveryTriple) {
    constexpr uint32_t PIXELS = 512;
    for (const uint32_t bpp : {3u, 4u}) {
        const uint32_t count = PIXELS * bpp;
        Bytes rows(2 * (count + 1));
        uint8_t* up = &rows[1];
        uint8_t* row = &rows[count + 2];
        Bytes restored(count);
        for (uint32_t firstC = 0; firstC < 256; firstC += bpp) {
            for (uint32_t shift = 0; shift < 256; ++shift) {
                for (uint32_t i = 0; i < PIXELS; ++i) {
                    for (uint32_t lane = 0; lane < bpp; ++lane) {
                        const size_t at = size_t{i} * bpp + lane;
                        const uint8_t c = static_cast<uint8_t>(firstC + lane);
                        up[at] = i % 2 == 0 ? c : static_cast<uint8_t>(i / 2);
                        restored[at] = static_cast<uint8_t>(i % 2 == 0 ? i / 2 + shift : i * 7 + shift + lane);
                        const uint8_t left = i == 0 ? 0 : restored[at - bpp];
                        const uint8_t upLeft = i == 0 ? 0 : up[at - bpp];
                        row[at] = static_cast<uint8_t>(restored[at] - plainPaeth(left, up[at], upLeft));
                    }
                }
                ASSERT_TRUE(unfilterRow(row, 4, count, true, bpp));
                ASSERT_EQ(Bytes(row, row + count), restored) << "bpp " << bpp << ", c from " << firstC
                                                             << ", a = b + " << shift;
            }
        }
    }
}

}  // namespace
