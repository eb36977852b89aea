/*
 * Fits a picture into a display and maps indices between the two, forming products in 64 bits so
 * that they do not overflow int. Sizes used as divisors must not be zero.
 */
#include "gfx/scaling.h"

#include <algorithm>
#include <cstdint>

PictureBox fitPicture(int pictureWidth, int pictureHeight, int displayWidth, int displayHeight) {
    int64_t w = displayWidth;
    int64_t h = static_cast<int64_t>(displayWidth) * pictureHeight / pictureWidth;
    // Full width is tried first: 320 x 200 on 1920 x 1080 would need 1200 rows, so the height
    // becomes 1080 and the width 1728.
    if (h > displayHeight) {
        h = displayHeight;
        w = static_cast<int64_t>(displayHeight) * pictureWidth / pictureHeight;
    }
    w = std::max<int64_t>(w, 1);
    h = std::max<int64_t>(h, 1);
    return PictureBox{static_cast<int>((displayWidth - w) / 2),
                      static_cast<int>((displayHeight - h) / 2), static_cast<int>(w),
                      static_cast<int>(h)};
}

int sourceIndexFor(int dest, int destSize, int sourceSize) {
    return static_cast<int>(static_cast<int64_t>(dest) * sourceSize / destSize);
}

int firstDestIndexFor(int source, int destSize, int sourceSize) {
    // Adding sourceSize - 1 rounds the division up: source 1 of 2 on 5 destinations starts at (5 +
    // 1) / 2 = 3.
    return static_cast<int>((static_cast<int64_t>(source) * destSize + sourceSize - 1) / sourceSize);
}
