// The JPEG reader against the library's own decode with default settings.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first
#include <jpeglib.h>

#include <csetjmp>
#include <functional>

#include "image/jpeg.h"
#include "image/load_image.h"
#include "image_test_support.h"
#include "test_support.h"

namespace {

// Checks the JPEG reader's pixels against a plain libjpeg decode of the same bytes, and its
// refusals against the expected LoadFailure. Pictures come from encodeJpeg or the corpus, go
// through a temporary file into the reader, and are compared in expectSameAsLibrary with what
// referenceDecode returns. libjpeg's fatal error handler must not return, so it jumps back into
// referenceDecode through the buffer kept here beside the error manager. The manager has to stay
// the first member, because the handler casts its address to that of the whole struct.
struct Trap {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

[[noreturn]] void trapError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Trap*>(cinfo->err)->escape, 1); }

// What the library itself gives for the file with every default left alone.
struct Decoded {
    bool ok = false;
    int width = 0, height = 0, components = 0;
    std::vector<uint8_t> samples;
};

// A fatal error gives an empty result with ok false, while a mere warning does not jump and still
// gives the picture. The static state means that two calls must not overlap.
Decoded referenceDecode(const std::vector<uint8_t>& bytes) {
    static Decoded result;  // outside the frame the jump returns into
    result = Decoded{};
    // Static like the result: a local variable changed after setjmp would have no certain value
    // after the jump, and the cleanup there needs this one.
    static jpeg_decompress_struct cinfo;
    static Trap trap;
    // The error manager is set before the decompressor is created, since creating it can already
    // report an error.
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = trapError;
    // By default the library prints its messages to stderr; this keeps the warnings for truncated
    // files out of the test output.
    trap.manager.output_message = [](j_common_ptr) {};
    // The jump target has to be set before the first call that can fail. After a jump the
    // library's memory is released and any rows read so far are dropped.
    if (setjmp(trap.escape) != 0) {
        jpeg_destroy_decompress(&cinfo);
        result = Decoded{};
        return result;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The output size and component count are read only now because jpeg_start_decompress settles
    // them.
    result.width = int(cinfo.output_width);
    result.height = int(cinfo.output_height);
    result.components = cinfo.output_components;
    // Rows are packed without padding: 37 RGB pixels take 111 bytes, so row 2 starts at byte 222.
    const size_t stride = size_t(result.width) * size_t(result.components);
    result.samples.resize(stride * size_t(result.height));
    while (cinfo.output_scanline < cinfo.output_height) {
        // The library advances output_scanline itself, so the target row is worked out from it on
        // each pass.
        JSAMPROW row = result.samples.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // Set last, because finishing reads on to the end of the picture and can still fail.
    result.ok = true;
    return result;
}

// The image equals the reference: red, green, blue (or grey three times), alpha 0xFF.
void expectSameAsLibrary(const Image* image, const Decoded& ref) {
    // These assertions end only this function; the calling test goes on with its next case.
    ASSERT_TRUE(ref.ok);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->header.width, ref.width);
    ASSERT_EQ(image->header.height, ref.height);
    ASSERT_TRUE(ref.components == 3 || ref.components == 1);
    // Both loops stop after five wrong pixels, so a broken picture does not flood the output.
    int wrong = 0;
    for (int y = 0; y < ref.height && wrong < 5; ++y)
        for (int x = 0; x < ref.width && wrong < 5; ++x) {
            // Pixel (2, 1) of a 37-wide RGB picture starts at (37 + 2) * 3 = 117.
            const uint8_t* s = ref.samples.data() + (size_t(y) * size_t(ref.width) + size_t(x)) * size_t(ref.components);
            // A single grey sample serves all three colours: 0x40 is expected as 0xFF404040.
            uint32_t r = s[0], g = ref.components == 3 ? s[1] : s[0], b = ref.components == 3 ? s[2] : s[0];
            uint32_t expected = 0xFF000000u | r << 16 | g << 8 | b;
            if (pixelAt(image, x, y) != expected) {
                ++wrong;
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << pixelAt(image, x, y) << " expected "
                              << expected;
            }
        }
}

// Calls the reader directly, so the name's ending plays no part. An image that does load is
// released here.
LoadFailure failureOfFile(const std::string& path) {
    LoadReason why;
    ImagePtr image(loadJpeg(path.c_str(), &why));
    return why.failure;
}

class JpegTest : public HeadlessScreenTest {};

TEST_F(JpegTest, ColourAndGreyFilesGiveTheLibrarysSamples) {
    TempFolder folder;
    // Sizes such as 37 x 21 and 17 x 9 are not multiples of 8, so the blocks at the right and
    // bottom edges are only partly used. The formulas stay within a byte: the largest values are
    // 36 * 6 = 216, 20 * 12 = 240 and 16 * 15 + 8 = 248.
    const struct {
        const char* name;
        int w, h, components;
        std::function<uint32_t(int, int)> picture;
    } cases[] = {
        {"100 x 50 red and blue halves", 100, 50, 3, [](int x, int) { return x < 48 ? 0xFF0000u : 0x0000FFu; }},
        {"colour gradient", 37, 21, 3, [](int x, int y) { return uint32_t(x * 6) << 16 | uint32_t(y * 12) << 8 | 0x40; }},
        {"grey ramp", 17, 9, 1, [](int x, int y) { return uint32_t(x * 15 + y); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = encodeJpeg(c.w, c.h, c.components, c.picture);
        ImagePtr image(loadImage(folder.write("picture.jpg", bytes).c_str()));
        expectSameAsLibrary(image.get(), referenceDecode(bytes));
    }
    // Far from either half's edge the colours are the pure ones.
    std::vector<uint8_t> halves = encodeJpeg(100, 50, 3, cases[0].picture);
    ImagePtr image(loadJpeg(folder.write("halves.jpg", halves).c_str()));
    ASSERT_NE(image, nullptr);
    // JPEG is lossy, so each of the four bytes, alpha included, may differ by up to 3: 0xFFFE0000
    // is near 0xFFFF0000, 0xFFFB0000 is not.
    auto near = [](uint32_t p, uint32_t q) {
        for (int s = 0; s < 32; s += 8)
            if (std::abs(int(p >> s & 0xFF) - int(q >> s & 0xFF)) > 3) return false;
        return true;
    };
    EXPECT_TRUE(near(pixelAt(image.get(), 8, 25), 0xFFFF0000u)) << std::hex << pixelAt(image.get(), 8, 25);
    EXPECT_TRUE(near(pixelAt(image.get(), 90, 25), 0xFF0000FFu)) << std::hex << pixelAt(image.get(), 90, 25);
}

TEST_F(JpegTest, StreamsTheLibraryRejectsGiveNullAndTheProgramGoesOn) {
    TempFolder folder;
    std::vector<uint8_t> good = encodeJpeg(8, 8, 3, [](int, int) { return 0x808080u; });
    std::vector<uint8_t> noFrame(good.begin(), good.begin() + 2);  // only the start marker
    // A second frame header after the scan: the library meets it only when the
    // rows are read and the picture is finished, so the image exists by then.
    std::vector<uint8_t> twoFrames = good;
    // The search starts after the two-byte start marker and looks for FF C0, the baseline frame
    // header; the bound keeps the two length bytes inside the data.
    for (size_t i = 2; i + 4 < good.size(); ++i)
        if (good[i] == 0xFF && good[i + 1] == 0xC0) {
            // The length is stored high byte first and counts itself but not the marker. With
            // three components it is 17, so 19 bytes are copied.
            const size_t length = size_t(good[i + 2]) << 8 | good[i + 3];
            // The copy goes in front of the last two bytes, the end marker.
            twoFrames.insert(twoFrames.end() - 2, good.begin() + long(i), good.begin() + long(i + 2 + length));
            break;
        }
    // Had no frame header been found, twoFrames would equal the good file and its case would prove
    // nothing.
    ASSERT_GT(twoFrames.size(), good.size());
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"junk", std::vector<uint8_t>(300, 0x5A)},
        {"empty", {}},
        {"start marker only", noFrame},
        {"a BMP", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0}},
        {"second frame header after the scan", twoFrames},
    };
    // The second round loads each bad file again after all the others have failed, so state left
    // behind by a failure would show.
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::string path = folder.write("bad.jpg", c.bytes);
            // Wrapped in ImagePtr so that an image returned by mistake is still released.
            EXPECT_EQ(ImagePtr(loadImage(path.c_str())), nullptr);
            EXPECT_EQ(failureOfFile(path), LoadFailure::JpegLibraryError);
        }
    EXPECT_EQ(ImagePtr(loadJpeg(folder.file("missing.jpg").c_str())), nullptr);
    EXPECT_EQ(failureOfFile(folder.file("missing.jpg")), LoadFailure::CannotOpen);
    // The library's own words name the fault.
    LoadReason why;
    const std::vector<uint8_t> pngStart = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
    EXPECT_EQ(ImagePtr(loadImage(folder.write("png.jpg", pngStart).c_str(), &why)), nullptr);
    EXPECT_EQ(describeLoadReason(why), "libjpeg: Not a JPEG file: starts with 0x89 0x50");
    // And a good file still loads afterwards, with no reason.
    EXPECT_NE(ImagePtr(loadJpeg(folder.write("good.jpg", good).c_str(), &why)), nullptr);
    // The reason still held the PNG file's failure before this load, so None shows that success
    // clears it.
    EXPECT_EQ(why.failure, LoadFailure::None);
    EXPECT_NE(ImagePtr(loadJpeg(folder.write("good.jpg", good).c_str())), nullptr);
}

