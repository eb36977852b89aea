// Allocation of an image block without the open-screen rule of createImage.
// The layer uses it for its own screen pixels, which must exist before the
// screen counts as open.
#pragma once

#include <cstdint>

#include "gfx/image.h"

// A width x height block laid out as gfx/image.h says (pitch = width*4 rounded
// up to 16), every pixel slot set to fill. Null when width or height is not
// positive, when the size does not fit, or when memory cannot be had.
Image* allocateImageBlock(int width, int height, uint32_t fill);

// The image's header describes a block of our layout that can be addressed:
// 4 bytes per pixel, positive sizes, pitch covering a row.
bool imageIsUsable(const Image* image);
