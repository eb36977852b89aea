// JPEG decoding: our reader beside bare libjpeg decode loops (default
// settings, one scanline per call) on two 2048 x 2048 photo-like colour JPEG
// files written at start into a temporary folder: "smooth" (soft gradients,
// light grain) and "grainy" (the same with heavy grain, so far more coded
// detail per block). All read the same file.
//   bare_libjpeg      the scanlines go straight into one freshly allocated
//                     picture buffer (width x height x 3), the least a caller
//                     that wants the picture in memory does;
//   bare_libjpeg_row  the scanlines go into one reused row and are dropped
//                     (the decode alone, for comparison).
// After the runs the ratios of our time to each loop's are printed (target:
// at most 1.0 times bare_libjpeg).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>
// jpeglib.h needs size_t and FILE declared first
#include <jpeglib.h>

#include "gfx/headless_screen.h"
#include "gfx/screen.h"
#include "image/jpeg.h"
#include "ratio_reporter.h"

namespace {

constexpr int SIZE = 2048;

struct Picture {
    const char* name;
    int grain;  // noise amplitude added to every sample
    std::string path;
};
Picture pictures[] = {{"smooth", 4, {}}, {"grainy", 40, {}}};

bool makeJpeg(const std::string& path, int grain) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = SIZE;
    cinfo.image_height = SIZE;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::mt19937 noise(7);
    std::vector<uint8_t> row(size_t(SIZE) * 3);
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x)
            for (int c = 0; c < 3; ++c) {
                double fx = x / double(SIZE), fy = y / double(SIZE);
                double v = 100 + 70 * std::sin(fx * 5 + c) * std::cos(fy * 3 - c) + 40 * fy +
                           int(noise() % uint32_t(2 * grain + 1)) - grain;
                row[size_t(x) * 3 + size_t(c)] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(f) == 0;
}

void BM_Ours(benchmark::State& state, const Picture* picture) {
    for (auto _ : state) {
        Image* image = loadJpeg(picture->path.c_str());
        if (image == nullptr) state.SkipWithError("loadJpeg gave null");
        benchmark::DoNotOptimize(image);
        destroyImage(image);
    }
}

// keepPicture: every row into its own place in one picture buffer; else all
// rows into one reused row.
void bareLoop(benchmark::State& state, const Picture* source, bool keepPicture) {
    for (auto _ : state) {
        std::FILE* f = std::fopen(source->path.c_str(), "rb");
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, f);
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        const size_t stride = size_t(cinfo.output_width) * size_t(cinfo.output_components);
        uint8_t* picture = static_cast<uint8_t*>(std::malloc(keepPicture ? stride * cinfo.output_height : stride));
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = picture + (keepPicture ? stride * cinfo.output_scanline : 0);
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        benchmark::DoNotOptimize(picture[0]);
        std::free(picture);
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
    }
}

void BM_BareLibjpeg(benchmark::State& state, const Picture* p) { bareLoop(state, p, true); }
void BM_BareLibjpegRow(benchmark::State& state, const Picture* p) { bareLoop(state, p, false); }


}  // namespace

int main(int argc, char** argv) {
    char folder[] = "/tmp/korvastrum-jpeg-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    for (Picture& p : pictures) {
        p.path = std::string(folder) + "/" + p.name + ".jpg";
        if (!makeJpeg(p.path, p.grain)) return 1;
    }
    useHeadlessScreen();
    if (!openScreen(640, 480, 32, false)) return 1;

    for (const Picture& p : pictures) {
        const std::string name = p.name;
        benchmark::RegisterBenchmark(("ours/" + name).c_str(), BM_Ours, &p)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("bare_libjpeg/" + name).c_str(), BM_BareLibjpeg, &p)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("bare_libjpeg_row/" + name).c_str(), BM_BareLibjpegRow, &p)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Picture& p : pictures) {
        const std::string name = p.name;
        double ours = reporter.times["ours/" + name], bare = reporter.times["bare_libjpeg/" + name];
        double row = reporter.times["bare_libjpeg_row/" + name];
        if (ours > 0 && bare > 0 && row > 0)
            std::printf("%-7s 2048x2048 JPEG: ours %.2f ms, bare loop into a picture %.2f ms, into one row %.2f ms; "
                        "ours/picture loop %.3f (target <= 1.0), ours/row loop %.3f\n",
                        p.name, ours, bare, row, ours / bare, ours / row);
    }
    benchmark::Shutdown();
    closeScreen();
    std::filesystem::remove_all(folder);
    return 0;
}
