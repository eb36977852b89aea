// Loading a picture file into an Image, the reader chosen by the name.
#pragma once

#include "gfx/image.h"

// loadImage: the last three characters of fileName (the whole name when it is
// shorter), lower-cased, choose the reader: "bmp" -> loadBmp, "png" ->
// loadPng(fileName, FullHeader), "jpg" -> loadJpeg. Any other ending gives
// null. The result is a new Image owned by the caller (destroyImage), or null
// when the file cannot be read as that format. Nothing is printed.
Image* loadImage(const char* fileName);
