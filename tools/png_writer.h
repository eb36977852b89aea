// A small PNG writer for captured screens and the game's icons: 8-bit RGB or
// RGBA, no interlace, one IDAT chunk, every row with filter type 0.
// Header-only so that the tools, the sprite generator and the tests share it
// without touching the core library.
#pragma once

#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace png_writer_detail {

inline void putBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

inline void putChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
    putBigEndian32(out, static_cast<uint32_t>(data.size()));
    const size_t typeStart = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data() + typeStart,
                            static_cast<uInt>(out.size() - typeStart));
    putBigEndian32(out, static_cast<uint32_t>(crc));
}

}  // namespace png_writer_detail

// encodePng: the PNG bytes of width x height pixels 0xAARRGGBB, rows
// pitchPixels apart, as 8-bit RGB (alpha dropped) or, with keepAlpha, 8-bit
// RGBA. Empty when the sizes are not positive or compression fails.
inline std::vector<uint8_t> encodePng(const uint32_t* pixels, int width, int height, int pitchPixels,
                                      bool keepAlpha) {
    using namespace png_writer_detail;
    if (pixels == nullptr || width <= 0 || height <= 0 || pitchPixels < width || width > 65535 ||
        height > 65535)
        return {};
    const size_t channels = keepAlpha ? 4 : 3;
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<size_t>(height) * (1 + static_cast<size_t>(width) * channels));
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(pitchPixels);
        raw.push_back(0);  // filter type: none
        for (int x = 0; x < width; ++x) {
            raw.push_back(static_cast<uint8_t>(row[x] >> 16));
            raw.push_back(static_cast<uint8_t>(row[x] >> 8));
            raw.push_back(static_cast<uint8_t>(row[x]));
            if (keepAlpha) raw.push_back(static_cast<uint8_t>(row[x] >> 24));
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
        return {};
    packed.resize(packedSize);

    std::vector<uint8_t> header;
    putBigEndian32(header, static_cast<uint32_t>(width));
    putBigEndian32(header, static_cast<uint32_t>(height));
    header.push_back(8);                  // bit depth
    header.push_back(keepAlpha ? 6 : 2);  // colour type: RGBA or RGB
    header.push_back(0);                  // compression: deflate
    header.push_back(0);                  // filter method 0
    header.push_back(0);                  // no interlace

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    putChunk(out, "IHDR", header);
    putChunk(out, "IDAT", packed);
    putChunk(out, "IEND", {});
    return out;
}

inline std::vector<uint8_t> encodeRgbPng(const uint32_t* pixels, int width, int height, int pitchPixels) {
    return encodePng(pixels, width, height, pitchPixels, false);
}

// writePngFile: PNG bytes written to `path`. False (with *error set to a short
// reason) when there are none, or the file cannot be created or written.
inline bool writePngFile(const char* path, const std::vector<uint8_t>& bytes, std::string* error) {
    if (bytes.empty()) {
        *error = "the picture could not be encoded";
        return false;
    }
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        *error = "the file could not be written completely";
        return false;
    }
    return true;
}

// writeRgbPng: encodeRgbPng written to `path`, as writePngFile.
inline bool writeRgbPng(const char* path, const uint32_t* pixels, int width, int height, int pitchPixels,
                        std::string* error) {
    return writePngFile(path, encodeRgbPng(pixels, width, height, pitchPixels), error);
}
