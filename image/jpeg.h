// The JPEG reader, on libjpeg (library version 62) with its default
// decompression settings: full size, the library's default output colour space
// and DCT method.
//
// Colour files (three output components, red, green, blue) become pixels
// 0xFFRRGGBB; greyscale files (one component) copy each grey byte into red,
// green and blue. Any other number of output components (CMYK files, say)
// gives null. A stream the library rejects also gives null: the library's
// message goes to stderr, the load returns, and the decompressor, the file and
// any half-filled image are released. Warnings (a file cut short, say) do not
// stop the read; the library fills what is missing.
#pragma once

#include <cstdio>

#include "gfx/image.h"

// Why a JPEG load gave what it gave.
enum class JpegStatus {
    Complete,
    CannotOpen,             // the file could not be opened
    LibraryError,           // the library rejected the stream
    UnsupportedComponents,  // output is neither 3 (RGB) nor 1 (grey) components
    NoImage,                // createImage refused the size (or no screen is open)
};

// loadJpeg: a new image of the file's output width x height, owned by the
// caller (destroyImage), or null (see above). The file is closed on every path.
Image* loadJpeg(const char* fileName);

// decodeJpegStream: the same decode from a stream opened for binary reading,
// which the caller keeps and closes. `status`, when given, says why.
Image* decodeJpegStream(std::FILE* file, JpegStatus* status);
