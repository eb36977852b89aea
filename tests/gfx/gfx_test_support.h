// Helpers for the graphics layer's tests.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/headless_screen.h"
#include "gfx/image.h"
#include "gfx/screen.h"

// Owns an Image for the length of a test.
struct ImageHandle {
    Image* image;
    explicit ImageHandle(Image* i) : image(i) {}
    ImageHandle(const ImageHandle&) = delete;
    ImageHandle& operator=(const ImageHandle&) = delete;
    ~ImageHandle() { destroyImage(image); }
    Image* get() const { return image; }
    uint32_t at(int x, int y) const { return imagePixels(image, y)[x]; }
    void set(int x, int y, uint32_t v) { imagePixels(image, y)[x] = v; }
};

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
