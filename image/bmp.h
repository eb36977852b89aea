// The BMP reader: uncompressed 1, 4, 8, 24 and 32 bits per pixel, run-length
// encoded 8-bit (RLE8) and 4-bit (RLE4) files, and 32-bit bit-field files,
// all with the 40-byte info header.
//
// Reading happens in two stages. loadBmp sizes a new image from the header's
// width and height (filled with MASK_COLOUR); readBmpPixels then decodes the
// pixels into it. Whatever the second stage cannot read stays MASK_COLOUR:
// a refused file gives an image of the header's size in MASK_COLOUR, a file
// that ends early gives the rows read so far (bottom up) with MASK_COLOUR
// above them. Nothing is printed.
//
// File layout used (little-endian): bytes 0-1 "BM", 10 data offset, 14 info
// header size (must be 40), 18 width and 22 height (signed; rows stored bottom
// row first), 28 bits per pixel, 30 compression. Then, for bit-field files,
// three 4-byte masks (red, green, blue); then the palette, (data offset - 54
// - mask bytes) / 4 entries of blue, green, red, unused; then the rows, each
// padded to a multiple of 4 bytes, read from where the palette ends.
//
// Choices where the format leaves room:
//   - The palette is local to one read and starts all zero: an index beyond
//     the entries the file gives shows opaque black (0xFF000000).
//   - A data offset below the header (and masks), or one implying more than
//     256 palette entries, is refused.
//   - Compression 3 (bit fields) is read at 32 bits per pixel only, each
//     channel scaled from its mask's width to 8 bits, alpha 0xFF (the 40-byte
//     header has no alpha mask). Masks must be non-zero runs of set bits.
//     Bit fields at any other depth are refused.
//   - Compression 1 is read at 8 bits only, compression 2 at 4 bits only;
//     pixels the stream does not reach (delta jumps, early ends) stay
//     MASK_COLOUR. Runs past the right edge are dropped, a stream that goes
//     past the top row or the end of the file stops there.
//   - Any other compression value, and any depth other than 1, 4, 8, 24, 32,
//     is refused (15 and 16 bits always are).
//   - Only images of 4 bytes per pixel are written; others are refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gfx/image.h"
#include "image/load_reason.h"

inline constexpr size_t BMP_HEADER_BYTES = 54;

// loadBmp: a new image of the file's width x height holding its pixels, owned
// by the caller (destroyImage). Null when the file cannot be opened or the
// size is refused by createImage (width or height not positive, which
// includes top-down files with a negative height; no screen open; too large).
// *why, when given, says why there is no image, or for an image whose pixels
// stop early (or were refused) why they stop; None for a whole picture.
Image* loadBmp(const char* fileName, LoadReason* why = nullptr);

// readBmpPixels: decodes the BMP file into the existing image, clipped to it
// (file row r goes to image row fileHeight - 1 - r). True when the whole
// picture was read; otherwise *why says where it stopped.
bool readBmpPixels(const char* fileName, Image* image, LoadReason* why = nullptr);

// The same two stages on a file held in memory. decodeBmp sizes the image from
// the first 54 bytes (missing bytes read as zero) like loadBmp;
// decodeBmpPixels gives the check that stopped it (None when every row, or
// the whole run-length stream, was read), and fills *why with it.
Image* decodeBmp(const uint8_t* data, size_t size, LoadReason* why = nullptr);
LoadFailure decodeBmpPixels(const uint8_t* data, size_t size, Image* image, LoadReason* why = nullptr);
