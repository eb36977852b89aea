// Building small PNG files inside a test, and decoding them with the reason.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "image/png/png.h"
#include "image/png/png_decoder.h"

using Bytes = std::vector<uint8_t>;

inline void appendU32be(Bytes* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

// One chunk: length, type, data, CRC over type and data.
inline Bytes chunk(const char* type, const Bytes& data) {
    Bytes out;
    appendU32be(&out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
    // (crc32 with a null buffer gives the initial value, so skip empty data.)
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    appendU32be(&out, static_cast<uint32_t>(crc));
    return out;
}

inline Bytes ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, uint8_t interlace = 0) {
    Bytes data;
    appendU32be(&data, width);
    appendU32be(&data, height);
    data.insert(data.end(), {depth, colourType, 0, 0, interlace});
    return chunk("IHDR", data);
}

inline Bytes zlibCompress(const Bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}

inline Bytes idat(const Bytes& raw) { return chunk("IDAT", zlibCompress(raw)); }
inline Bytes iend() { return chunk("IEND", {}); }

// Signature followed by the given chunks.
inline Bytes png(std::initializer_list<Bytes> chunks) {
    Bytes out(PNG_SIGNATURE, PNG_SIGNATURE + 8);
    for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}

struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
};
using Block = std::unique_ptr<uint8_t, FreeBlock>;

struct Decoded {
    Block block;
    PngFailure why;
};

inline Decoded decode(const Bytes& file, PngLayout layout = PngLayout::FullHeader) {
    PngFailure why = PngFailure::None;
    void* block = decodePngWithReason(file.data(), file.size(), layout, &why);
    return {Block(static_cast<uint8_t*>(block)), why};
}

inline const Image* asImage(const Block& block) { return reinterpret_cast<const Image*>(block.get()); }

// Pixel (x, y) of a FullHeader block, read through its pitch.
inline uint32_t pixelAt(const Block& block, int x, int y) { return imagePixels(asImage(block), y)[x]; }

inline uint32_t wordAt(const Block& block, size_t offset) {
    uint32_t v;
    std::memcpy(&v, block.get() + offset, 4);
    return v;
}
