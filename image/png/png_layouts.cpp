// The output layouts of the PNG reader (png_layouts.h): the block with its
// header, and whole rows stored in one run.
#include "image/png/png_layouts.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdlib>

#include "gfx/checked_size.h"
#include "gfx/screen.h"

namespace {

// A run of 8-bit RGBA units into consecutive 0xAARRGGBB words: red and blue
// change places. Four pixels a step where SSE2 is there.
void rgbaRunToWords(const uint8_t* src, uint8_t* dst, uint32_t pixels) {
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i greenAlpha = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i low = _mm_set1_epi32(0xFF);
    for (; i + 4 <= pixels; i += 4) {
        // Unaligned load, since the row data starts one byte after its filter byte. Bytes 11 22 33
        // 44 (red to alpha) load as 0x44332211; keeping green and alpha and swapping the other two
        // gives 0x44112233.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t{i} * 4));
        const __m128i red = _mm_and_si128(v, low), blue = _mm_and_si128(_mm_srli_epi32(v, 16), low);
        const __m128i words = _mm_or_si128(_mm_and_si128(v, greenAlpha),
                                           _mm_or_si128(_mm_slli_epi32(red, 16), blue));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + size_t{i} * 4), words);
    }
#endif
    // Finishes the zero to three pixels left after the four-at-a-time loop, or the whole run
    // without SSE2.
    for (; i < pixels; ++i) {
        const uint8_t* p = src + size_t{i} * 4;
        storeWord(dst + size_t{i} * 4, argb(p[3], p[0], p[1], p[2]));
    }
}

}  // namespace

// Works out the layout's byte count with overflow checks before allocating, then writes the
// header. The block comes from malloc, so whoever ends up with it must release it with free, as
// convertToImage does when decoding fails.
uint8_t* allocateBlock(PngDecoder* decoder, PngLayout layout) {
    const size_t width = decoder->width;
    const size_t height = decoder->height;
    size_t pixels = 0, bytes = 0, pitch = 0;
    size_t headerBytes = 0;
    switch (layout) {
        case PngLayout::ShortHeader:
            // The header packs width into 13 bits above a 3-bit value and height into 16 bits;
            // anything larger would lose its top bits.
            if (width > 8191 || height > 65535) {
                failPng(decoder, LoadFailure::PngLayoutTooSmall);
                return nullptr;
            }
            headerBytes = 4;
            break;
        case PngLayout::FullHeader: headerBytes = sizeof(ImageHeader); break;
        case PngLayout::BareBottomUp: headerBytes = 0; break;
        default: failPng(decoder, LoadFailure::PngBadLayout, "%d", static_cast<int>(layout)); return nullptr;
    }
    bool fits;
    if (layout == PngLayout::FullHeader) {
        // Rounds each row up to a multiple of 32 bytes: width 5 gives 20, plus 31 is 51, masked to
        // 32. The mask also runs after a failed check, but `fits` then stays false and the pitch
        // goes unused.
        fits = checkedMul(width, 4, &pitch) && checkedAdd(pitch, 31, &pitch);
        pitch &= ~size_t{31};
        fits = fits && checkedMul(pitch, height, &bytes);
    } else {
        fits = checkedMul(width, height, &pixels) && checkedMul(pixels, 4, &bytes);
    }
    fits = fits && checkedAdd(bytes, headerBytes, &bytes) && bytes <= MAX_IMAGE_BLOCK_BYTES;
    if (!fits) {
        failPng(decoder, LoadFailure::PngSizeTooLarge);
        return nullptr;
    }
    // Every pixel is written exactly once, so only the header and the spare
    // bytes at the row ends are cleared, not the whole block.
    auto* block = static_cast<uint8_t*>(std::malloc(bytes));
    if (block == nullptr) {
        failPng(decoder, LoadFailure::NoMemory);
        return nullptr;
    }
    std::memset(block, 0, headerBytes);
    if (layout == PngLayout::FullHeader && pitch > width * 4)
        for (size_t y = 0; y < height; ++y)
            std::memset(block + headerBytes + y * pitch + width * 4, 0, pitch - width * 4);
    if (layout == PngLayout::ShortHeader) {
        // Width 100 gives 100 << 3 | 4 = 804 = 0x324, stored low byte first as 24 03.
        const uint32_t first = static_cast<uint32_t>(width) << 3 | 4;
        block[0] = static_cast<uint8_t>(first);
        block[1] = static_cast<uint8_t>(first >> 8);
        block[2] = static_cast<uint8_t>(height);
        block[3] = static_cast<uint8_t>(height >> 8);
    } else if (layout == PngLayout::FullHeader) {
        auto* header = reinterpret_cast<ImageHeader*>(block);
        header->type = IMAGE_TYPE;
        header->bpp = IMAGE_BPP;
        header->width = static_cast<int32_t>(width);
        header->height = static_cast<int32_t>(height);
        // storePixelFullHeader and storeRowRun read the pitch back from here to find a row, so it
        // must be set before any pixel is stored.
        header->pitch = static_cast<int32_t>(pitch);
    }
    return block;
}

// Does no colour-key test, so decodePasses sends keyed RGB through the per-pixel path instead.
// `units` must hold width - x adjacent pixels.
void storeRowRun(uint8_t* block, const uint8_t* units, uint32_t bytesPerPixel, uint32_t x, uint32_t y,
                 uint32_t width) {
    int32_t pitch;
    std::memcpy(&pitch, block + offsetof(ImageHeader, pitch), sizeof pitch);
    uint8_t* dst = block + sizeof(ImageHeader) + size_t{y} * static_cast<uint32_t>(pitch) + size_t{x} * 4;
    const uint32_t pixels = width - x;
    if (bytesPerPixel == 4)
        rgbaRunToWords(units, dst, pixels);
    else
        convertPixelRow(units, 24, dst, 32, static_cast<int>(pixels), true);
}
