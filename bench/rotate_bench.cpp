// rotateImage on the game's 48 x 48 tank pictures over every heading the game
// uses (0..357 in steps of 3), in nanoseconds per destination pixel
// (counter "per_pixel", in seconds: "1.5ns" is 1.5 nanoseconds). Beside it, in the same run:
//   - a plain copy of the same pixels (the floor: memory traffic only);
//   - the plain per-pixel reference the tests check rotateImage against
//     (tests/geometry/rotate_reference.h), rounding each place with
//     std::nearbyint: what the straightforward routine costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "geometry/matrix4.h"
#include "geometry/rotate.h"
#include "gfx/headless_screen.h"
#include "gfx/image.h"
#include "gfx/screen.h"
#include "tests/geometry/rotate_reference.h"

namespace {

constexpr int SIZE = 48;
constexpr int HEADING_STEP = 3;
constexpr int HEADINGS = 360 / HEADING_STEP;

struct Pictures {
    Image* source = nullptr;
    Image* destination = nullptr;

    Pictures() {
        source = createImage(SIZE, SIZE);
        destination = createImage(SIZE, SIZE);
        // A tank-like picture: a filled block in the middle, mask around it.
        for (int y = 8; y < 40; ++y)
            for (int x = 8; x < 40; ++x) imagePixels(source, y)[x] = 0xFF000000u | uint32_t(x * 5 + y);
    }
    ~Pictures() {
        destroyImage(source);
        destroyImage(destination);
    }
};

void reportPerPixel(benchmark::State& state) {
    // Pixels per second, inverted: seconds per pixel, shown as e.g. "1.5ns".
    const double pixels = double(state.iterations()) * HEADINGS * SIZE * SIZE;
    state.counters["per_pixel"] =
        benchmark::Counter(pixels, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RotateImage(benchmark::State& state) {
    Pictures pictures;
    for (auto _ : state) {
        for (int heading = 0; heading < 360; heading += HEADING_STEP) {
            rotateImage(pictures.destination, pictures.source, heading);
            benchmark::DoNotOptimize(pictures.destination);
            benchmark::ClobberMemory();
        }
    }
    reportPerPixel(state);
}

void BM_PlainCopyFloor(benchmark::State& state) {
    Pictures pictures;
    for (auto _ : state) {
        for (int heading = 0; heading < 360; heading += HEADING_STEP) {
            for (int y = 0; y < SIZE; ++y)
                std::memcpy(imagePixels(pictures.destination, y), imagePixels(pictures.source, y),
                            SIZE * sizeof(uint32_t));
            benchmark::DoNotOptimize(pictures.destination);
            benchmark::ClobberMemory();
        }
    }
    reportPerPixel(state);
}

void BM_PlainPerPixelRotate(benchmark::State& state) {
    Pictures pictures;
    for (auto _ : state) {
        for (int heading = 0; heading < 360; heading += HEADING_STEP) {
            referenceRotate(pictures.destination, pictures.source, heading);
            benchmark::DoNotOptimize(pictures.destination);
            benchmark::ClobberMemory();
        }
    }
    reportPerPixel(state);
}

BENCHMARK(BM_RotateImage);
BENCHMARK(BM_PlainCopyFloor);
BENCHMARK(BM_PlainPerPixelRotate);

}  // namespace

int main(int argc, char** argv) {
    // createImage needs an open screen; the headless one needs no display.
    useHeadlessScreen();
    if (!openScreen(640, 480, 32, true)) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    closeScreen();
    return 0;
}
