// The BMP reader on the third-party BMP suite. Pixels of the files the reader
// reads are checked against stb_image (a test-only reference); run-length
// files (and one stb_image refuses) against its decode of an uncompressed twin.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb/stb_image.h>

#include <map>
#include <set>

#include "image/bmp.h"
#include "image/load_image.h"
#include "image_test_support.h"
#include "test_support.h"

namespace {

enum class Expect {
    Pixels,  // decoded; the reference decodes the same file
    Twin,    // decoded; the reference decodes the named uncompressed twin
    Mask,    // refused after sizing: an image of the header's size, all MASK_COLOUR
    Null,    // the header's size is refused
};

struct GoodFile {
    Expect expect;
    const char* twin = nullptr;
};

// Every file of g/, with what the reader's rules give for it.
const std::map<std::string, GoodFile> GOOD_FILES = {
    {"pal1.bmp", {Expect::Pixels}},       {"pal1bg.bmp", {Expect::Pixels}},
    {"pal1wb.bmp", {Expect::Pixels}},     {"pal4.bmp", {Expect::Pixels}},
    {"pal4gs.bmp", {Expect::Pixels}},     {"pal4rle.bmp", {Expect::Twin, "pal4.bmp"}},
    {"pal8-0.bmp", {Expect::Pixels}},     {"pal8.bmp", {Expect::Pixels}},
    {"pal8gs.bmp", {Expect::Pixels}},     {"pal8nonsquare.bmp", {Expect::Pixels}},
    {"pal8rle.bmp", {Expect::Twin, "pal8.bmp"}},
    {"pal8w124.bmp", {Expect::Pixels}},   {"pal8w125.bmp", {Expect::Pixels}},
    {"pal8w126.bmp", {Expect::Pixels}},   {"rgb24.bmp", {Expect::Pixels}},
    {"rgb24pal.bmp", {Expect::Twin, "rgb24.bmp"}},   {"rgb32.bmp", {Expect::Pixels}},
    {"rgb32bf.bmp", {Expect::Pixels}},    {"rgb32bfdef.bmp", {Expect::Pixels}},
    // 12-byte header: bytes 18-25 hold two 16-bit sizes, planes and depth,
    // which read as 4194431 x 524289 -- too large to create.
    {"pal8os2.bmp", {Expect::Null}},
    {"pal8topdown.bmp", {Expect::Null}},  // negative height
    {"pal8v4.bmp", {Expect::Mask}},       {"pal8v5.bmp", {Expect::Mask}},  // 108/124-byte headers
    {"rgb16.bmp", {Expect::Mask}},        {"rgb16-565.bmp", {Expect::Mask}},
    {"rgb16-565pal.bmp", {Expect::Mask}}, {"rgb16bfdef.bmp", {Expect::Mask}},
};

uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Alpha of pixel (x, y): a plain 32-bit file keeps its fourth byte, every
// other file is opaque.
uint8_t expectedAlpha(const std::vector<uint8_t>& file, int x, int y) {
    const uint32_t bits = uint32_t(file[28]) | uint32_t(file[29]) << 8;
    if (bits != 32 || u32At(file, 30) != 0) return 0xFF;
    const size_t width = u32At(file, 18), height = u32At(file, 22);
    return file[u32At(file, 10) + ((height - 1 - size_t(y)) * width + size_t(x)) * 4 + 3];
}

class BmpCorpusTest : public HeadlessScreenTest {};

TEST_F(BmpCorpusTest, GoodFilesGiveWhatTheRulesSay) {
    SKIP_WITHOUT_CORPUS("bmpsuite/g");
    std::set<std::string> seen;
    for (const auto& entry : std::filesystem::directory_iterator(corpusPath("bmpsuite/g"))) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        auto it = GOOD_FILES.find(name);
        ASSERT_NE(it, GOOD_FILES.end()) << "no expectation for this file";
        seen.insert(name);
        const GoodFile& good = it->second;
        const std::vector<uint8_t> file = readBytes(entry.path());
        ImagePtr image(loadImage(entry.path().c_str()));
        if (good.expect == Expect::Null) {
            EXPECT_EQ(image, nullptr);
            continue;
        }
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(uint32_t(image->header.width), u32At(file, 18));
        EXPECT_EQ(uint32_t(image->header.height), u32At(file, 22));
        if (good.expect == Expect::Mask) {
            EXPECT_TRUE(allMask(image.get()));
            continue;
        }
        const std::filesystem::path reference =
            good.expect == Expect::Twin ? entry.path().parent_path() / good.twin : entry.path();
        int w = 0, h = 0, n = 0;
        stbi_uc* rgba = stbi_load(reference.c_str(), &w, &h, &n, 4);
        ASSERT_NE(rgba, nullptr) << stbi_failure_reason();
        ASSERT_EQ(w, image->header.width);
        ASSERT_EQ(h, image->header.height);
        int wrong = 0;
        for (int y = 0; y < h && wrong < 5; ++y)
            for (int x = 0; x < w && wrong < 5; ++x) {
                const stbi_uc* p = rgba + (size_t(y) * w + x) * 4;
                uint32_t expected = uint32_t(expectedAlpha(file, x, y)) << 24 | uint32_t(p[0]) << 16 |
                                    uint32_t(p[1]) << 8 | p[2];
                if (pixelAt(image.get(), x, y) != expected) {
                    ++wrong;
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << pixelAt(image.get(), x, y)
                                  << " expected " << expected;
                }
            }
        stbi_image_free(rgba);
    }
    EXPECT_EQ(seen.size(), GOOD_FILES.size());
}

// Questionable, bad and foreign files: each either gives null or an image of
// the size in its bytes 18-25, and (under the sanitizers) never reads or
// writes outside a buffer.
TEST_F(BmpCorpusTest, OtherFilesAreReadSafely) {
    SKIP_WITHOUT_CORPUS("bmpsuite");
    int files = 0;
    for (const char* folder : {"bmpsuite/q", "bmpsuite/b", "bmpsuite/x"}) {
        for (const auto& entry : std::filesystem::directory_iterator(corpusPath(folder))) {
            SCOPED_TRACE(entry.path().string());
            ++files;
            const std::vector<uint8_t> file = readBytes(entry.path());
            ImagePtr image(loadBmp(entry.path().c_str()));
            if (image == nullptr) continue;
            EXPECT_EQ(uint32_t(image->header.width), u32At(file, 18));
            EXPECT_EQ(uint32_t(image->header.height), u32At(file, 22));
        }
    }
    EXPECT_GT(files, 0);
}

// Bad files whose faults the reader's checks name.
TEST_F(BmpCorpusTest, BadFilesNameTheirFault) {
    SKIP_WITHOUT_CORPUS("bmpsuite/b");
    const struct {
        const char* file;
        LoadFailure status;
    } cases[] = {
        {"bmpsuite/b/shortfile.bmp", LoadFailure::BmpTruncated},
        {"bmpsuite/b/badbitcount.bmp", LoadFailure::BmpUnsupportedFormat},
        {"bmpsuite/b/badheadersize.bmp", LoadFailure::BmpBadInfoHeaderSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> file = readBytes(corpusPath(c.file));
        ImagePtr image(createImage(int(u32At(file, 18)), int(u32At(file, 22))));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(decodeBmpPixels(file.data(), file.size(), image.get()), c.status);
    }
}

}  // namespace
