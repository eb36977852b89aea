// One game frame on the headless screen (its 30 ms pause is virtual there),
// with both tanks moving and all 26 bullets flying, beside a floor that only
// clears a 640 x 480 screen and copies the same pixels the frame puts (66
// wall blocks, the bird, two 48 x 48 tanks, 26 bullets) with plain copies.
// Target: the frame at most 2 times the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "game/frame_loop.h"
#include "game/match.h"
#include "game/playfield.h"
#include "gfx/headless_screen.h"
#include "gfx/screen.h"

namespace {

const std::filesystem::path ASSETS = std::filesystem::path(__FILE__).parent_path().parent_path() / "assets";

// Tanks driving along the top of the field, bullets in lanes below them,
// clear of the bird and of each other, so that no rule ends the frame.
void setUpFlyingFrame(Match& match) {
    match.green.x = 400;
    match.green.y = 100;
    match.green.speed = 2.1;
    match.green.heading = 270;
    match.blue.x = 150;
    match.blue.y = 100;
    match.blue.speed = 2.1;
    match.blue.heading = 90;
    for (int i = 0; i <= LAST_BULLET_SLOT; ++i) {
        match.greenBullets[i] = BulletSlot{60.0 + 20 * i, 400, 0, 1};
        match.blueBullets[i] = BulletSlot{60.0 + 20 * i, 300, 180, 1};
    }
}

struct HeadlessMatch {
    Match match;
    HeadlessMatch() {
        useHeadlessScreen();
        openScreen(640, 480, 32, true);
        const std::filesystem::path here = std::filesystem::current_path();
        std::filesystem::current_path(ASSETS);
        loadSprites(match.sprites);
        std::filesystem::current_path(here);
        resetRound(match);
    }
    ~HeadlessMatch() {
        releaseSprites(match.sprites);
        closeScreen();
    }
};

void BM_RunFrame(benchmark::State& state) {
    HeadlessMatch game;
    if (game.match.sprites.block == nullptr || game.match.sprites.bird == nullptr ||
        game.match.sprites.bullet == nullptr) {
        state.SkipWithError("sprite files not found");
        return;
    }
    for (auto _ : state) {
        setUpFlyingFrame(game.match);
        // The frame as the round loop plays it: ESC test, frame, pause.
        const auto outcome = playFrame(game.match, readPlayControls(), FrameObserver{});
        if (!outcome) sleepMs(FRAME_DELAY_MS);
        benchmark::DoNotOptimize(outcome);
        if (outcome) {
            state.SkipWithError("a rule ended the benchmark frame");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Plain row copies of a w x h block of pixels into the screen at (x, y),
// clipped to the screen.
void copyPixels(uint32_t* screen, const uint32_t* source, int w, int h, int x, int y) {
    for (int row = 0; row < h; ++row) {
        const int sy = y + row;
        if (sy < 0 || sy >= 480) continue;
        const int left = std::max(x, 0);
        const int right = std::min(x + w, 640);
        if (right <= left) continue;
        std::memcpy(screen + sy * 640 + left, source + row * w + (left - x),
                    static_cast<size_t>(right - left) * sizeof(uint32_t));
    }
}

void BM_FrameFloor(benchmark::State& state) {
    std::vector<uint32_t> screen(640 * 480);
    const std::vector<uint32_t> block(32 * 32, 0xFF808080u);
    const std::vector<uint32_t> bird(32 * 32, 0xFFFF8000u);
    const std::vector<uint32_t> tank(48 * 48, 0xFF00A000u);
    const std::vector<uint32_t> bullet(5 * 5, 0xFFFFFF00u);
    for (auto _ : state) {
        std::fill(screen.begin(), screen.end(), 0xFF000000u);
        for (int i = 0; i <= 639; i += 32) {
            copyPixels(screen.data(), block.data(), 32, 32, i, 0);
            copyPixels(screen.data(), block.data(), 32, 32, i, 447);
        }
        for (int j = 32; j <= 447; j += 32) {
            copyPixels(screen.data(), block.data(), 32, 32, 0, j);
            copyPixels(screen.data(), block.data(), 32, 32, 607, j);
        }
        copyPixels(screen.data(), bird.data(), 32, 32, 304, 224);
        copyPixels(screen.data(), tank.data(), 48, 48, 400, 100);
        copyPixels(screen.data(), tank.data(), 48, 48, 150, 100);
        for (int i = 0; i <= LAST_BULLET_SLOT; ++i) {
            copyPixels(screen.data(), bullet.data(), 5, 5, 60 + 20 * i, 391);
            copyPixels(screen.data(), bullet.data(), 5, 5, 60 + 20 * i, 309);
        }
        benchmark::DoNotOptimize(screen.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_RunFrame);
BENCHMARK(BM_FrameFloor);
BENCHMARK_MAIN();
