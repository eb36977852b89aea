// The sprite rotation written out plainly, one pixel at a time, straight
// from its rules: the reference that the tests compare rotateImage with at
// every heading, and the plain loop the rotation benchmark runs beside it.
// Callers compile it without contracting multiply-adds, as rotateImage is.
#pragma once

#include <algorithm>
#include <cmath>

#include "geometry/matrix4.h"
#include "gfx/image.h"

namespace rotate_reference {

inline int roundEven(double value) { return static_cast<int>(std::nearbyint(value)); }

// The mapping written out step by step, one pixel at a time: centre from the
// destination, translation rounded to nearest even, row starts held in
// single precision, each place formed in double and rounded to nearest even;
// the visited area is the source's size clipped to the destination.
inline void referenceRotate(Image* destination, const Image* source, int heading) {
    const int cx = destination->header.width / 2;
    const int cy = destination->header.height / 2;
    Matrix4 matrix;
    matrix.fill(0.0f);
    matrix.setIdentity();
    matrix.translate(cx, cy, 0);
    matrix.rotate(0, 0, heading);
    matrix.translate(-cx, -cy, 0);
    const int x0 = roundEven(matrix.position().x);
    const int y0 = roundEven(matrix.position().y);
    const float ax = matrix.xAxis().x, ay = matrix.xAxis().y;
    const float bx = matrix.yAxis().x, by = matrix.yAxis().y;

    const int width = source->header.width, height = source->header.height;
    for (int y = 0; y < std::min(height, destination->header.height); ++y) {
        const float rowX = static_cast<float>(double(y) * double(bx) + double(x0));
        const float rowY = static_cast<float>(double(y) * double(by) + double(y0));
        for (int x = 0; x < std::min(width, destination->header.width); ++x) {
            const int sx = roundEven(double(x) * double(ax) + double(rowX));
            const int sy = roundEven(double(x) * double(ay) + double(rowY));
            const bool inside = sx >= 0 && sx < width && sy >= 0 && sy < height;
            imagePixels(destination, y)[x] = inside ? imagePixels(source, sy)[sx] : MASK_COLOUR;
        }
    }
}

}  // namespace rotate_reference

using rotate_reference::referenceRotate;
