// PNG decoding: our reader beside libpng (decoding to 32-bit RGBA) and
// stb_image, in one run, on three 2048 x 2048 pictures made at start and
// written with libpng: a photo-like RGBA picture, a palette picture and an
// interlaced one. Every decoder reads the same bytes from memory and gives
// 8-bit RGBA (ours 0xAARRGGBB words). After the runs the ratios of our time
// to each reference are printed.
#include <benchmark/benchmark.h>
#include <png.h>
#include <stb_image.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "image/file_bytes.h"
#include "image/png/png.h"
#include "tests/png/libpng_reference.h"
#include "ratio_reporter.h"

namespace {

constexpr uint32_t SIZE = 2048;

struct Picture {
    const char* name;
    std::vector<uint8_t> file;
};
// makePictures fills this once, then main gives the benchmarks pointers to its elements. Adding an
// element after that could move the others and leave those pointers dangling.
std::vector<Picture> pictures;

// ---- Making the pictures ---------------------------------------------------

// Smooth shapes with grain, like a photograph: gradients, a few soft blobs
// and a little noise in every channel.
uint8_t photoSample(uint32_t x, uint32_t y, int channel, std::mt19937& noise) {
    const double fx = x / double(SIZE), fy = y / double(SIZE);
    double v = 90 + 60 * std::sin(fx * 6.0 + channel) * std::cos(fy * 4.0 - channel) +
               50 * std::exp(-((fx - 0.3) * (fx - 0.3) + (fy - 0.6) * (fy - 0.6)) * 12) + 40 * fy;
    // The cast comes before the subtraction because noise() is unsigned: a remainder of 2 must
    // give -2, not wrap to a huge value. Each call draws one number, so the pictures depend on the
    // order of the calls.
    v += int(noise() % 9) - 4;
    // With these constants v stays between 26 and 244. The clamp matters once they change, as
    // converting an out-of-range double to uint8_t is undefined.
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

bool writePng(const std::string& path, int colourType, int interlace, const std::vector<uint8_t>& pixels,
              int bytesPerPixel, const std::vector<png_color>& palette) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, SIZE, SIZE, 8, colourType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A palette picture needs its PLTE set before png_write_info writes the header chunks; the
    // RGBA pictures pass an empty palette and get none.
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    std::vector<png_bytep> rows(SIZE);
    // png_write_image takes the whole picture as row pointers, since for Adam7 it goes over the
    // rows once per pass. At 4 bytes per pixel, row 1 starts at byte 8192.
    for (uint32_t y = 0; y < SIZE; ++y)
        rows[y] = const_cast<png_bytep>(&pixels[size_t{y} * SIZE * bytesPerPixel]);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}

bool makePictures() {
    std::string folder = (std::filesystem::temp_directory_path() / "korvastrum-png-bench-XXXXXX").string();
    // mkdtemp writes the unique name over the X's inside folder itself, so dir is copied from it
    // only afterwards.
    if (mkdtemp(folder.data()) == nullptr) return false;
    const std::filesystem::path dir = folder;
    std::mt19937 noise(7);
    std::vector<uint8_t> rgba(size_t{SIZE} * SIZE * 4), indices(size_t{SIZE} * SIZE);
    for (uint32_t y = 0; y < SIZE; ++y)
        for (uint32_t x = 0; x < SIZE; ++x) {
            uint8_t* p = &rgba[(size_t{y} * SIZE + x) * 4];
            for (int c = 0; c < 3; ++c) p[c] = photoSample(x, y, c, noise);
            // Alpha falls from 255 at the top left to 128 at the bottom right, where x + y is 4094
            // and 4094 / 32 is 127.
            p[3] = static_cast<uint8_t>(255 - (x + y) / 32);
            // Packs three bits of red, three of green and two of blue into one byte. For (200,
            // 100, 150) that is 192 | 12 | 2 = 206, and palette entry 206 below unpacks to (192,
            // 96, 128).
            indices[size_t{y} * SIZE + x] = static_cast<uint8_t>((p[0] & 0xE0) | (p[1] >> 3 & 0x1C) | p[2] >> 6);
        }
    std::vector<png_color> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[i] = {static_cast<png_byte>(i & 0xE0), static_cast<png_byte>((i & 0x1C) << 3),
                      static_cast<png_byte>((i & 3) << 6)};
    const struct {
        const char* name;
        int colourType, interlace;
        const std::vector<uint8_t>& pixels;
        int bpp;
        std::vector<png_color> palette;
    } rgbaPhotoPaletteAndInterlaced[] = {
        {"rgba_photo", PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, rgba, 4, {}},
        {"palette", PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, indices, 1, palette},
        {"rgba_interlaced", PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7, rgba, 4, {}},
    };
    bool written = true;
    for (const auto& picture : rgbaPhotoPaletteAndInterlaced) {
        const std::string path = (dir / (std::string(picture.name) + ".png")).string();
        std::vector<uint8_t> file;
        // After one failure the && chain skips the remaining writes and reads, yet an entry with
        // an empty file is still pushed; main stops on the false result before using it. Reading
        // starts after writePng has closed the file, so no bytes are left in its buffer.
        written = written && writePng(path, picture.colourType, picture.interlace, picture.pixels, picture.bpp,
                                      picture.palette) &&
                  readFileBytes(path.c_str(), MAX_IMAGE_FILE_BYTES, &file) && !file.empty();
        pictures.push_back({picture.name, std::move(file)});
    }
    std::filesystem::remove_all(dir);
    return written;
}

// ---- The three decoders ----------------------------------------------------

void BM_Ours(benchmark::State& state, const Picture* picture) {
    for (auto _ : state) {
        void* block = decodePng(picture->file.data(), picture->file.size(), PngLayout::FullHeader);
        // The loop must be left by hand after SkipWithError. RatioReporter ignores a failed run,
        // so main finds 0 for it and prints no row for this picture.
        if (block == nullptr) {
            state.SkipWithError("our decoder refused the picture");
            break;
        }
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}

void BM_Libpng(benchmark::State& state, const Picture* picture) {
    for (auto _ : state) {
        // Declared inside the loop so that no iteration reuses the storage of the one before, just
        // as the other two decoders return a new block each time.
        std::vector<uint8_t> rgba;
        uint32_t width = 0, height = 0;
        if (!decodeWithLibpng(picture->file, &width, &height, &rgba)) {
            state.SkipWithError("libpng refused the picture");
            break;
        }
        benchmark::DoNotOptimize(rgba.data());
    }
}

void BM_Stb(benchmark::State& state, const Picture* picture) {
    for (auto _ : state) {
        int w, h, n;
        // The final 4 makes stb_image expand the palette picture to four channels too; n receives
        // the file's own channel count and is not used.
        stbi_uc* rgba = stbi_load_from_memory(picture->file.data(), static_cast<int>(picture->file.size()), &w, &h,
                                              &n, 4);
        if (rgba == nullptr) {
            state.SkipWithError("stb_image refused the picture");
            break;
        }
        benchmark::DoNotOptimize(rgba);
        stbi_image_free(rgba);
    }
}


}  // namespace

int main(int argc, char** argv) {
    if (!makePictures()) {
        std::fprintf(stderr, "png_bench: cannot make the test pictures\n");
        return 1;
    }
    for (const Picture& p : pictures) {
        // These names are also the keys looked up in reporter.times below, so both places must
        // change together.
        benchmark::RegisterBenchmark((std::string("ours/") + p.name).c_str(), BM_Ours, &p)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("libpng/") + p.name).c_str(), BM_Libpng, &p)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("stb_image/") + p.name).c_str(), BM_Stb, &p)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-16s %10s %10s %10s   %-18s %-18s\n", "picture", "ours ms", "libpng ms", "stb ms",
                "ours/libpng (<=1.0)", "ours/stb");
    for (const Picture& p : pictures) {
        const double ours = reporter.times[std::string("ours/") + p.name];
        const double lib = reporter.times[std::string("libpng/") + p.name];
        const double stb = reporter.times[std::string("stb_image/") + p.name];
        // Looking up a missing name creates it with 0, as for a failed or filtered-out benchmark;
        // skipping the row avoids dividing by that.
        if (ours == 0 || lib == 0 || stb == 0) continue;
        std::printf("%-16s %10.2f %10.2f %10.2f   %-18.3f %-18.3f  (%zu bytes)\n", p.name, ours, lib, stb,
                    ours / lib, ours / stb, p.file.size());
    }
    benchmark::Shutdown();
    return 0;
}
