// Turning a sprite by a heading in whole degrees.
#pragma once

#include "gfx/image.h"

// rotateImage: redraws `source` turned counter-clockwise on screen by
// `heading` degrees about (destination width / 2, destination height / 2)
// into `destination`, nearest neighbour, MASK_COLOUR where no source pixel
// falls. Either image null: nothing happens.
void rotateImage(Image* destination, const Image* source, int heading);
