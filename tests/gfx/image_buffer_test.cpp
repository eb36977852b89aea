/*
 * Checks the memory layout of images and when creation is refused. An image is one block: a
 * 32-byte header, then rows whose byte length is rounded up to a multiple of 16, so a row can end
 * in spare slots. The tests read the header and raw slots directly, with ImagePtr owning most of
 * the images. Creation needs an open screen, which the fixture supplies and the last test opens
 * and closes by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "gfx_test_support.h"
#include "test_support.h"

namespace {

using ImageBufferTest = HeadlessScreenTest;

TEST_F(ImageBufferTest, NewImageHasTheHeaderAndEverySlotFilled) {
    struct Case {
        int width, height;
        int32_t pitch;
        size_t blockBytes;
    };
    // Pitch is width * 4 rounded up to 16: 5 pixels take 20 bytes and get 32, 10 take 40 and get
    // 48. The block is 32 + height * pitch, so 48 x 48 gives 32 + 48 * 192 = 9248.
    for (Case c : {Case{48, 48, 192, 9248}, Case{5, 1, 32, 64}, Case{10, 3, 48, 176},
                   Case{4, 2, 16, 64}, Case{1, 1, 16, 48}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        ImagePtr img(createImage(c.width, c.height));
        ASSERT_NE(img.get(), nullptr);
        const ImageHeader& h = img.get()->header;
        EXPECT_EQ(h.type, 7);
        EXPECT_EQ(h.bpp, 4);
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
        EXPECT_EQ(h.pitch, c.pitch);
        EXPECT_EQ(32 + static_cast<size_t>(h.height) * h.pitch, c.blockBytes);
        // Every 32-bit slot after the header, spare ones at row ends included.
        const auto* bytes = reinterpret_cast<const uint8_t*>(img.get());
        for (size_t off = 32; off < c.blockBytes; off += 4) {
            uint32_t v;
            // Copying the four bytes reads the slot without treating the byte pointer as a pointer
            // to another type.
            std::memcpy(&v, bytes + off, 4);
            ASSERT_EQ(v, MASK_COLOUR) << "slot at byte " << off;
        }
    }
}

TEST_F(ImageBufferTest, FillColourReplacesTheMask) {
    ImagePtr img(createImage(3, 2, 0x12345678u));
    ASSERT_NE(img.get(), nullptr);
    // Three pixels take 12 bytes of a 16-byte pitch, so two rows hold 8 slots. Running on from row
    // 0 reaches row 1 and both spare slots, as rows follow each other directly.
    for (int slot = 0; slot < 2 * 16 / 4; ++slot)
        EXPECT_EQ(reinterpret_cast<const uint32_t*>(imageRow(img.get(), 0))[slot], 0x12345678u);
}

TEST_F(ImageBufferTest, ImageForOverwriteHasTheSameLayoutAndMaskedRowEnds) {
    // 5 pixels a row: pitch 32, three spare slots per row that get the mask.
    ImagePtr img(createImageForOverwrite(5, 3));
    ASSERT_NE(img.get(), nullptr);
    const ImageHeader& h = img.get()->header;
    EXPECT_EQ(h.type, 7);
    EXPECT_EQ(h.bpp, 4);
    EXPECT_EQ(h.width, 5);
    EXPECT_EQ(h.height, 3);
    EXPECT_EQ(h.pitch, 32);
    for (int y = 0; y < 3; ++y)
        for (int x = 5; x < 8; ++x) EXPECT_EQ(imagePixels(img.get(), y)[x], MASK_COLOUR) << x << ", " << y;
    // The last size overflows 32-bit arithmetic in both pitch and block size, yet must still come
    // back as null.
    for (auto [w, hgt] : {std::pair{0, 3}, std::pair{3, -1}, std::pair{0x7FFFFFFF, 0x7FFFFFFF}})
        EXPECT_EQ(createImageForOverwrite(w, hgt), nullptr) << w << " x " << hgt;
}

TEST_F(ImageBufferTest, PixelAddressFollowsThePitch) {
    // Pixel (3, 2) of a 10-pixel-wide image made here: 32 + 2 * 48 + 3 * 4.
    ImagePtr img(createImage(10, 4));
    ASSERT_NE(img.get(), nullptr);
    // Offsets count from the start of the block, header included, hence the 32 in the sum.
    const auto* base = reinterpret_cast<const uint8_t*>(img.get());
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&imagePixels(img.get(), 2)[3]) - base, 140);
}

TEST_F(ImageBufferTest, RefusedSizesGiveNull) {
    struct Case {
        int width, height;
    };
    // 1 << 30 pixels need a pitch of 2^32 bytes; 1 << 20 by 1 << 12 has a pitch that fits an int
    // but a block of 16 GiB.
    for (Case c : {Case{0, 10}, Case{10, 0}, Case{-3, 4}, Case{4, -3}, Case{0, 0},
                   // Blocks past the image size limit, and pitches past int.
                   Case{1 << 30, 1}, Case{1 << 20, 1 << 12}, Case{0x7FFFFFFF, 0x7FFFFFFF}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Image* img = createImage(c.width, c.height);
        EXPECT_EQ(img, nullptr);
        // Does nothing for the expected null, and frees the image if a size was accepted after
        // all.
        destroyImage(img);
    }
}

// Uses no fixture because it has to start with the screen closed; closing first removes the effect
// of whatever ran before.
TEST(ImageBufferWithoutScreen, CreateImageNeedsAnOpenScreen) {
    closeScreen();
    ASSERT_FALSE(screenIsOpen());
    EXPECT_EQ(createImage(48, 48), nullptr);
    EXPECT_EQ(createImageForOverwrite(48, 48), nullptr);
    useHeadlessScreen();
    ASSERT_TRUE(openScreen(640, 480, 32, true));
    Image* img = createImage(48, 48);
    EXPECT_NE(img, nullptr);
    destroyImage(img);
    closeScreen();
    EXPECT_EQ(createImage(48, 48), nullptr);
    destroyImage(nullptr);  // accepted and ignored
}

}  // namespace
