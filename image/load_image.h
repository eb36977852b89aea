// Loading a picture file into an Image, the reader chosen by the name.
#pragma once

#include "gfx/image.h"
#include "image/load_reason.h"

// loadImage: the last three characters of fileName (the whole name when it is
// shorter), lower-cased, choose the reader: "bmp" -> loadBmp, "png" ->
// loadPng(fileName, FullHeader), "jpg" -> loadJpeg. Any other ending gives
// null. The result is a new Image owned by the caller (destroyImage), or null
// when the file cannot be read as that format. Nothing is printed.
//
// *why, when given, receives the reason of the reader that was chosen
// (NoFileName, UnknownFileType, or the reader's own; None for a picture read
// whole). describeLoadReason words it.
Image* loadImage(const char* fileName, LoadReason* why = nullptr);
