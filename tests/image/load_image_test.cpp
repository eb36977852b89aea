// loadImage chooses the reader by the last three characters of the name.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first
#include <jpeglib.h>

#include "image/load_image.h"
#include "image_test_support.h"
#include "test_support.h"

namespace {

class LoadImageTest : public HeadlessScreenTest {};

// A 2 x 1 grey JPEG, made by the library.
std::vector<uint8_t> tinyJpeg() {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = 2;
    cinfo.image_height = 1;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    uint8_t row[2] = {10, 200};
    JSAMPROW r = row;
    jpeg_write_scanlines(&cinfo, &r, 1);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + size);
    free(out);
    return bytes;
}

TEST_F(LoadImageTest, TheNameEndingChoosesTheReader) {
    BmpParts parts;
    parts.width = 3;
    parts.height = 2;
    parts.pixels.assign(16, 0);
    const std::vector<uint8_t> bmp = buildBmp(parts);
    const std::vector<uint8_t> jpg = tinyJpeg();
    const struct {
        const char* name;
        const std::vector<uint8_t>* bytes;
        bool loads;
    } cases[] = {
        {"tank.bmp", &bmp, true},  {"tank.BMP", &bmp, true},    {"tank.Bmp", &bmp, true},
        {"xbmp", &bmp, true},      {"bmp", &bmp, true},         {"bm", &bmp, false},
        {"tank.bmp.txt", &bmp, false}, {"tank.png", &bmp, false},  // the PNG reader refuses BMP bytes
        {"photo.jpg", &jpg, true}, {"photo.JPG", &jpg, true},   {"xjPg", &jpg, true},
        {"photo.jpeg", &jpg, false}, {"jpg", &jpg, true},       {"jp", &jpg, false},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr image(loadImage(folder.write(c.name, *c.bytes).c_str()));
        EXPECT_EQ(image != nullptr, c.loads);
        if (image != nullptr && c.bytes == &bmp) {
            EXPECT_EQ(image->header.width, 3);
            EXPECT_EQ(image->header.height, 2);
        }
        if (image != nullptr && c.bytes == &jpg) {
            EXPECT_EQ(image->header.width, 2);
            EXPECT_EQ(image->header.height, 1);
        }
    }
    EXPECT_EQ(loadImage(nullptr), nullptr);
}

TEST_F(LoadImageTest, PngNamesGoToThePngReader) {
    SKIP_WITHOUT_CORPUS("pngsuite");
    TempFolder folder;
    std::string copy = folder.write("Sprite.PNG", fileBytes(corpusPath("pngsuite/basn2c08.png")));
    ImagePtr image(loadImage(copy.c_str()));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->header.width, 32);
    EXPECT_EQ(image->header.height, 32);
}

}  // namespace
