// Building small PNG files inside a test, and decoding them with the reason.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "image/png/png.h"
#include "image/png/png_decoder.h"
#include "image/png/png_layouts.h"

using Bytes = std::vector<uint8_t>;

inline void putU32be(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// One chunk: length, type, data, CRC over type and data.
inline Bytes chunk(const char* type, const Bytes& data) {
    Bytes out(12 + data.size());
    putU32be(&out[0], static_cast<uint32_t>(data.size()));
    std::memcpy(&out[4], type, 4);
    if (!data.empty()) std::memcpy(&out[8], data.data(), data.size());
    const uLong crc = crc32(0L, &out[4], static_cast<uInt>(4 + data.size()));
    putU32be(&out[8 + data.size()], static_cast<uint32_t>(crc));
    return out;
}

inline Bytes ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, uint8_t interlace = 0) {
    Bytes data(13, 0);
    putU32be(&data[0], width);
    putU32be(&data[4], height);
    data[8] = depth, data[9] = colourType, data[12] = interlace;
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
    LoadFailure why;
    LoadReason reason;
};

inline Decoded decode(const Bytes& file, PngLayout layout = PngLayout::FullHeader) {
    LoadReason reason;
    void* block = decodePng(file.data(), file.size(), layout, &reason);
    return {Block(static_cast<uint8_t*>(block)), reason.failure, reason};
}

inline const Image* asImage(const Block& block) { return reinterpret_cast<const Image*>(block.get()); }

// Pixel (x, y) of a FullHeader block, read through its pitch.
inline uint32_t pixelAt(const Block& block, int x, int y) { return imagePixels(asImage(block), y)[x]; }

inline uint32_t wordAt(const Block& block, size_t offset) {
    uint32_t v;
    std::memcpy(&v, block.get() + offset, 4);
    return v;
}

// The filtered image data of an 8-bit picture of the given colour type and
// size, every byte from `sample` and each row's filter type (0 to 4) from
// `filter`, laid out pass by pass as the header implies.
inline Bytes filteredRows(uint32_t width, uint32_t height, uint8_t colourType, uint8_t interlace,
                          const std::function<uint8_t()>& sample, const std::function<uint8_t()>& filter) {
    PngDecoder geometry{};
    geometry.width = width, geometry.height = height, geometry.bitDepth = 8;
    geometry.colourType = colourType, geometry.interlaceMethod = interlace;
    Bytes rows(*expectedDataSize(&geometry));
    for (uint8_t& b : rows) b = sample();
    const uint32_t startRows[7] = {0, 0, 4, 0, 2, 0, 1}, rowSteps[7] = {8, 8, 8, 4, 4, 2, 2};
    size_t at = 0;
    for (int pass = 1; pass <= (interlace ? 7 : 1); ++pass) {
        const uint32_t rb = *rowBytes(&geometry, pass);
        const uint32_t first = interlace ? startRows[pass - 1] : 0, step = interlace ? rowSteps[pass - 1] : 1;
        for (uint32_t y = first; rb != 0 && y < height; y += step, at += rb) rows[at] = filter();
    }
    return rows;
}
