// Helpers for the graphics layer's tests.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/headless_screen.h"
#include "gfx/image.h"
#include "gfx/screen.h"

// Pixel (x, y) of an image, read through its pitch.
inline uint32_t pixelOf(const ImagePtr& image, int x, int y) { return imagePixels(image.get(), y)[x]; }

// A picture of the screen as the last presentation showed it.
struct ScreenCapture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Presents the screen (screenUnlock(-1, -1)) and returns what was shown.
inline ScreenCapture presentAndCapture() {
    ScreenCapture shot;
    headlessOnPresent([&shot](const uint32_t* pixels, int width, int height, int pitchPixels) {
        shot.width = width;
        shot.height = height;
        shot.pixels.clear();
        for (int y = 0; y < height; ++y)
            shot.pixels.insert(shot.pixels.end(), pixels + static_cast<size_t>(y) * pitchPixels,
                               pixels + static_cast<size_t>(y) * pitchPixels + width);
    });
    screenUnlock(-1, -1);
    headlessOnPresent(nullptr);
    return shot;
}
