/*
 * Builds, checks and frees image blocks, in which one malloc holds the header and the pixel rows
 * behind it. Both allocators take a block with a finished header from allocateUnfilled and differ
 * only in which slots they then write. The size arithmetic runs through checked helpers before
 * memory is requested, so a refused size returns null without allocating.
 */
#include "gfx/image.h"

#include <cstdlib>

#include "gfx/checked_size.h"

namespace {

// Pitch and block size for a width x height image, or false when they do
// not fit the limits of an image block.
bool blockSize(int width, int height, size_t* pitch, size_t* total) {
    size_t rowBytes = 0;
    size_t rounded = 0;
    size_t pixelBytes = 0;
    if (!checkedMul(static_cast<size_t>(width), IMAGE_BPP, &rowBytes) ||
        !checkedAdd(rowBytes, 15, &rounded))
        return false;
    // Adding 15 and clearing the low four bits rounds up to 16: width 5 gives 20 bytes, then 35,
    // then a pitch of 32.
    rounded &= ~size_t{15};
    if (!checkedMul(rounded, static_cast<size_t>(height), &pixelBytes) ||
        !checkedAdd(pixelBytes, sizeof(ImageHeader), total))
        return false;
    // The total is already written here but the pitch is not, so neither output may be used after
    // false.
    if (*total > MAX_IMAGE_BLOCK_BYTES) return false;
    *pitch = rounded;
    return true;
}

// The block with its header written and its pixel slots unset.
Image* allocateUnfilled(int width, int height) {
    // Must precede blockSize, whose casts to size_t would turn a negative size into a huge one.
    if (width <= 0 || height <= 0) return nullptr;
    size_t pitch = 0;
    size_t total = 0;
    if (!blockSize(width, height, &pitch, &total)) return nullptr;
    auto* image = static_cast<Image*>(std::malloc(total));
    if (image == nullptr) return nullptr;

    ImageHeader& h = image->header;
    // Zeroes the reserved bytes too, which malloc leaves indeterminate.
    h = ImageHeader{};
    h.type = IMAGE_TYPE;
    h.bpp = IMAGE_BPP;
    h.width = width;
    h.height = height;
    h.pitch = static_cast<int32_t>(pitch);
    return image;
}

}  // namespace

Image* allocateImage(int width, int height, uint32_t fill) {
    Image* image = allocateUnfilled(width, height);
    if (image == nullptr) return nullptr;
    // Every slot, the spare ones at the row ends included.
    auto* slots = reinterpret_cast<uint32_t*>(imageRow(image, 0));
    const size_t slotCount = static_cast<size_t>(image->header.height) *
                             static_cast<size_t>(image->header.pitch) / sizeof(uint32_t);
    for (size_t i = 0; i < slotCount; ++i) slots[i] = fill;
    return image;
}

Image* allocateImageForOverwrite(int width, int height) {
    Image* image = allocateUnfilled(width, height);
    if (image == nullptr) return nullptr;
    // At most 3 slots, as the pitch is rounded to four pixels: width 5 leaves (32 - 20) / 4 = 3,
    // width 8 none.
    const int spare = (image->header.pitch - width * IMAGE_BPP) / IMAGE_BPP;
    for (int y = 0; y < height && spare > 0; ++y) {
        uint32_t* rowEnd = imagePixels(image, y) + width;
        for (int i = 0; i < spare; ++i) rowEnd[i] = MASK_COLOUR;
    }
    return image;
}

bool imageIsUsable(const Image* image) {
    if (image == nullptr) return false;
    const ImageHeader& h = image->header;
    // The product is taken in 64 bits so that a huge width in a bad header cannot overflow and
    // pass.
    return h.bpp == IMAGE_BPP && h.width > 0 && h.height > 0 &&
           static_cast<int64_t>(h.pitch) >= static_cast<int64_t>(h.width) * IMAGE_BPP;
}

void destroyImage(Image* image) {
    std::free(image);
}
