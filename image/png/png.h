// The PNG reader: a PNG file (8-byte signature, then CRC-checked chunks) into
// a new block of 32-bit pixels.
//
// Strict about structure, lenient about content: every chunk's CRC must be
// right, IHDR must come first and IEND last; every chunk other than IHDR,
// PLTE, tRNS and IDAT is skipped once its CRC has passed. Samples are taken
// as stored (no gamma or colour-space correction), 16-bit samples are cut to
// their high byte, greys of 1, 2 and 4 bits are scaled by 255, 85 and 17, and
// a tRNS key or palette alpha gives the pixel's alpha. Every colour is
// 0xAARRGGBB.
//
// Every failure gives null: no partial image, nothing printed, nothing leaked.
// The optional `why` of each entry point receives the check that refused the
// file (the first one the walk meets), or None for a decoded picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/load_reason.h"

// Where the pixels go in the returned block (one heap allocation, zero-filled
// and then written once per pixel):
//   ShortHeader   a 4-byte header (a 16-bit word: width << 3 | 4, then a
//                 16-bit word: height), then width*height pixels, no row gap;
//                 pixel (x, y) at byte 4 + (y*width + x)*4. Holds a width of
//                 at most 8191 and a height of at most 65535; larger images
//                 give null in this layout.
//   FullHeader    an Image (gfx/image.h) with type 7, bpp 4 and pitch =
//                 width*4 rounded up to a multiple of 32; pixel (x, y) at
//                 byte 32 + y*pitch + x*4. Release it with destroyImage.
//   BareBottomUp  width*height pixels, no header, bottom row first; pixel
//                 (x, y) at byte ((height-1-y)*width + x)*4, stored with red
//                 and blue exchanged (0xAABBGGRR).
// Each pixel is one 32-bit little-endian word. Any other value gives null.
enum class PngLayout { ShortHeader = 1, FullHeader = 2, BareBottomUp = 3 };

// loadPng: reads the whole file at fileName (a zero-terminated path) and
// decodes it with decodePng. The caller owns the block (free it with free(),
// or destroyImage for FullHeader). Null when the file cannot be read or is
// not a PNG this reader accepts.
void* loadPng(const char* fileName, PngLayout layout, LoadReason* why = nullptr);

// decodePng: the same for a PNG held whole in memory. The buffer is neither
// changed nor freed. Null for a null buffer, for 48 bytes or fewer, and for
// every file loadPng would refuse.
void* decodePng(const uint8_t* buffer, size_t size, PngLayout layout, LoadReason* why = nullptr);
