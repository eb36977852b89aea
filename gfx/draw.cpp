/*
 * Draws images and text into 32-bit image blocks, working out the clipping before any pixel is
 * written. blitImage and drawTextInto take 64-bit positions, which roundToPixel can make from
 * floats, so a place far outside the target is clipped without overflowing int. Both return the
 * clipped rectangle in target coordinates, the form markWritten takes, and an empty one when
 * nothing was drawn.
 */
#include "gfx/draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/font.h"
#include "gfx/image.h"

namespace {

// Positions beyond this can never overlap an image (images are below 2^31
// bytes, so below 2^29 pixels wide), and stay far inside int64 arithmetic.
constexpr float FAR_OUT = 1.0e12f;

}  // namespace

bool roundToPixel(float v, int64_t* out) {
    // llround has no defined result for NaN or for values beyond its range, so these are refused
    // first; *out then keeps its old value.
    if (!std::isfinite(v) || std::fabs(v) > FAR_OUT) return false;
    *out = static_cast<int64_t>(std::llround(v));
    return true;
}

PixelRect blitImage(Image* target, int64_t x, int64_t y, const Image* source, PutMode mode) {
    if (!imageIsUsable(target) || !imageIsUsable(source)) return {};
    const int64_t targetW = target->header.width;
    const int64_t targetH = target->header.height;
    const int64_t sourceW = source->header.width;
    const int64_t sourceH = source->header.height;

    // The overlap in target coordinates. With x = -3, a source 10 wide and a target 640 wide, left
    // is 0 and right is 7, so each row copies 7 pixels from source column left - x = 3.
    const int64_t left = std::max<int64_t>(x, 0);
    const int64_t right = std::min<int64_t>(x + sourceW, targetW);
    const int64_t top = std::max<int64_t>(y, 0);
    const int64_t bottom = std::min<int64_t>(y + sourceH, targetH);
    if (left >= right || top >= bottom) return {};

    const auto count = static_cast<size_t>(right - left);
    for (int64_t ty = top; ty < bottom; ++ty) {
        const uint32_t* from = imagePixels(source, static_cast<int>(ty - y)) + (left - x);
        uint32_t* to = imagePixels(target, static_cast<int>(ty)) + left;
        if (mode == PutMode::Pset) {
            // memmove, because from and to can overlap when both images are the same block.
            std::memmove(to, from, count * sizeof(uint32_t));
            continue;
        }
        for (size_t i = 0; i < count; ++i) {
            const uint32_t pixel = from[i];
            // The top byte takes no part in the test, so a mask pixel is skipped whatever its
            // alpha.
            if ((pixel & 0x00FFFFFFu) != MASK_KEY_RGB) to[i] = pixel & 0x00FFFFFFu;
        }
    }
    return PixelRect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
                     static_cast<int>(bottom)};
}

PixelRect drawTextInto(Image* target, int64_t x, int64_t y, std::string_view text,
                       uint32_t colour) {
    if (!imageIsUsable(target) || text.empty()) return {};
    const int64_t targetW = target->header.width;
    const int64_t targetH = target->header.height;
    if (y >= targetH || y + GLYPH_SIZE <= 0) return {};
    // Cells past the right edge draw nothing, so at most this many count.
    const int64_t cells = std::min<int64_t>(static_cast<int64_t>(text.size()),
                                            (targetW - x + GLYPH_SIZE - 1) / GLYPH_SIZE);
    if (cells <= 0 || x + cells * GLYPH_SIZE <= 0) return {};

    // Cells wholly left of the edge are skipped without a look.
    const int64_t firstCell = x >= 0 ? 0 : (-x) / GLYPH_SIZE;
    // With x = -20 the loop starts at cell 2, whose cellX is -4, so its columns 4..7 show.
    for (int64_t i = firstCell; i < cells; ++i) {
        const int64_t cellX = x + i * GLYPH_SIZE;
        if (cellX + GLYPH_SIZE <= 0) continue;
        const uint8_t* rows = glyphRows(static_cast<unsigned char>(text[static_cast<size_t>(i)]));
        for (int row = 0; row < GLYPH_SIZE; ++row) {
            const int64_t py = y + row;
            if (py < 0 || py >= targetH || rows[row] == 0) continue;
            uint32_t* line = imagePixels(target, static_cast<int>(py));
            for (int col = 0; col < GLYPH_SIZE; ++col) {
                const int64_t px = cellX + col;
                if (px < 0 || px >= targetW) continue;
                if (rows[row] & (0x80u >> col)) line[px] = colour;
            }
        }
    }
    return PixelRect{static_cast<int>(std::max<int64_t>(x, 0)),
                     static_cast<int>(std::max<int64_t>(y, 0)),
                     static_cast<int>(std::min<int64_t>(x + cells * GLYPH_SIZE, targetW)),
                     static_cast<int>(std::min<int64_t>(y + GLYPH_SIZE, targetH))};
}
