// The one failure channel of the readers: what loadImage's reason says for
// refused files of each format, and how a reason is worded.
#include <string>

#include "image/bmp.h"
#include "image/load_image.h"
#include "image/load_reason.h"
#include "image_test_support.h"
#include "png/png_test_support.h"
#include "test_support.h"

namespace {

class LoadReasonTest : public HeadlessScreenTest {};

// A 1 x 1 8-bit grey PNG with the given chunks between IHDR and IEND.
Bytes greyPng(std::initializer_list<Bytes> middle) {
    Bytes out = png({ihdr(1, 1, 8, 0)});
    for (const Bytes& c : middle) out.insert(out.end(), c.begin(), c.end());
    const Bytes end = iend();
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

TEST_F(LoadReasonTest, RefusedFilesOfEachReaderSayWhy) {
    BmpParts whole;
    whole.pixels = {1, 2, 3, 0};  // one 24-bit pixel and its row padding
    BmpParts sixteen;
    sixteen.bits = 16;
    BmpParts flat;
    flat.width = 0;
    Bytes badCrc = greyPng({idat({0, 7})});
    badCrc[badCrc.size() - 13] ^= 0x80;  // IDAT's CRC, the chunk before IEND
    const Bytes trailing = png({ihdr(1, 1, 8, 0), idat({0, 7}), iend(), chunk("tEXt", {'a', 0})});
    const Bytes twoBytes = greyPng({chunk("IDAT", zlibCompress({0, 7, 7}))});
    const struct {
        const char* name;
        Bytes bytes;
        bool loads;
        std::string reason;
    } cases[] = {
        {"whole.bmp", buildBmp(whole), true, "read whole"},
        {"flat.bmp", buildBmp(flat), false, "the picture's size 0 x 1 is not positive"},
        // A BMP whose pixels are refused still gives its (masked) image.
        {"sixteen.bmp", buildBmp(sixteen), true, "16 bits per pixel are not read"},
        {"empty.bmp", {}, false, "the file is empty"},
        {"whole.png", greyPng({idat({0, 7})}), true, "read whole"},
        {"crc.png", badCrc, false, "chunk IDAT fails its CRC"},
        {"trailing.png", trailing, false, "the last chunk is tEXt, not IEND"},
        {"long.png", twoBytes, false, "the IDAT data inflates to 3 bytes, not the 2 the header implies"},
        {"short.png", Bytes(48, 0x89), false, "48 bytes or fewer: too short for a PNG file"},
        {"a.gif", buildBmp(whole), false, "the name ends in none of bmp, png and jpg"},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadReason why;
        why.failure = LoadFailure::NoMemory;  // overwritten by every load
        ImagePtr image(loadImage(folder.write(c.name, c.bytes).c_str(), &why));
        EXPECT_EQ(image != nullptr, c.loads);
        EXPECT_EQ(describeLoadReason(why), c.reason);
    }
    LoadReason why;
    EXPECT_EQ(loadImage(nullptr, &why), nullptr);
    EXPECT_EQ(describeLoadReason(why), "no file name");
    EXPECT_EQ(ImagePtr(loadImage(folder.file("missing.png").c_str(), &why)), nullptr);
    EXPECT_EQ(describeLoadReason(why), "cannot open the file: No such file or directory");
}

TEST_F(LoadReasonTest, NoScreenIsTheReasonBeforeAnySize) {
    TempFolder folder;
    const std::string path = folder.write("p.bmp", buildBmp(BmpParts{}));
    closeScreen();
    LoadReason why;
    EXPECT_EQ(ImagePtr(loadImage(path.c_str(), &why)), nullptr);
    EXPECT_EQ(why.failure, LoadFailure::NoScreen);
}

TEST(LoadReason, DetailsStayPrintableAndBounded) {
    LoadReason why;
    setLoadReason(&why, LoadFailure::PngBadCrc, "I\x01\xff" "D");
    EXPECT_EQ(describeLoadReason(why), "chunk I\\x01\\xFFD fails its CRC");

    // A detail longer than the room is cut at a whole character.
    const std::string longText(LOAD_DETAIL_BYTES - 2, 'a');
    setLoadReason(&why, LoadFailure::JpegLibraryError, (longText + "\x7f").c_str());
    EXPECT_EQ(describeLoadReason(why), "libjpeg: " + longText);

    setLoadReasonf(&why, LoadFailure::BmpSixteenBit, "%d", 15);
    EXPECT_EQ(describeLoadReason(why), "15 bits per pixel are not read");
    setLoadReason(nullptr, LoadFailure::NoMemory);  // accepted and ignored

    LoadReason stray;
    stray.failure = static_cast<LoadFailure>(250);
    EXPECT_EQ(describeLoadReason(stray), "unknown reason 250");
}

}  // namespace
