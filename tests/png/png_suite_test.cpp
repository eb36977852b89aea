// The third-party PNG test suite: corrupt files are refused, every other
// file gives the pixels a reference decoder gives under the same rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "libpng_reference.h"
#include "png_test_support.h"
#include "test_support.h"

namespace {

// Runs the decoder over the suite's files and over generated pictures, and compares the outcome
// with libpng's. A file whose name starts with "x" must be refused with the reason listed for it;
// the other files must decode to the pixels of a Reference, which referenceDecode fills with one
// 0xAARRGGBB value per pixel so that it compares directly with pixelAt and wordAt. The suite tests
// find their files in the "pngsuite" corpus and are skipped without it, while the last test builds
// its own pictures from a seeded generator.
struct Reference {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, row by row
};

// The reference decoder's pixels as 0xAARRGGBB values.
bool referenceDecode(const Bytes& file, Reference* out) {
    std::vector<uint8_t> rgba;
    if (!decodeWithLibpng(file, &out->width, &out->height, &rgba)) return false;
    out->pixels.resize(size_t{out->width} * out->height);
    for (size_t i = 0; i < out->pixels.size(); ++i) {
        const uint8_t* p = &rgba[i * 4];
        // Alpha is widened first because a byte of 128 or more shifted left by 24 does not fit a
        // signed int; the other three shifts do fit. Bytes 1, 2, 3, 4 give 0x04010203.
        out->pixels[i] = uint32_t{p[3]} << 24 | p[0] << 16 | p[1] << 8 | p[2];
    }
    return true;
}

// Sorted because a directory iterator returns entries in no specified order; the tests then visit
// files in the same order on every run.
std::vector<std::filesystem::path> suiteFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(corpusPath("pngsuite")))
        if (entry.path().extension() == ".png") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Where the suite says why a corrupt file is corrupt.
const std::map<std::string, LoadFailure> CORRUPT_REASONS = {
    {"xs1n0g01.png", LoadFailure::PngBadSignature}, {"xs2n0g01.png", LoadFailure::PngBadSignature},
    {"xs4n0g01.png", LoadFailure::PngBadSignature}, {"xs7n0g01.png", LoadFailure::PngBadSignature},
    {"xcrn0g04.png", LoadFailure::PngBadSignature}, {"xlfn0g04.png", LoadFailure::PngBadSignature},
    {"xhdn0g08.png", LoadFailure::PngBadCrc},       {"xcsn0g01.png", LoadFailure::PngBadCrc},
    {"xc1n0g08.png", LoadFailure::PngBadHeaderField}, {"xc9n2c08.png", LoadFailure::PngBadHeaderField},
    {"xd0n2c08.png", LoadFailure::PngBadHeaderField}, {"xd3n2c08.png", LoadFailure::PngBadHeaderField},
    {"xd9n2c08.png", LoadFailure::PngBadHeaderField}, {"xdtn0g01.png", LoadFailure::PngNoImageData},
};

// Checks the table in both directions: a corrupt file missing from CORRUPT_REASONS stops the test,
// and the final count fails if a listed file is missing from the corpus.
TEST(PngSuite, CorruptFilesAreRefused) {
    SKIP_WITHOUT_CORPUS("pngsuite");
    int seen = 0;
    for (const auto& path : suiteFiles()) {
        const std::string name = path.filename().string();
        if (name[0] != 'x') continue;
        SCOPED_TRACE(name);
        ++seen;
        Decoded d = decode(readBytes(path));
        EXPECT_EQ(d.block, nullptr);
        auto reason = CORRUPT_REASONS.find(name);
        // Has to be an ASSERT: the next check dereferences the iterator, which must not be end().
        ASSERT_NE(reason, CORRUPT_REASONS.end()) << "a corrupt file with no known reason";
        EXPECT_EQ(d.why, reason->second);
    }
    EXPECT_EQ(seen, static_cast<int>(CORRUPT_REASONS.size()));
}

TEST(PngSuite, ValidFilesMatchTheReference) {
    SKIP_WITHOUT_CORPUS("pngsuite");
    for (const auto& path : suiteFiles()) {
        const std::string name = path.filename().string();
        if (name[0] == 'x') continue;
        SCOPED_TRACE(name);
        Bytes file = readBytes(path);
        Reference ref;
        ASSERT_TRUE(referenceDecode(file, &ref));
        Decoded d = decode(file);
        ASSERT_NE(d.block, nullptr) << "refused: " << static_cast<int>(d.why);
        const ImageHeader& h = asImage(d.block)->header;
        // The sizes must agree before the loop, which uses the reference's width and height to
        // index both pictures.
        ASSERT_EQ(uint32_t(h.width), ref.width);
        ASSERT_EQ(uint32_t(h.height), ref.height);
        // Counts every differing pixel but prints only the first three: the increment sits behind
        // the && and so runs only on a difference.
        int mismatches = 0;
        for (uint32_t y = 0; y < ref.height; ++y)
            for (uint32_t x = 0; x < ref.width; ++x)
                if (pixelAt(d.block, x, y) != ref.pixels[y * ref.width + x] && mismatches++ < 3)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << pixelAt(d.block, x, y)
                                  << " != " << ref.pixels[y * ref.width + x];
        EXPECT_EQ(mismatches, 0);
    }
}

