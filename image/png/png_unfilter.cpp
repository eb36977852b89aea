// The row filters of the PNG reader undone (filter method 0): the plain
// byte-by-byte reference, and the fast whole-row routine the decoder uses,
// with the filter chosen once per row and 3- and 4-byte pixels a pixel per
// step in SSE2 registers where the compiler has them.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "image/png/png_decoder.h"

namespace {

// Paeth without branches: p - a = b - c, p - b = a - c, p - c = a + b - 2c.
inline unsigned paeth(unsigned a, unsigned b, unsigned c) {
    const int pa = std::abs(static_cast<int>(b) - static_cast<int>(c));
    const int pb = std::abs(static_cast<int>(a) - static_cast<int>(c));
    const int pc = std::abs(static_cast<int>(a + b) - 2 * static_cast<int>(c));
    const unsigned bc = pb <= pc ? b : c;
    return ((pa <= pb) & (pa <= pc)) ? a : bc;
}

// One filtered row, the filter chosen once. Bytes are still restored one at
// a time, front to back, but with Bpp fixed at compile time the left and
// up-left neighbours of each byte lane are carried in registers instead of
// being read back from the bytes just written, so the lanes of one pixel run
// side by side. Before the first pixel both are 0, as the filters require.
template <uint32_t Bpp, typename Predict>
inline void unfilterLanes(uint8_t* row, const uint8_t* up, uint32_t count, Predict predict) {
    uint8_t left[Bpp] = {};
    uint8_t upLeft[Bpp] = {};
    uint8_t* byte = row;
    const uint8_t* above = up;
    uint8_t* const wholeEnd = row + (count - count % Bpp);
    for (; byte != wholeEnd; byte += Bpp, above += Bpp) {
        // Unrolled, so that left[] and upLeft[] are indexed by constants
        // only and stay in registers.
#pragma GCC unroll 8
        for (uint32_t lane = 0; lane < Bpp; ++lane) {
            const uint8_t b = above[lane];
            const uint8_t value = static_cast<uint8_t>(byte[lane] + predict(left[lane], b, upLeft[lane]));
            byte[lane] = value;
            left[lane] = value;
            upLeft[lane] = b;
        }
    }
    // A partial last pixel, for callers whose count is not whole pixels.
#pragma GCC unroll 8
    for (uint32_t lane = 0; lane < Bpp; ++lane)
        if (lane < count % Bpp)
            byte[lane] = static_cast<uint8_t>(byte[lane] + predict(left[lane], above[lane], upLeft[lane]));
}

#if defined(__SSE2__)
// Sub, Average and Paeth for 3- and 4-byte pixels, one pixel per step with
// its bytes in the lanes of one register: the same byte arithmetic as the
// lanes above (each byte modulo 256, Average rounding down, Paeth's ties
// broken a, then b), only side by side. Rows of whole pixels only.
template <uint32_t Bpp>
inline __m128i loadPixel(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, Bpp);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <uint32_t Bpp>
inline void storePixel(uint8_t* p, __m128i v) {
    const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &bytes, Bpp);
}

template <uint32_t Bpp>
void unfilterSubWide(uint8_t* row, uint32_t count) {
    __m128i a = _mm_setzero_si128();
    for (uint32_t i = 0; i < count; i += Bpp) {
        a = _mm_add_epi8(loadPixel<Bpp>(row + i), a);
        storePixel<Bpp>(row + i, a);
    }
}

template <uint32_t Bpp>
void unfilterAverageWide(uint8_t* row, const uint8_t* up, uint32_t count) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    for (uint32_t i = 0; i < count; i += Bpp) {
        const __m128i b = loadPixel<Bpp>(up + i);
        // avg_epu8 rounds up; take back the 1 where a + b is odd.
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(loadPixel<Bpp>(row + i), mean);
        storePixel<Bpp>(row + i, a);
    }
}

inline __m128i absolute16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

template <uint32_t Bpp>
void unfilterPaethWide(uint8_t* row, const uint8_t* up, uint32_t count) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;  // 16-bit lanes
    for (uint32_t i = 0; i < count; i += Bpp) {
        const __m128i b = _mm_unpacklo_epi8(loadPixel<Bpp>(up + i), zero);
        // p - a = b - c, p - b = a - c, p - c = (b - c) + (a - c)
        const __m128i toA = _mm_sub_epi16(b, c), toB = _mm_sub_epi16(a, c);
        const __m128i pa = absolute16(toA), pb = absolute16(toB), pc = absolute16(_mm_add_epi16(toA, toB));
        // a where pa <= pb and pa <= pc; else b where pb <= pc; else c.
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i useC = _mm_cmpgt_epi16(pb, pc);
        const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(useC, b), _mm_and_si128(useC, c));
        const __m128i predictor = _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
        const __m128i value = _mm_add_epi8(loadPixel<Bpp>(row + i), _mm_packus_epi16(predictor, zero));
        storePixel<Bpp>(row + i, value);
        a = _mm_unpacklo_epi8(value, zero);
        c = b;
    }
}
#endif

