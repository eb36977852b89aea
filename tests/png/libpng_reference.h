// libpng as a reference decoder, for the PNG tests and the PNG benchmark:
// set up to give 8-bit RGBA by the same rules as our reader (palette
// expanded, tRNS keys to alpha, grey to RGB with low depths scaled up,
// 16-bit samples cut to the high byte, alpha 0xFF added, no gamma), which is
// also how a program wanting 32-bit pixels uses it. Test and benchmark code
// only: libpng is never linked into the game.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace libpng_reference {

struct MemoryReader {
    const std::vector<uint8_t>* file;
    size_t pos;
};

inline void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (count > reader->file->size() - reader->pos) png_error(png, "read past the end");
    std::memcpy(out, reader->file->data() + reader->pos, count);
    reader->pos += count;
}

}  // namespace libpng_reference

// decodeWithLibpng: the whole file into *rgba (4 bytes a pixel, R G B A, row
// by row) with its size; false when libpng refuses the file.
inline bool decodeWithLibpng(const std::vector<uint8_t>& file, uint32_t* width, uint32_t* height,
                             std::vector<uint8_t>* rgba) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    libpng_reference::MemoryReader reader{&file, 0};
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, libpng_reference::readFromMemory);
    png_read_info(png, info);
    png_set_palette_to_rgb(png);
    png_set_tRNS_to_alpha(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
    png_set_strip_16(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    rgba->resize(size_t{*width} * *height * 4);
    rows.resize(*height);
    for (uint32_t y = 0; y < *height; ++y) rows[y] = rgba->data() + size_t{y} * *width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}
