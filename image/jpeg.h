// The JPEG reader, on libjpeg (library version 62) with its default
// decompression settings: full size, the library's default output colour space
// and DCT method. Where the library offers extended colour spaces (libjpeg-
// turbo), colour files are decoded straight into the image's rows as blue,
// green, red, 0xFF bytes, which are the same pixels.
//
// Colour files (three output components, red, green, blue) become pixels
// 0xFFRRGGBB; greyscale files (one component) copy each grey byte into red,
// green and blue. Any other number of output components (CMYK files, say)
// gives null. A stream the library rejects also gives null: the library's
// message becomes the reason, the load returns, and the decompressor, the
// file and any half-filled image are released. Warnings (a file cut short,
// say) do not stop the read; the library fills what is missing.
#pragma once

#include <cstdio>

#include "gfx/image.h"
#include "image/load_reason.h"

// loadJpeg: a new image of the file's output width x height, owned by the
// caller (destroyImage), or null (see above). The file is closed on every
// path. *why, when given, says why there is no image (for a rejected stream
// the library's own message), or None.
Image* loadJpeg(const char* fileName, LoadReason* why = nullptr);

// decodeJpegStream: the same decode from a stream opened for binary reading,
// which the caller keeps and closes.
Image* decodeJpegStream(std::FILE* file, LoadReason* why = nullptr);
