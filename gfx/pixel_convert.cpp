// Row conversion from 24-bit to 32-bit pixels (convertPixelRow, screen.h),
// used by the readers for whole rows: the JPEG reader's scanlines, the PNG
// reader's 8-bit RGB rows and the BMP reader's 24-bit rows.
//
// The per-pixel rule is packPixel24; the x86-64 path does four pixels per
// step with one byte shuffle and gives exactly the same bytes (checked
// against the plain loop in the tests).
#include <cstring>

#include "gfx/screen.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// One 24-bit pixel b0 b1 b2 as 0xFF000000 | b0 << 16 | b1 << 8 | b2 (rgbOrder)
// or 0xFF000000 | b2 << 16 | b1 << 8 | b0.
template <bool RgbOrder>
inline uint32_t packPixel24(const uint8_t* p) {
    const uint32_t first = RgbOrder ? p[0] : p[2];
    const uint32_t last = RgbOrder ? p[2] : p[0];
    return 0xFF000000u | first << 16 | uint32_t{p[1]} << 8 | last;
}

// Stores the value little-endian whatever the host's byte order.
inline void storePixel32(uint8_t* q, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    std::memcpy(q, bytes, 4);
}

template <bool RgbOrder>
void convertRowPlain(const uint8_t* src, uint8_t* dst, int count) {
    for (int i = 0; i < count; ++i) {
        storePixel32(dst + static_cast<size_t>(i) * 4,
                     packPixel24<RgbOrder>(src + static_cast<size_t>(i) * 3));
    }
}

#if defined(__x86_64__)
// Four pixels per step: 12 source bytes shuffled into 16, alpha or-ed in.
// A step loads 16 bytes, so it runs only while those stay inside the row's
// 3 * count source bytes; the rest goes through the plain loop.
template <bool RgbOrder>
__attribute__((target("ssse3"))) void convertRowSsse3(const uint8_t* src, uint8_t* dst,
                                                       int count) {
    const __m128i shuffle =
        RgbOrder ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                 : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const size_t sourceBytes = static_cast<size_t>(count) * 3;
    size_t i = 0;
    for (; i * 3 + 16 <= sourceBytes; i += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 3));
        const __m128i out = _mm_or_si128(_mm_shuffle_epi8(in, shuffle), alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), out);
    }
    convertRowPlain<RgbOrder>(src + i * 3, dst + i * 4, count - static_cast<int>(i));
}

bool haveSsse3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

template <bool RgbOrder>
void convertRow(const uint8_t* src, uint8_t* dst, int count) {
#if defined(__x86_64__)
    if (haveSsse3()) {
        convertRowSsse3<RgbOrder>(src, dst, count);
        return;
    }
#endif
    convertRowPlain<RgbOrder>(src, dst, count);
}

}  // namespace

void convertPixelRow(const uint8_t* src, int srcBits, uint8_t* dst, int dstBits, int count,
                     bool rgbOrder) {
    if (src == nullptr || dst == nullptr || srcBits != 24 || dstBits != 32 || count <= 0) return;
    if (rgbOrder) {
        convertRow<true>(src, dst, count);
    } else {
        convertRow<false>(src, dst, count);
    }
}
