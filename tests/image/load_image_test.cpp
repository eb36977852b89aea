// loadImage chooses the reader by the last three characters of the name.
#include "image/load_image.h"
#include "image_test_support.h"
#include "test_support.h"

namespace {

// Writes the same few BMP, JPEG and PNG bytes under different names and checks whether loadImage
// gives an image. As the contents stay fixed, a changed result can come only from the name. The
// fixture supplies the screen the readers need.
class LoadImageTest : public HeadlessScreenTest {};

TEST_F(LoadImageTest, TheNameEndingChoosesTheReader) {
    BmpParts parts;
    parts.width = 3;
    parts.height = 2;
    parts.pixels.assign(16, 0);
    const std::vector<uint8_t> bmp = buildBmp(parts);
    const std::vector<uint8_t> jpg = encodeJpeg(2, 1, 1, [](int x, int) { return x == 0 ? 10u : 200u; });
    // No dot is needed, so xbmp and even bmp load, while bm is too short to match. Letter case is
    // ignored, and photo.jpeg fails because its last three characters are peg.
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
        // Comparing the pointers tells which bytes were written; the two pictures differ in size,
        // so a mix-up would show.
        if (image != nullptr && c.bytes == &bmp) {
            EXPECT_EQ(image->header.width, 3);
            EXPECT_EQ(image->header.height, 2);
        }
        if (image != nullptr && c.bytes == &jpg) {
            EXPECT_EQ(image->header.width, 2);
            EXPECT_EQ(image->header.height, 1);
        }
    }
    // A null name is refused with a null image.
    EXPECT_EQ(loadImage(nullptr), nullptr);
}

TEST_F(LoadImageTest, PngNamesGoToThePngReader) {
    SKIP_WITHOUT_CORPUS("pngsuite");
    TempFolder folder;
    // The capital ending also covers letter case for PNG.
    std::string copy = folder.write("Sprite.PNG", readBytes(corpusPath("pngsuite/basn2c08.png")));
    ImagePtr image(loadImage(copy.c_str()));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->header.width, 32);
    EXPECT_EQ(image->header.height, 32);
}

}  // namespace
