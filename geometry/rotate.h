// Turning a sprite by a heading in whole degrees.
#pragma once

#include "gfx/image.h"

// rotateImage: redraws `source` turned counter-clockwise on screen by
// `heading` degrees about (destination width / 2, destination height / 2)
// into `destination`, nearest neighbour, MASK_COLOUR where no source pixel
// falls. Either image null: nothing happens.
//
// The mapping runs backwards: destination pixel (x, y) takes the source
// pixel at c + R(p - c), p = (x, y), c the centre above (rounded down), R the
// turn built with Matrix4 (geometry/matrix4.h); places are rounded to the
// nearest integer with ties to even, so a quarter turn of a 48 x 48 picture
// shifts it by one pixel and leaves one edge without a source.
//
// Visited area: the source's width by height from (0, 0), clipped to the
// destination, so a smaller destination is never written outside its rows;
// every visited pixel is overwritten, the rest of the destination is left as
// it was. Images whose bpp is not 4 are left alone (nothing is written).
// Source and destination are expected to be different images. Allocates
// nothing; not for use from several threads at once (one working matrix).
void rotateImage(Image* destination, const Image* source, int heading);