template <uint32_t Bpp>
bool unfilterRowFor(uint8_t* row, uint8_t filterType, uint32_t count, bool hasUp) {
    // The previous row of the pass, when there is one.
    const uint8_t* up = hasUp ? row - (size_t{count} + 1) : row;
    auto left = [](unsigned a, unsigned, unsigned) { return a; };
#if defined(__SSE2__)
    if constexpr (Bpp == 3 || Bpp == 4) {
        if (count % Bpp == 0) {
            switch (filterType) {
                case 1: unfilterSubWide<Bpp>(row, count); return true;
                case 3:
                    if (!hasUp) break;
                    unfilterAverageWide<Bpp>(row, up, count);
                    return true;
                case 4:
                    if (!hasUp) break;
                    unfilterPaethWide<Bpp>(row, up, count);
                    return true;
                default: break;
            }
        }
    }
#endif
    switch (filterType) {
        case 0:
            return true;
        case 1:
            unfilterLanes<Bpp>(row, row, count, left);  // `up` unused by the predictor
            return true;
        case 2:
            if (hasUp)
                for (uint32_t i = 0; i < count; ++i) row[i] = static_cast<uint8_t>(row[i] + up[i]);
            return true;
        case 3:
            if (hasUp)
                unfilterLanes<Bpp>(row, up, count, [](unsigned a, unsigned b, unsigned) { return (a + b) >> 1; });
            else
                unfilterLanes<Bpp>(row, row, count, [](unsigned a, unsigned, unsigned) { return a >> 1; });
            return true;
        case 4:
            if (hasUp)
                unfilterLanes<Bpp>(row, up, count, [](unsigned a, unsigned b, unsigned c) { return paeth(a, b, c); });
            else
                unfilterLanes<Bpp>(row, row, count, left);  // with no row above Paeth predicts the left byte
            return true;
        default:
            return false;
    }
}

}  // namespace

bool unfilterByte(uint8_t* byte, uint8_t filterType, uint32_t byteIndex, uint32_t rowIndex,
                  uint32_t rowLength, uint32_t bytesPerPixel) {
    const bool hasLeft = byteIndex >= bytesPerPixel;
    const bool hasUp = rowIndex > 0;
    const unsigned a = hasLeft ? byte[-static_cast<ptrdiff_t>(bytesPerPixel)] : 0;
    const unsigned b = hasUp ? byte[-static_cast<ptrdiff_t>(rowLength)] : 0;
    const unsigned c =
        hasLeft && hasUp ? byte[-static_cast<ptrdiff_t>(rowLength) - static_cast<ptrdiff_t>(bytesPerPixel)] : 0;
    unsigned predictor;
    switch (filterType) {
        case 0: predictor = 0; break;
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: {
            const int p = static_cast<int>(a + b) - static_cast<int>(c);
            const int pa = std::abs(p - static_cast<int>(a));
            const int pb = std::abs(p - static_cast<int>(b));
            const int pc = std::abs(p - static_cast<int>(c));
            if (pa <= pb && pa <= pc) predictor = a;
            else if (pb <= pc) predictor = b;
            else predictor = c;
            break;
        }
        default: return false;
    }
    *byte = static_cast<uint8_t>(*byte + predictor);
    return true;
}

bool unfilterRow(uint8_t* row, uint8_t filterType, uint32_t count, bool hasUp, uint32_t bytesPerPixel) {
    switch (bytesPerPixel) {
        case 1: return unfilterRowFor<1>(row, filterType, count, hasUp);
        case 2: return unfilterRowFor<2>(row, filterType, count, hasUp);
        case 3: return unfilterRowFor<3>(row, filterType, count, hasUp);
        case 4: return unfilterRowFor<4>(row, filterType, count, hasUp);
        case 5: return unfilterRowFor<5>(row, filterType, count, hasUp);
        case 6: return unfilterRowFor<6>(row, filterType, count, hasUp);
        case 7: return unfilterRowFor<7>(row, filterType, count, hasUp);
        case 8: return unfilterRowFor<8>(row, filterType, count, hasUp);
        default: return false;
    }
}