// The other two layouts hold the same colours as the reference.
TEST(PngSuite, AllLayoutsAgreeWithTheReference) {
    SKIP_WITHOUT_CORPUS("pngsuite");
    for (const char* name : {"basn6a08.png", "basi3p02.png", "s07i3p02.png", "tbrn2c08.png", "basn0g16.png"}) {
        SCOPED_TRACE(name);
        Bytes file = readBytes(corpusPath("pngsuite") / name);
        Reference ref;
        ASSERT_TRUE(referenceDecode(file, &ref));
        Decoded shortHeader = decode(file, PngLayout::ShortHeader);
        Decoded bare = decode(file, PngLayout::BareBottomUp);
        ASSERT_NE(shortHeader.block, nullptr);
        ASSERT_NE(bare.block, nullptr);
        const uint8_t* h = shortHeader.block.get();
        // The first 16-bit word, low byte first, holds the width above three low bits set to 4:
        // width 32 gives 32 * 8 + 4 = 260, stored as 0x04, 0x01. The height fills the next two
        // bytes, so pixels start at offset 4.
        EXPECT_EQ(h[0] | h[1] << 8, int(ref.width << 3 | 4));
        EXPECT_EQ(h[2] | h[3] << 8, int(ref.height));
        for (uint32_t y = 0; y < ref.height; ++y)
            for (uint32_t x = 0; x < ref.width; ++x) {
                const uint32_t c = ref.pixels[y * ref.width + x];
                // Exchanges red and blue, leaving alpha and green in place: 0x44112233 keeps
                // 0x44002200, gains 0x11 at the bottom and 0x330000 above, and becomes 0x44332211.
                const uint32_t swapped = (c & 0xFF00FF00u) | (c >> 16 & 0xFF) | (c & 0xFF) << 16;
                ASSERT_EQ(wordAt(shortHeader.block, 4 + (y * ref.width + x) * 4), c);
                // No header here, and the rows run upwards: with height 2, picture row 0 starts at
                // byte width * 4 and row 1 at byte 0.
                ASSERT_EQ(wordAt(bare.block, ((ref.height - 1 - y) * ref.width + x) * 4), swapped);
            }
    }
}

// Pictures whose rows are inflated in many batches (wide rows, one filter
// each at random, every colour type at 8 bits, interlaced or not) match the
// reference decoder pixel for pixel.
TEST(PngSuite, WidePicturesMatchTheReference) {
    // The fixed seed makes failures repeatable. All ten cases draw from this one generator, so
    // reordering them or adding a draw changes the pictures of the later ones.
    std::mt19937 random(5);
    for (const uint8_t colourType : {0, 2, 3, 4, 6}) {
        for (const uint8_t interlace : {0, 1}) {
            SCOPED_TRACE("colour type " + std::to_string(colourType) + (interlace ? ", interlaced" : ""));
            // An uninterlaced RGBA row takes 1 + 3001 * 4 = 12005 bytes, and the 37 rows together
            // 444185.
            const uint32_t width = 3001, height = 37;
            const Bytes rows = filteredRows(width, height, colourType, interlace,
                                            [&] { return static_cast<uint8_t>(random() % 7 * 40); },
                                            [&] { return static_cast<uint8_t>(random() % 5); });
            // A full 256 entries, so that no 8-bit index can point past the end of the palette.
            Bytes palette(256 * 3);
            for (uint8_t& b : palette) b = static_cast<uint8_t>(random());
            const Bytes file = colourType == 3
                                   ? png({ihdr(width, height, 8, colourType, interlace), chunk("PLTE", palette), idat(rows), iend()})
                                   : png({ihdr(width, height, 8, colourType, interlace), idat(rows), iend()});
            Reference ref;
            ASSERT_TRUE(referenceDecode(file, &ref));
            Decoded d = decode(file);
            ASSERT_NE(d.block, nullptr) << describeLoadReason(d.reason);
            // Here the increment comes before the comparison, so four differences are printed,
            // while the total still counts them all.
            int mismatches = 0;
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    if (pixelAt(d.block, int(x), int(y)) != ref.pixels[size_t{y} * width + x] && ++mismatches < 5)
                        ADD_FAILURE() << "pixel " << x << ", " << y;
            EXPECT_EQ(mismatches, 0);
        }
    }
}

}  // namespace
