// BMP decoding: our reader beside stb_image on a 24-bit 2048 x 2048
// photo-like picture written at start into a temporary folder. Both read the
// same file and give 32-bit pixels (stb_image asked for 4 channels); then
// the same from memory. After the runs the ratios of our time to stb_image's
// are printed (target: no slower, ratio <= 1.0).
#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gfx/headless_screen.h"
#include "gfx/screen.h"
#include "image/bmp.h"
#include "ratio_reporter.h"

namespace {

// Times two BMP readers on one generated picture, held both as a file on disk and as bytes in
// memory. main fills the path and byte globals before any benchmark runs, and the four benchmark
// functions only read them, so both readers get identical input. Each result is freed inside the
// timed loop, so the cost of releasing it counts too. The reporter collects times under the
// registered names, and main pairs them up by those names for the ratios.
constexpr int SIZE = 2048;
std::string bmpPath;
std::vector<uint8_t> bmpBytes;

// Stores v low byte first and overwrites in place, so b must already reach at + 4 bytes. For 2048
// (0x800) the bytes are 0, 8, 0, 0.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Gradients, soft waves and grain in every channel, like a photograph.
std::vector<uint8_t> makeBmp() {
    const size_t row = size_t(SIZE) * 3;  // 6144, already a multiple of 4
    // 54 is the 14-byte file header plus the 40-byte info header. The zero fill supplies every
    // header field not set below, including compression 0, and the high bytes of the two-byte
    // fields at 26 and 28.
    std::vector<uint8_t> b(54 + row * SIZE, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, uint32_t(b.size()));
    put32(b, 10, 54);
    put32(b, 14, 40);
    put32(b, 18, SIZE);
    put32(b, 22, SIZE);
    b[26] = 1;
    b[28] = 24;
    // The fixed seed gives the same grain on every run, so timings from separate runs compare the
    // same picture.
    std::mt19937 noise(7);
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x)
            for (int c = 0; c < 3; ++c) {
                double fx = x / double(SIZE), fy = y / double(SIZE);
                // The grain adds -4 to 4, so v stays between 26 and 214; adding c shifts the waves
                // so the channels differ.
                double v = 100 + 70 * std::sin(fx * 5 + c) * std::cos(fy * 3 - c) + 40 * fy + int(noise() % 9) - 4;
                b[54 + size_t(y) * row + size_t(x) * 3 + size_t(c)] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return b;
}

void BM_OursFile(benchmark::State& state) {
    for (auto _ : state) {
        Image* image = loadBmp(bmpPath.c_str());
        if (image == nullptr) state.SkipWithError("loadBmp gave null");
        benchmark::DoNotOptimize(image);
        destroyImage(image);
    }
}

void BM_StbFile(benchmark::State& state) {
    for (auto _ : state) {
        int w, h, n;
        // n receives the file's own channel count; the final 4 sets the output format.
        stbi_uc* rgba = stbi_load(bmpPath.c_str(), &w, &h, &n, 4);
        if (rgba == nullptr) state.SkipWithError("stb_image gave null");
        benchmark::DoNotOptimize(rgba);
        stbi_image_free(rgba);
    }
}

void BM_OursMemory(benchmark::State& state) {
    for (auto _ : state) {
        Image* image = decodeBmp(bmpBytes.data(), bmpBytes.size());
        benchmark::DoNotOptimize(image);
        destroyImage(image);
    }
}

void BM_StbMemory(benchmark::State& state) {
    for (auto _ : state) {
        int w, h, n;
        stbi_uc* rgba = stbi_load_from_memory(bmpBytes.data(), int(bmpBytes.size()), &w, &h, &n, 4);
        benchmark::DoNotOptimize(rgba);
        stbi_image_free(rgba);
    }
}


}  // namespace

int main(int argc, char** argv) {
    // Must be a writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/korvastrum-bmp-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    bmpPath = std::string(folder) + "/photo.bmp";
    bmpBytes = makeBmp();
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read.
    std::ofstream(bmpPath, std::ios::binary).write(reinterpret_cast<const char*>(bmpBytes.data()),
                                                   std::streamsize(bmpBytes.size()));
    useHeadlessScreen();
    if (!openScreen(640, 480, 32, false)) return 1;

    benchmark::RegisterBenchmark("ours/file", BM_OursFile)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("stb_image/file", BM_StbFile)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ours/memory", BM_OursMemory)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("stb_image/memory", BM_StbMemory)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The keys built here must match the names registered above.
    for (const char* source : {"file", "memory"}) {
        double ours = reporter.times[std::string("ours/") + source];
        double stb = reporter.times[std::string("stb_image/") + source];
        if (ours > 0 && stb > 0)
            std::printf("24-bit 2048x2048 from %-6s ours %8.2f ms  stb_image %8.2f ms  ours/stb %.3f (target <= 1.0)\n",
                        source, ours, stb, ours / stb);
    }
    benchmark::Shutdown();
    closeScreen();
    std::filesystem::remove_all(folder);
    return 0;
}
