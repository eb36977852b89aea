// The chunk walk and the header, palette, transparency and image-data checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "png_test_support.h"
#include "test_support.h"

namespace {

// 2 x 2 RGB, 8 bits, unfiltered: red, green / blue, white.
const Bytes RGB_ROWS = {0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255};

// The smallest good file here, with IHDR, IDAT and IEND as chunks 0, 1 and 2. Many refusal cases
// spoil one spot of it, so the chunk indexes they use depend on this order.
Bytes validRgb() { return png({ihdr(2, 2, 8, 2), idat(RGB_ROWS), iend()}); }

// Offset of the first byte of the chunk with the given index (0 = IHDR).
size_t chunkOffset(const Bytes& file, int index) {
    // The walk starts behind the 8-byte signature. It tests no bounds, so the file must be well
    // formed up to the chunk asked for; an index equal to the number of chunks gives the end of
    // the file.
    size_t pos = 8;
    for (int i = 0; i < index; ++i) {
        // Lengths are stored high byte first. The first byte is widened to uint32_t because
        // shifting an int by 24 could reach the sign bit.
        uint32_t length = uint32_t{file[pos]} << 24 | file[pos + 1] << 16 | file[pos + 2] << 8 | file[pos + 3];
        // A chunk has 12 bytes besides its data: length, type and CRC, 4 each. IHDR holds 13
        // bytes, so chunk 1 starts at 8 + 12 + 13 = 33.
        pos += 12 + length;
    }
    return pos;
}

// The file comes from a function, so it is built only when the test reaches its case, and a case
// can take several steps to spoil it.
struct RefusalCase {
    const char* name;
    std::function<Bytes()> build;
    LoadFailure why;
};

// Changes a single bit in a copy. CRC-32 detects every one-bit change, so a flip inside a chunk's
// type, data or CRC must give PngBadCrc.
Bytes flipped(Bytes file, size_t offset) {
    file[offset] ^= 0x01;
    return file;
}

// Offsets within a chunk: its type starts at +4 and its data at +8, and the byte before the next
// chunk is the last of its CRC. The IEND in "two chunks" carries 20 bytes for the sake of the size
// test: without them the file would have 8 + 25 + 12 = 45 bytes, fewer than the 48 already refused
// as too small. The palette of 771 bytes is 257 entries of 3.
const RefusalCase REFUSALS[] = {
    {"empty", [] { return Bytes{}; }, LoadFailure::PngTooSmall},
    // The size test comes before the signature test.
    {"48 bytes", [] { return Bytes(48, 0x55); }, LoadFailure::PngTooSmall},
    {"signature byte 0", [] { return flipped(validRgb(), 0); }, LoadFailure::PngBadSignature},
    {"signature byte 7", [] { return flipped(validRgb(), 7); }, LoadFailure::PngBadSignature},
    {"IHDR type byte", [] { return flipped(validRgb(), chunkOffset(validRgb(), 0) + 4); }, LoadFailure::PngBadCrc},
    {"IHDR data byte", [] { return flipped(validRgb(), chunkOffset(validRgb(), 0) + 9); }, LoadFailure::PngBadCrc},
    {"IDAT CRC byte", [] { return flipped(validRgb(), chunkOffset(validRgb(), 2) - 1); }, LoadFailure::PngBadCrc},
    {"text chunk data byte",
     [] {
         Bytes file = png({ihdr(2, 2, 8, 2), chunk("tEXt", {'a', 0, 'b'}), idat(RGB_ROWS), iend()});
         // Offset 9 is the second data byte of the text chunk. The CRC is tested even for a chunk
         // whose content the decoder has no use for.
         return flipped(file, chunkOffset(file, 1) + 9);
     },
     LoadFailure::PngBadCrc},
    {"length past the end",
     [] {
         Bytes file = validRgb();
         // Byte 3 is the low byte of the IDAT length. The stated end moves 100 bytes on, while
         // only the 12 bytes of IEND follow the real one.
         file[chunkOffset(file, 1) + 3] += 100;
         return file;
     },
     LoadFailure::PngChunkTruncated},
    {"length 0xFFFFFFFF",
     [] {
         Bytes file = validRgb();
         // Adding the 12 bytes around the data to this length in 32 bits would wrap to 11 and seem
         // to fit, so the bounds test has to withstand the largest length.
         std::memset(&file[chunkOffset(file, 1)], 0xFF, 4);
         return file;
     },
     LoadFailure::PngChunkTruncated},
    {"one byte after IEND",
     [] {
         Bytes file = validRgb();
         // The walk does not stop at IEND: it takes the extra byte for the start of another chunk,
         // whose header is then incomplete.
         file.push_back(0);
         return file;
     },
     LoadFailure::PngChunkHeaderTruncated},
    {"chunk after IEND", [] { return png({ihdr(2, 2, 8, 2), idat(RGB_ROWS), iend(), chunk("tEXt", {'a', 0})}); },
     LoadFailure::PngLastNotIend},
    {"two chunks", [] { return png({ihdr(2, 2, 8, 2), chunk("IEND", Bytes(20, 0))}); }, LoadFailure::PngTooFewChunks},
    {"IHDR not first", [] { return png({chunk("tEXt", {'a', 0}), ihdr(2, 2, 8, 2), idat(RGB_ROWS), iend()}); },
     LoadFailure::PngFirstNotIhdr},
    {"IHDR of 12 bytes",
     [] { return png({chunk("IHDR", {0, 0, 0, 2, 0, 0, 0, 2, 8, 2, 0, 0}), idat(RGB_ROWS), iend()}); },
     LoadFailure::PngBadIhdrLength},
    {"IHDR of 14 bytes",
     [] { return png({chunk("IHDR", {0, 0, 0, 2, 0, 0, 0, 2, 8, 2, 0, 0, 0, 0}), idat(RGB_ROWS), iend()}); },
     LoadFailure::PngBadIhdrLength},
    {"palette at depth 16", [] { return png({ihdr(2, 2, 16, 3), idat(RGB_ROWS), iend()}); }, LoadFailure::PngBadHeaderField},
    {"RGB at depth 4", [] { return png({ihdr(2, 2, 4, 2), idat(RGB_ROWS), iend()}); }, LoadFailure::PngBadHeaderField},
    {"colour type 5", [] { return png({ihdr(2, 2, 8, 5), idat(RGB_ROWS), iend()}); }, LoadFailure::PngBadHeaderField},
    {"interlace 2", [] { return png({ihdr(2, 2, 8, 2, 2), idat(RGB_ROWS), iend()}); }, LoadFailure::PngBadHeaderField},
    {"width 0", [] { return png({ihdr(0, 2, 8, 2), idat(RGB_ROWS), iend()}); }, LoadFailure::PngBadHeaderField},
    {"height 0", [] { return png({ihdr(2, 0, 8, 2), idat(RGB_ROWS), iend()}); }, LoadFailure::PngBadHeaderField},
    {"compression 1",
     [] { return png({chunk("IHDR", {0, 0, 0, 2, 0, 0, 0, 2, 8, 2, 1, 0, 0}), idat(RGB_ROWS), iend()}); },
     LoadFailure::PngBadHeaderField},
    {"filter method 1",
     [] { return png({chunk("IHDR", {0, 0, 0, 2, 0, 0, 0, 2, 8, 2, 0, 1, 0}), idat(RGB_ROWS), iend()}); },
     LoadFailure::PngBadHeaderField},
    {"no IDAT", [] { return png({ihdr(2, 2, 8, 2), chunk("tEXt", {'a', 0}), iend()}); }, LoadFailure::PngNoImageData},
    {"only empty IDATs", [] { return png({ihdr(2, 2, 8, 2), chunk("IDAT", {}), chunk("IDAT", {}), iend()}); },
     LoadFailure::PngNoImageData},
    {"palette missing", [] { return png({ihdr(2, 2, 8, 3), idat({0, 0, 0, 0, 0, 0}), iend()}); },
     LoadFailure::PngMissingPalette},
    {"palette of 257 entries",
     [] { return png({ihdr(2, 2, 8, 3), chunk("PLTE", Bytes(771, 9)), idat({0, 0, 0, 0, 0, 0}), iend()}); },
     LoadFailure::PngPaletteTooLarge},
    {"grey tRNS of 3 bytes", [] { return png({ihdr(2, 2, 8, 0), chunk("tRNS", {0, 0, 0}), idat(Bytes(6, 0)), iend()}); },
     LoadFailure::PngBadTransparency},
    {"RGB tRNS of 2 bytes", [] { return png({ihdr(2, 2, 8, 2), chunk("tRNS", {0, 0}), idat(RGB_ROWS), iend()}); },
     LoadFailure::PngBadTransparency},
    {"tRNS in RGBA", [] { return png({ihdr(1, 1, 8, 6), chunk("tRNS", {0, 0}), idat(Bytes(5, 0)), iend()}); },
     LoadFailure::PngBadTransparency},
    {"tRNS in grey with alpha",
     [] { return png({ihdr(1, 1, 8, 4), chunk("tRNS", {0, 0}), idat(Bytes(3, 0)), iend()}); },
     LoadFailure::PngBadTransparency},
    {"palette tRNS of 257 bytes",
     [] {
         // The palette has two entries, but the case goes one past 256, the most that 8-bit
         // indexes can address.
         return png({ihdr(2, 2, 8, 3), chunk("PLTE", Bytes(6, 0)), chunk("tRNS", Bytes(257, 0)),
                     idat({0, 0, 0, 0, 0, 0}), iend()});
     },
     LoadFailure::PngBadTransparency},
    {"inflates one byte short",
     [] { return png({ihdr(2, 2, 8, 2), idat(Bytes(RGB_ROWS.begin(), RGB_ROWS.end() - 1)), iend()}); },
     LoadFailure::PngInflateSizeMismatch},
    {"inflates one byte long",
     [] {
         // Two rows of one filter byte and 2 x 3 colour bytes make 14 bytes; this stream inflates
         // to 15. Both a missing and a surplus byte are refused.
         Bytes rows = RGB_ROWS;
         rows.push_back(0);
         return png({ihdr(2, 2, 8, 2), idat(rows), iend()});
     },
     LoadFailure::PngInflateSizeMismatch},
    {"broken Adler-32",
     [] {
         Bytes stream = zlibCompress(RGB_ROWS);
         // A zlib stream ends with its Adler-32. The byte is changed before chunk() wraps the
         // stream, so the chunk's CRC matches and the fault shows only on inflating.
         stream.back() ^= 1;
         return png({ihdr(2, 2, 8, 2), chunk("IDAT", stream), iend()});
     },
     LoadFailure::PngInflateFailed},
    {"not a zlib stream", [] { return png({ihdr(2, 2, 8, 2), chunk("IDAT", Bytes(14, 0xAB)), iend()}); },
     LoadFailure::PngInflateFailed},
    // 65535 x 65535 at 8 bytes a pixel: the filtered data alone is 32 GiB.
    {"data size beyond 32 bits", [] { return png({ihdr(65535, 65535, 16, 6), idat(RGB_ROWS), iend()}); },
     LoadFailure::PngSizeTooLarge},
    {"row size beyond 32 bits", [] { return png({ihdr(0xFFFFFFFF, 1, 16, 6), idat(RGB_ROWS), iend()}); },
     LoadFailure::PngSizeTooLarge},
    // 900 MB of rows claimed by a 14-byte stream: refused without allocating.
    {"huge image, tiny stream", [] { return png({ihdr(30000, 30000, 8, 0), idat(RGB_ROWS), iend()}); },
     LoadFailure::PngInflateSizeMismatch},
    {"filter type 5 in the last row",
     [] {
         Bytes rows = RGB_ROWS;
         // Each row takes 7 bytes, so byte 7 is the filter type of the second row. PNG defines
         // types 0 to 4. The sizes still agree, so the stream inflates and only the filter is at
         // fault.
         rows[7] = 5;
         return png({ihdr(2, 2, 8, 2), idat(rows), iend()});
     },
     LoadFailure::PngBadFilterType},
};

TEST(PngChunks, RefusedFilesGiveNullWithTheirReason) {
    for (const RefusalCase& c : REFUSALS) {
        SCOPED_TRACE(c.name);
        Bytes file = c.build();
        Decoded d = decode(file);
        EXPECT_EQ(d.block, nullptr);
        EXPECT_EQ(d.why, c.why);
        // The same bytes once more without asking for a reason, which callers may leave out.
        EXPECT_EQ(decodePng(file.data(), file.size(), PngLayout::FullHeader), nullptr);
    }
}

TEST(PngChunks, NullBufferGivesNull) {
    // The length is not 0, so the null pointer itself has to be noticed.
    EXPECT_EQ(decodePng(nullptr, 100, PngLayout::FullHeader), nullptr);
}

TEST(PngChunks, ValidFileDecodes) {
    Decoded d = decode(validRgb());
    ASSERT_NE(d.block, nullptr);
    EXPECT_EQ(d.why, LoadFailure::None);
    // Pixels read as 0xAARRGGBB, with alpha 0xFF added as the file has none. Four different
    // colours show swapped channels as well as mirrored rows or columns.
    EXPECT_EQ(pixelAt(d.block, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(pixelAt(d.block, 1, 0), 0xFF00FF00u);
    EXPECT_EQ(pixelAt(d.block, 0, 1), 0xFF0000FFu);
    EXPECT_EQ(pixelAt(d.block, 1, 1), 0xFFFFFFFFu);
}

// Files the walk accepts although they look odd.
TEST(PngChunks, LenientAboutContent) {
    const Bytes accepted[] = {
        // Unknown chunk, even one marked critical, with a correct CRC.
        png({ihdr(2, 2, 8, 2), chunk("ABCD", {1, 2, 3}), idat(RGB_ROWS), iend()}),
        // A palette in a truecolour image is ignored.
        png({ihdr(2, 2, 8, 2), chunk("PLTE", {1, 2, 3, 4}), idat(RGB_ROWS), iend()}),
        // An IEND that is not last is skipped; its length is not tested.
        png({ihdr(2, 2, 8, 2), chunk("IEND", {7}), idat(RGB_ROWS), iend()}),
        // IDAT after an inner IEND is still taken.
        png({ihdr(2, 2, 8, 2), iend(), idat(RGB_ROWS), iend()}),
        // Empty IDATs around the real one.
        png({ihdr(2, 2, 8, 2), chunk("IDAT", {}), idat(RGB_ROWS), chunk("IDAT", {}), iend()}),
    };
    for (const Bytes& file : accepted) {
        Decoded d = decode(file);
        ASSERT_NE(d.block, nullptr) << static_cast<int>(d.why);
        // The last pixel of the last row is white in each file, so it comes out right only if the
        // odd chunk did not disturb the image data.
        EXPECT_EQ(pixelAt(d.block, 1, 1), 0xFFFFFFFFu);
    }
}

TEST(PngChunks, IdatChunksAreJoinedInFileOrder) {
    Bytes stream = zlibCompress(RGB_ROWS);
    // The cut falls just behind the 2-byte zlib header and 3 bytes of compressed data, so neither
    // part can be inflated alone. The text chunk between them must not get into the stream.
    Bytes first(stream.begin(), stream.begin() + 5), second(stream.begin() + 5, stream.end());
    Decoded d = decode(png({ihdr(2, 2, 8, 2), chunk("IDAT", first), chunk("tEXt", {'k', 0, 'v'}),
                            chunk("IDAT", second), iend()}));
    ASSERT_NE(d.block, nullptr);
    EXPECT_EQ(pixelAt(d.block, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(pixelAt(d.block, 1, 1), 0xFFFFFFFFu);
}

TEST(PngChunks, PaletteOf770BytesHas256Entries) {
    // 770 / 3 is 256 with 2 bytes left over. The limit counts whole entries, so this passes while
    // 771 bytes, 257 entries, are refused.
    Bytes plte(770, 0);
    // Entry 255 starts at byte 255 * 3 = 765 and is the last whole one.
    plte[765] = 0x11, plte[766] = 0x22, plte[767] = 0x33;  // entry 255
    PngDecoder decoder;
    // The single row is filter type 0 and then index 255, which picks that last entry.
    Bytes file = png({ihdr(1, 1, 8, 3), chunk("PLTE", plte), idat({0, 255}), iend()});
    // The steps are called one by one, in the order init, parse, convert, because the test looks
    // at the decoder's own fields between them.
    ASSERT_TRUE(initDecoder(&decoder, file.data(), file.size()));
    ASSERT_TRUE(parsePng(&decoder));
    EXPECT_EQ(decoder.paletteCount, 256u);
    Block block(static_cast<uint8_t*>(convertToImage(&decoder, PngLayout::FullHeader)));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(pixelAt(block, 0, 0), 0xFF112233u);
    // The data was unfiltered in place: converting it again is refused.
    EXPECT_EQ(convertToImage(&decoder, PngLayout::FullHeader), nullptr);
    EXPECT_EQ(decoder.reason.failure, LoadFailure::PngNotDecoded);
}

TEST(PngChunks, TheWalkKeepsTheFirstOfEachChunkInPlace) {
    Bytes stream = zlibCompress(RGB_ROWS);
    Bytes first(stream.begin(), stream.begin() + 5), second(stream.begin() + 5, stream.end());
    // PLTE and tRNS each come twice, and behind the first IDAT, which the walk allows. The second
    // ones differ from the first, so taking the wrong one shows below.
    Bytes file = png({ihdr(2, 2, 8, 2), chunk("IDAT", first), chunk("PLTE", {1, 2, 3}), chunk("tRNS", {0, 1, 0, 2, 0, 3}),
                      chunk("PLTE", {4, 5, 6}), chunk("tRNS", {}), chunk("IDAT", second), chunk("tEXt", {'a', 0}), iend()});
    PngDecoder decoder;
    ASSERT_TRUE(initDecoder(&decoder, file.data(), file.size()));
    ASSERT_TRUE(parsePng(&decoder));
    EXPECT_EQ(decoder.chunkCount, 9u);
    // The walk has gone through the file to its last byte.
    EXPECT_EQ(decoder.readPos, file.size());
    // Chunk data is never copied: the kept chunks point into the file.
    EXPECT_EQ(decoder.firstChunk.data, file.data() + chunkOffset(file, 0) + 8);
    EXPECT_EQ(decoder.plte.data, file.data() + chunkOffset(file, 2) + 8);
    EXPECT_EQ(decoder.trns.data, file.data() + chunkOffset(file, 3) + 8);
    EXPECT_EQ(decoder.firstIdat, chunkOffset(file, 1));
    // The IDAT range runs from the length field of the first IDAT to the chunk behind the last
    // one, here the text chunk, index 7. It therefore also spans the palette and transparency
    // chunks between.
    EXPECT_EQ(decoder.idatEnd, chunkOffset(file, 7));
    // Only payload counts: the 5 bytes of the first part and the rest in the second, without the
    // chunks' own 12 bytes.
    EXPECT_EQ(decoder.idatBytes, stream.size());
    // An RGB tRNS holds three 16-bit values, high byte first: 0, 1 is red 1.
    EXPECT_EQ(decoder.redKey, 1);  // the first tRNS
    // The IDAT payloads come back in file order, the chunks between skipped.
    uint32_t offset = decoder.firstIdat;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(nextIdatPayload(&decoder, &offset, &data, &length));
    EXPECT_EQ(Bytes(data, data + length), first);
    ASSERT_TRUE(nextIdatPayload(&decoder, &offset, &data, &length));
    EXPECT_EQ(Bytes(data, data + length), second);
    // The offset carries the position from call to call, so a third call finds no IDAT left and
    // ends the loop a caller would write.
    EXPECT_FALSE(nextIdatPayload(&decoder, &offset, &data, &length));
}

TEST(PngFile, LoadsFromDiskAndRefusesWhatCannotBeRead) {
    const std::filesystem::path dir = freshTestFolder("korvastrum-png-");
    Bytes file = validRgb();
    std::string good = (dir / "good.png").string();
    std::string empty = (dir / "empty.png").string();
    // Binary mode, as text mode on Windows would change newline bytes in the image.
    std::FILE* f = std::fopen(good.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    // Opening for writing and closing at once leaves a file of 0 bytes.
    std::fclose(std::fopen(empty.c_str(), "wb"));

    LoadReason why;
    Block block(static_cast<uint8_t*>(loadPng(good.c_str(), PngLayout::FullHeader, &why)));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(why.failure, LoadFailure::None);
    EXPECT_EQ(pixelAt(block, 0, 1), 0xFF0000FFu);

    // Three ways to fail, each with its own reason. On Linux a directory can be opened for reading
    // and only the read fails, which tells CannotRead from CannotOpen.
    const struct {
        std::string path;
        LoadFailure failure;
    } refused[] = {
        {(dir / "missing.png").string(), LoadFailure::CannotOpen},
        {empty, LoadFailure::EmptyFile},
        {dir.string(), LoadFailure::CannotRead},
    };
    for (const auto& c : refused) {
        // The same reason object serves every call, so each failure must overwrite what the call
        // before left there.
        EXPECT_EQ(loadPng(c.path.c_str(), PngLayout::FullHeader, &why), nullptr) << c.path;
        EXPECT_EQ(why.failure, c.failure) << c.path;
    }
    EXPECT_EQ(loadPng(nullptr, PngLayout::FullHeader, &why), nullptr);
    EXPECT_EQ(why.failure, LoadFailure::NoFileName);
    std::filesystem::remove_all(dir);
}

}  // namespace
