// Fuzz target: bytes through the PNG reader, from memory, in every layout.
//
// Random bytes rarely carry a right CRC or a zlib stream of the right size,
// so the input's length picks one of three ways of using it:
//   0  the bytes as they are;
//   1  the bytes with the CRC of every complete chunk put right, so that
//      mutated headers, palettes and chunk orders reach the later checks;
//   2  a small picture made from the bytes: 5 header bytes (width and height
//      1..40, bit depth, colour type, interlace), 1 flag byte (bit 0 PLTE,
//      bit 1 tRNS), then the filtered rows, cut or zero-padded to the size
//      the header needs and compressed, so the unfiltering and every pixel
//      format see arbitrary rows.
// The length also picks the layout.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/png/png.h"
#include "image/png/png_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

void putU32be(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v >> 24), out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8), out[3] = static_cast<uint8_t>(v);
}

uint32_t chunkCrc(const uint8_t* typeAndData, size_t length) {
    return static_cast<uint32_t>(crc32(0L, typeAndData, static_cast<uInt>(length + 4)));
}

Bytes withCrcsFixed(const uint8_t* data, size_t size) {
    Bytes file(data, data + size);
    size_t pos = 8;
    while (pos + 12 <= file.size()) {
        const uint32_t length = uint32_t{file[pos]} << 24 | file[pos + 1] << 16 | file[pos + 2] << 8 | file[pos + 3];
        if (length > file.size() - pos - 12) break;
        putU32be(&file[pos + 8 + length], chunkCrc(&file[pos + 4], length));
        pos += 12 + size_t{length};
    }
    return file;
}

void appendChunk(Bytes* file, const char* type, const Bytes& data) {
    const size_t start = file->size();
    file->resize(start + 12 + data.size());
    putU32be(&(*file)[start], static_cast<uint32_t>(data.size()));
    std::memcpy(&(*file)[start + 4], type, 4);
    if (!data.empty()) std::memcpy(&(*file)[start + 8], data.data(), data.size());
    putU32be(&(*file)[start + 8 + data.size()], chunkCrc(&(*file)[start + 4], data.size()));
}

Bytes madePicture(const uint8_t* data, size_t size) {
    if (size < 6) return {};
    PngDecoder header{};
    header.width = 1 + data[0] % 40;
    header.height = 1 + data[1] % 40;
    header.bitDepth = data[2];
    header.colourType = data[3];
    header.interlaceMethod = data[4] & 1;
    const uint8_t flags = data[5];
    Bytes rows(data + 6, data + size);
    if (header.bitDepth <= 16) {
        auto expected = expectedDataSize(&header);
        if (expected) rows.resize(*expected, 0);
    }
    Bytes ihdr(13, 0);
    putU32be(&ihdr[0], header.width);
    putU32be(&ihdr[4], header.height);
    ihdr[8] = header.bitDepth, ihdr[9] = header.colourType, ihdr[12] = header.interlaceMethod;

    Bytes file(PNG_SIGNATURE, PNG_SIGNATURE + 8);
    appendChunk(&file, "IHDR", ihdr);
    if (flags & 1) appendChunk(&file, "PLTE", Bytes(data + 6, data + 6 + (size - 6) % 64 / 3 * 3));
    if (flags & 2) appendChunk(&file, "tRNS", Bytes(data + 6, data + 6 + (size - 6) % 8));
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    Bytes packed(packedSize);
    if (compress(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size())) != Z_OK) return {};
    packed.resize(packedSize);
    appendChunk(&file, "IDAT", packed);
    appendChunk(&file, "IEND", {});
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const PngLayout layout = static_cast<PngLayout>(1 + size / 3 % 3);
    Bytes file;
    switch (size % 3) {
        case 0: file.assign(data, data + size); break;
        case 1: file = withCrcsFixed(data, size); break;
        default: file = madePicture(data, size); break;
    }
    void* block = decodePng(file.data(), file.size(), layout);
    std::free(block);
    return 0;
}