TEST_F(JpegTest, NoScreenMeansNoImage) {
    TempFolder folder;
    std::string path = folder.write("p.jpg", encodeJpeg(4, 4, 3, [](int, int) { return 0u; }));
    // The file is sound and already written, which leaves the closed screen as the only cause of
    // failure.
    closeScreen();
    EXPECT_EQ(failureOfFile(path), LoadFailure::NoScreen);
}

// The expected outcome of a corpus file. Colour and Grey must load from 3 and 1 components,
// Rejected fails inside the library, and OtherComponents is refused for its component count.
enum class Kind { Colour, Grey, Rejected, OtherComponents };

TEST_F(JpegTest, CorpusFilesMatchTheLibraryOrGiveNull) {
    SKIP_WITHOUT_CORPUS("jpeg");
    const struct {
        const char* file;
        Kind kind;
    } cases[] = {
        {"libjpeg-turbo/testorig.jpg", Kind::Colour},
        {"libjpeg-turbo/testimgari.jpg", Kind::Colour},
        {"libjpeg-turbo/monkey12.jpg", Kind::Rejected},
        {"go/video-001.jpeg", Kind::Colour},
        {"go/video-001.progressive.jpeg", Kind::Colour},
        {"go/video-001.progressive.truncated.jpeg", Kind::Colour},
        {"go/video-001.rgb.jpeg", Kind::Colour},
        {"go/video-001.cmyk.jpeg", Kind::OtherComponents},
        {"go/video-005.gray.jpeg", Kind::Grey},
        {"wuffs/peacock.default.truncated.jpeg", Kind::Colour},
        {"wuffs/peacock.progressive.truncated.jpeg", Kind::Colour},
        {"wuffs/peacock.s-very-weird.jpeg", Kind::Colour},
        {"wuffs/hippopotamus.jpeg", Kind::Colour},
        {"wuffs/hippopotamus-bad-comment-length.jpeg", Kind::Colour},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::filesystem::path path = corpusPath("jpeg") / c.file;
        const std::vector<uint8_t> bytes = readBytes(path);
        // An empty read would otherwise look like a file the library rejects.
        ASSERT_FALSE(bytes.empty());
        // Through loadImage, under a name it sends to the JPEG reader.
        LoadReason why;
        // Most corpus names end in .jpeg, which loadImage does not accept, hence the copy under a
        // .jpg name.
        ImagePtr image(loadImage(folder.write("copy.jpg", bytes).c_str(), &why));
        switch (c.kind) {
            case Kind::Colour:
            case Kind::Grey: {
                // The library's warnings (the truncated files) still give the picture.
                EXPECT_EQ(why.failure, LoadFailure::None) << describeLoadReason(why);
                Decoded ref = referenceDecode(bytes);
                // Checks the table itself: the file must have the number of components its kind
                // claims.
                EXPECT_EQ(ref.components, c.kind == Kind::Grey ? 1 : 3);
                expectSameAsLibrary(image.get(), ref);
                break;
            }
            case Kind::Rejected:
                EXPECT_EQ(image, nullptr);
                // The second load takes the original path and goes straight to the reader.
                EXPECT_EQ(failureOfFile(path.string()), LoadFailure::JpegLibraryError);
                break;
            case Kind::OtherComponents:
                EXPECT_EQ(image, nullptr);
                EXPECT_EQ(failureOfFile(path.string()), LoadFailure::JpegUnsupportedComponents);
                break;
        }
    }
    // The reader itself takes any name.
    EXPECT_NE(ImagePtr(loadJpeg(corpusPath("jpeg/wuffs/hippopotamus.jpeg").c_str())), nullptr);
}

}  // namespace
