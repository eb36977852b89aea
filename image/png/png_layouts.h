// Inside the PNG reader: the three layouts of the returned block (png.h)
// and how pixels get into them. The pixel-by-pixel stores are inline, so
// that the decoder's loops, instantiated for one store, inline each pixel's
// store; whole rows of 8-bit RGB and RGBA go into an Image in one run.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gfx/image.h"
#include "image/png/png.h"
#include "image/png/png_decoder.h"

// The whole 32-bit word, little-endian, at `out`.
inline void storeWord(uint8_t* out, uint32_t value) {
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
    std::memcpy(out, &value, 4);
}

inline uint32_t argb(uint32_t alpha, uint32_t red, uint32_t green, uint32_t blue) {
    return alpha << 24 | red << 16 | green << 8 | blue;
}

// The stores of the three layouts (PixelStore, png_decoder.h).
inline void storePixelShortHeader(uint8_t* block, uint32_t x, uint32_t y, uint32_t colour, uint32_t width,
                                  uint32_t /*height*/) {
    storeWord(block + 4 + (size_t{y} * width + x) * 4, colour);
}

inline void storePixelFullHeader(uint8_t* block, uint32_t x, uint32_t y, uint32_t colour, uint32_t /*width*/,
                                 uint32_t /*height*/) {
    int32_t pitch;
    std::memcpy(&pitch, block + offsetof(ImageHeader, pitch), sizeof pitch);
    storeWord(block + sizeof(ImageHeader) + size_t{y} * static_cast<uint32_t>(pitch) + size_t{x} * 4, colour);
}

inline void storePixelBareBottomUp(uint8_t* block, uint32_t x, uint32_t y, uint32_t colour, uint32_t width,
                                   uint32_t height) {
    const uint32_t swapped = (colour & 0xFF00FF00u) | (colour >> 16 & 0xFFu) | (colour & 0xFFu) << 16;
    storeWord(block + (size_t{height - 1 - y} * width + x) * 4, swapped);
}

// A zero-filled block for the layout with its header written; null (and the
// reason recorded) for a bad layout, a size that does not fit, or no memory.
// Only the header and the spare bytes at the row ends are cleared: the
// decoder writes every pixel exactly once.
uint8_t* allocateBlock(PngDecoder* decoder, PngLayout layout);

// Whether rows of 8-bit units of `bytesPerPixel` bytes (3: RGB with no
// colour key, 4: RGBA) go into this layout in one run rather than a store
// per pixel: FullHeader only, on rows whose pixels are side by side.
constexpr bool storesWholeRuns(PixelStore store) { return store == storePixelFullHeader; }

// Row y of a FullHeader block from pixel x to the row's end, from 8-bit RGB
// (bytesPerPixel 3) or RGBA (4) units: the colours the stores would get.
void storeRowRun(uint8_t* block, const uint8_t* units, uint32_t bytesPerPixel, uint32_t x, uint32_t y,
                 uint32_t width);
