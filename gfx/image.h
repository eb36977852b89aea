// The image buffer: one heap block, a 32-byte header followed by pixel rows.
//
// Layout (every offset is fixed; readers, the rotation and the screen layer
// all address pixels through it):
//   bytes 0..31                   ImageHeader
//   byte 32 + y*pitch + x*bpp     pixel (x, y), a 32-bit 0xAARRGGBB value,
//                                 stored little-endian (blue first)
// Row 0 is the top row. The bytes from width*bpp up to pitch at the end of
// a row are spare: never drawn, never shown, never read as pixels. The block
// is 32 + height*pitch bytes long. Always take pitch from the header:
// createImage rounds width*4 up to 16 bytes, the PNG reader to 32.
//
// Ownership: whoever obtains an Image (createImage, an image reader) owns it
// and releases it exactly once with destroyImage, which only frees the block.
// A producer that builds an Image itself allocates it with malloc/calloc and
// writes the whole header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct ImageHeader {
    int32_t type;        // always IMAGE_TYPE
    int32_t bpp;         // bytes per pixel, 4 for every image here
    int32_t width;       // pixels per row
    int32_t height;      // rows
    int32_t pitch;       // bytes from one row start to the next, >= width*bpp
    uint8_t reserved[12];
};
static_assert(sizeof(ImageHeader) == 32, "the image header is a 32-byte contract");

// An Image is the header; the pixel rows follow it in the same block.
struct Image {
    ImageHeader header;
};

inline constexpr int32_t IMAGE_TYPE = 7;
inline constexpr int32_t IMAGE_BPP = 4;

// Magenta with alpha 255: the fill of a new image and the "nothing here" key.
// A Trans put compares only the low 24 bits.
inline constexpr uint32_t MASK_COLOUR = 0xFFFF00FFu;
inline constexpr uint32_t MASK_KEY_RGB = 0x00FF00FFu;

// Start of row y (no bounds check; callers keep 0 <= y < height).
inline uint8_t* imageRow(Image* image, int y) {
    return reinterpret_cast<uint8_t*>(image) + sizeof(ImageHeader) +
           static_cast<size_t>(y) * static_cast<size_t>(image->header.pitch);
}
inline const uint8_t* imageRow(const Image* image, int y) {
    return reinterpret_cast<const uint8_t*>(image) + sizeof(ImageHeader) +
           static_cast<size_t>(y) * static_cast<size_t>(image->header.pitch);
}
inline uint32_t* imagePixels(Image* image, int y) {
    return reinterpret_cast<uint32_t*>(imageRow(image, y));
}
inline const uint32_t* imagePixels(const Image* image, int y) {
    return reinterpret_cast<const uint32_t*>(imageRow(image, y));
}

// allocateImage: a new width x height block at 4 bytes per pixel, pitch =
// width*4 rounded up to a multiple of 16, every pixel slot (the spare ones at
// the row ends included) set to fill. Needs no screen: the layer builds
// createImage (gfx/screen.h), with its open-screen rule, on top of it.
// Null when width <= 0 or height <= 0, when the block size does not fit the
// image block limit, or when the allocation fails.
Image* allocateImage(int width, int height, uint32_t fill);

// allocateImageForOverwrite: the same block with the same null cases, but
// only the spare slots at the row ends get MASK_COLOUR; the pixels themselves
// are left unset, for a producer that writes every one of them.
Image* allocateImageForOverwrite(int width, int height);

// imageIsUsable: the header describes a block of this layout that can be
// addressed: 4 bytes per pixel, positive sizes, pitch covering a row.
bool imageIsUsable(const Image* image);

// destroyImage: frees the block. Null is accepted and ignored.
void destroyImage(Image* image);

// ImagePtr: sole owner of one Image, released with destroyImage when it goes
// out of scope. For code that holds an image over several steps or paths:
//   ImagePtr image(loadImage(name));
struct ImageDeleter {
    void operator()(Image* image) const { destroyImage(image); }
};
using ImagePtr = std::unique_ptr<Image, ImageDeleter>;
