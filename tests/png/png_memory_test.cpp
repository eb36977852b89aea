// The PNG reader's memory does not grow with the number of chunks: a file
// of a million empty ancillary chunks, and one whose image data is spread
// over a million one-byte IDAT chunks, decode within the file, the inflated
// data and the pixel block, plus a small constant. Measured as the growth of
// the process's peak resident memory during the decode (Linux).
#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "png_test_support.h"

namespace {

// A kibibyte figure from /proc/self/status ("VmRSS:", "VmHWM:"), or 0.
size_t statusKib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + field.size(), nullptr, 10);
    return 0;
}

// How far the peak resident memory rose above where it stood while `work`
// ran, in bytes; nullopt where the system cannot reset its peak.
std::optional<size_t> peakGrowth(const std::function<void()>& work) {
#if defined(__GLIBC__)
    malloc_trim(0);  // memory freed earlier must not serve the decode unseen
#endif
    {
        std::ofstream reset("/proc/self/clear_refs");
        if (!(reset << "5" << std::flush)) return std::nullopt;  // peak := current
    }
    const size_t before = statusKib("VmRSS:");
    if (before == 0 || statusKib("VmHWM:") == 0) return std::nullopt;
    work();
    const size_t peak = statusKib("VmHWM:");
    return peak > before ? (peak - before) * 1024 : 0;
}

constexpr size_t SMALL_CONSTANT = 1 << 20;

#if defined(__EMSCRIPTEN__)
#define SKIP_WHERE_UNMEASURABLE() GTEST_SKIP() << "the wasm heap lives inside the engine's own memory"
#elif defined(__SANITIZE_ADDRESS__)
#define SKIP_WHERE_UNMEASURABLE() GTEST_SKIP() << "the sanitizer's allocator keeps its own memory"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKIP_WHERE_UNMEASURABLE() GTEST_SKIP() << "the sanitizer's allocator keeps its own memory"
#endif
#endif
#ifndef SKIP_WHERE_UNMEASURABLE
#define SKIP_WHERE_UNMEASURABLE() (void)0
#endif

// Decodes the file and reports the peak growth against the bound.
void expectBounded(const Bytes& file, size_t inflatedBytes, size_t blockBytes) {
    Block block;
    const std::optional<size_t> growth = peakGrowth([&] { block = decode(file).block; });
    if (!growth) GTEST_SKIP() << "no /proc/self/clear_refs here";
    ASSERT_NE(block, nullptr);
    const size_t bound = inflatedBytes + blockBytes + SMALL_CONSTANT;
    EXPECT_LE(*growth, bound) << "file " << file.size() << " bytes";
    ::testing::Test::RecordProperty("peak_growth_bytes", std::to_string(*growth));
}

TEST(PngMemory, ManyAncillaryChunksCostNothingEach) {
    SKIP_WHERE_UNMEASURABLE();
    constexpr size_t CHUNKS = 1'000'000;
    const Bytes empty = chunk("teXt", {});
    Bytes file = png({ihdr(1, 1, 8, 0), idat({0, 9})});
    file.reserve(file.size() + CHUNKS * empty.size() + 12);
    for (size_t i = 0; i < CHUNKS; ++i) file.insert(file.end(), empty.begin(), empty.end());
    const Bytes end = iend();
    file.insert(file.end(), end.begin(), end.end());
    expectBounded(file, 2, 32 + 32);
}

TEST(PngMemory, ManyIdatChunksAreNotJoined) {
    SKIP_WHERE_UNMEASURABLE();
    constexpr uint32_t SIDE = 1024;
    Bytes rows;
    std::mt19937 random(3);
    for (uint32_t y = 0; y < SIDE; ++y) {
        rows.push_back(0);
        for (uint32_t x = 0; x < SIDE; ++x) rows.push_back(static_cast<uint8_t>(random()));
    }
    const Bytes stream = zlibCompress(rows);
    Bytes file = png({ihdr(SIDE, SIDE, 8, 0)});
    for (uint8_t byte : stream) {
        const Bytes piece = chunk("IDAT", {byte});
        file.insert(file.end(), piece.begin(), piece.end());
    }
    const Bytes end = iend();
    file.insert(file.end(), end.begin(), end.end());
    expectBounded(file, rows.size(), 32 + size_t{SIDE} * SIDE * 4);
}

}  // namespace
