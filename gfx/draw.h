// The drawing routines behind putImage and drawText, on any image block.
// They know nothing of the screen's state; the layer decides the target.
#pragma once

#include <cstdint>
#include <string_view>

#include "gfx/image.h"
#include "gfx/screen.h"

// The whole pixel nearest to v, halves away from zero (10.5 -> 11,
// -10.5 -> -11, 10.49 -> 10). False for values that are not finite or lie
// so far out that nothing placed there could touch an image.
bool roundToPixel(float v, int64_t* out);

// The pixels an operation may have written: columns x0..x1-1, rows y0..y1-1
// of the target; empty when x0 >= x1 or y0 >= y1.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// Copies the whole of source with its top left at (x, y) in target, clipped
// to target. Pset copies all 32 bits; Trans skips pixels whose low 24 bits are
// the mask key and writes the others with alpha 0. Unusable images draw nothing.
// Returns the clipped rectangle it covered.
PixelRect blitImage(Image* target, int64_t x, int64_t y, const Image* source, PutMode mode);

// One 8 x 8 cell per byte starting at (x, y), 8 pixels apart; glyph pixels
// become colour, the others keep their value; clipped to target. Returns the
// clipped rectangle of the cells it drew.
PixelRect drawTextInto(Image* target, int64_t x, int64_t y, std::string_view text, uint32_t colour);
