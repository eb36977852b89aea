#include "geometry/rotate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "geometry/matrix4.h"

namespace {

// The one working matrix of the rotation, kept for the whole run; cleared
// on the first call that has two images and rebuilt from the identity on
// every call, so nothing carries from one call to the next.
Matrix4 rotationMatrix;
bool rotationMatrixCleared = false;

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

}  // namespace

void rotateImage(Image* destination, const Image* source, int heading) {
    if (destination == nullptr || source == nullptr) return;
    if (destination->header.bpp != IMAGE_BPP || source->header.bpp != IMAGE_BPP) return;

    if (!rotationMatrixCleared) {
        rotationMatrix.fill(0.0f);
        rotationMatrixCleared = true;
    }

    const int cx = destination->header.width / 2;
    const int cy = destination->header.height / 2;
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

    for (int y = 0; y < visitHeight; ++y) {
        // Row starts are held in single precision.
        const float rowX = static_cast<float>(y * bx + x0);
        const float rowY = static_cast<float>(y * by + y0);
        const double rowXd = rowX;
        const double rowYd = rowY;
        uint32_t* out = imagePixels(destination, y);
        for (int x = 0; x < visitWidth; ++x) {
            const int sx = roundToInt(x * ax + rowXd);
            const int sy = roundToInt(x * ay + rowYd);
            uint32_t pixel = MASK_COLOUR;
            if (static_cast<unsigned>(sx) < static_cast<unsigned>(sourceWidth) &&
                static_cast<unsigned>(sy) < static_cast<unsigned>(sourceHeight)) {
                pixel = reinterpret_cast<const uint32_t*>(
                    sourceBase + static_cast<size_t>(sy) * sourcePitch)[sx];
            }
            out[x] = pixel;
        }
    }
}
