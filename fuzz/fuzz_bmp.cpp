// Fuzz target: any bytes through the BMP reader, from memory.
//
// Inputs whose header asks for a picture of more than 4M pixels are decoded
// into a small image instead (the reader clips to it), so that the fill of a
// huge, mostly empty image does not dominate the run.
#include <cstddef>
#include <cstdint>

#include "gfx/headless_screen.h"
#include "gfx/screen.h"
#include "image/bmp.h"

namespace {

constexpr int64_t MAX_FUZZ_PIXELS = int64_t{1} << 22;

int32_t i32At(const uint8_t* data, size_t size, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        if (at + i < size) v |= uint32_t{data[at + i]} << (8 * i);
    return static_cast<int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    useHeadlessScreen();
    return openScreen(640, 480, 32, false) ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int64_t width = i32At(data, size, 18), height = i32At(data, size, 22);
    if (width > 0 && height > 0 && width * height > MAX_FUZZ_PIXELS) {
        Image* small = createImage(16, 16);
        (void)decodeBmpPixels(data, size, small);
        destroyImage(small);
        return 0;
    }
    destroyImage(decodeBmp(data, size));
    return 0;
}
