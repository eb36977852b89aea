#include "geometry/rotate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "geometry/matrix4.h"

namespace {

// Nearest integer in the current rounding mode (ties to even by default).
// A value with no int representation gives INT_MIN, which every range
// test refuses.
inline int roundToInt(double value) {
#if defined(__SSE2__)
    // cvtsd2si rounds by the MXCSR mode, the one fesetround sets.
    return _mm_cvtsd_si32(_mm_set_sd(value));
#else
    const double rounded = std::nearbyint(value);
    if (!(rounded >= -2147483648.0 && rounded < 2147483648.0)) return INT_MIN;
    return static_cast<int>(rounded);
#endif
}

// The source's pixels as the loops read them.
struct SourceView {
    const uint8_t* base;
    size_t pitch;
    int width;
    int height;

    // Pixel (sx, sy), or MASK_COLOUR when that place is outside the source.
    uint32_t at(int sx, int sy) const {
        if (static_cast<unsigned>(sx) >= static_cast<unsigned>(width) ||
            static_cast<unsigned>(sy) >= static_cast<unsigned>(height))
            return MASK_COLOUR;
        uint32_t pixel;
        std::memcpy(&pixel, base + static_cast<size_t>(sy) * pitch + static_cast<size_t>(sx) * 4,
                    sizeof pixel);
        return pixel;
    }
};

}  // namespace

void rotateImage(Image* destination, const Image* source, int heading) {
    if (destination == nullptr || source == nullptr) return;
    if (destination->header.bpp != IMAGE_BPP || source->header.bpp != IMAGE_BPP) return;

    const int cx = destination->header.width / 2;
    const int cy = destination->header.height / 2;
    // Built from the identity on every call: nothing carries between calls.
    Matrix4 rotationMatrix;
    rotationMatrix.setIdentity();
    rotationMatrix.translate(cx, cy, 0);
    rotationMatrix.rotate(0, 0, heading);
    rotationMatrix.translate(-cx, -cy, 0);

    const Vector3 origin = rotationMatrix.position();
    const Vector3 xAxis = rotationMatrix.xAxis();
    const Vector3 yAxis = rotationMatrix.yAxis();
    const double x0 = roundToInt(origin.x);
    const double y0 = roundToInt(origin.y);
    const double ax = xAxis.x;
    const double ay = xAxis.y;
    const double bx = yAxis.x;
    const double by = yAxis.y;

    const int sourceWidth = source->header.width;
    const int sourceHeight = source->header.height;
    const int visitWidth = std::min(sourceWidth, destination->header.width);
    const int visitHeight = std::min(sourceHeight, destination->header.height);
    const auto* sourceBase = reinterpret_cast<const uint8_t*>(imagePixels(source, 0));
    const auto sourcePitch = static_cast<size_t>(source->header.pitch);

    const SourceView view{sourceBase, sourcePitch, sourceWidth, sourceHeight};
    for (int y = 0; y < visitHeight; ++y) {
        // Row starts are held in single precision.
        const float rowX = static_cast<float>(y * bx + x0);
        const float rowY = static_cast<float>(y * by + y0);
        uint32_t* out = imagePixels(destination, y);
        int x = 0;
#if defined(__SSE2__)
        // Two pixels per step, lanes x and x + 1; each lane computes exactly
        // what the scalar loop below does.
        const __m128d stepX = _mm_set1_pd(ax), stepY = _mm_set1_pd(ay);
        const __m128d startX = _mm_set1_pd(rowX), startY = _mm_set1_pd(rowY);
        const __m128d two = _mm_set1_pd(2.0);
        __m128d xs = _mm_set_pd(1.0, 0.0);
        for (; x + 1 < visitWidth; x += 2) {
            const __m128i sx = _mm_cvtpd_epi32(_mm_add_pd(_mm_mul_pd(xs, stepX), startX));
            const __m128i sy = _mm_cvtpd_epi32(_mm_add_pd(_mm_mul_pd(xs, stepY), startY));
            xs = _mm_add_pd(xs, two);
            out[x] = view.at(_mm_cvtsi128_si32(sx), _mm_cvtsi128_si32(sy));
            out[x + 1] = view.at(_mm_cvtsi128_si32(_mm_srli_si128(sx, 4)),
                                 _mm_cvtsi128_si32(_mm_srli_si128(sy, 4)));
        }
#endif
        for (; x < visitWidth; ++x) {
            const double xd = x;
            out[x] = view.at(roundToInt(xd * ax + double(rowX)), roundToInt(xd * ay + double(rowY)));
        }
    }
}
