// Helpers for the image reader tests: a small BMP writer, temporary files and
// pixel access.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first
#include <jpeglib.h>

#include "gfx/image.h"
#include "test_support.h"

inline uint32_t pixelAt(const Image* image, int x, int y) { return imagePixels(image, y)[x]; }

// True when every pixel of the image is MASK_COLOUR.
inline bool allMask(const Image* image) {
    for (int y = 0; y < image->header.height; ++y)
        for (int x = 0; x < image->header.width; ++x)
            if (pixelAt(image, x, y) != MASK_COLOUR) return false;
    return true;
}

// A folder of its own under the system's temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder() : path_(freshTestFolder("korvastrum-")) {}
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }

    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::string p = file(name);
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

private:
    std::filesystem::path path_;
};

inline void putU16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void putU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The parts of a BMP file; buildBmp lays them out as the format stores them:
// 54-byte header, masks (when given), palette entries (blue, green, red, 0),
// then `pixels` as given (already padded, bottom row first).
struct BmpParts {
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    std::vector<uint32_t> masks;    // 0 or 3 masks, stored before the palette
    std::vector<uint32_t> palette;  // 0x00RRGGBB
    std::vector<uint8_t> pixels;
    int64_t dataOffset = -1;  // -1: where the palette ends
    uint32_t infoHeaderSize = 40;
};

inline std::vector<uint8_t> buildBmp(const BmpParts& p) {
    std::vector<uint8_t> b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    size_t tableEnd = 54 + p.masks.size() * 4 + p.palette.size() * 4;
    putU32(b, 2, static_cast<uint32_t>(tableEnd + p.pixels.size()));
    putU32(b, 10, p.dataOffset < 0 ? static_cast<uint32_t>(tableEnd) : static_cast<uint32_t>(p.dataOffset));
    putU32(b, 14, p.infoHeaderSize);
    putU32(b, 18, static_cast<uint32_t>(p.width));
    putU32(b, 22, static_cast<uint32_t>(p.height));
    putU16(b, 26, 1);
    putU16(b, 28, p.bits);
    putU32(b, 30, p.compression);
    for (uint32_t m : p.masks) {
        b.resize(b.size() + 4);
        putU32(b, b.size() - 4, m);
    }
    for (uint32_t c : p.palette) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(static_cast<uint8_t>(c >> 8));
        b.push_back(static_cast<uint8_t>(c >> 16));
        b.push_back(0);
    }
    b.insert(b.end(), p.pixels.begin(), p.pixels.end());
    return b;
}

// A baseline JPEG (quality 90) of the picture rgb(x, y) = 0xRRGGBB, grey
// (1 component, taken from the low byte) or RGB (3), made by the library.
inline std::vector<uint8_t> encodeJpeg(int w, int h, int components, const std::function<uint32_t(int, int)>& rgb) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(w) * size_t(components));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t c = rgb(x, y);
            for (int i = 0; i < components; ++i)
                row[size_t(x * components + i)] = uint8_t(c >> (8 * (components - 1 - i)));
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + size);
    free(out);
    return bytes;
}
