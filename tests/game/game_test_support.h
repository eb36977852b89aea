// Shared pieces of the game tests: a headless screen with the committed
// sprites loaded into a match, and helpers to read the screen.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <vector>

#include "game/frame_loop.h"
#include "game/controls.h"
#include "game/match.h"
#include "game/playfield.h"
#include "motion_figures.h"
#include "split_mix.h"
#include "test_support.h"

inline const std::filesystem::path ASSETS_DIR = std::filesystem::path(KORVASTRUM_SOURCE_DIR) / "assets";


// Held keys as players hold them: each key flips now and then, SPACE is
// pressed often enough to leave round-end screens.
struct KeyScript {
    SplitMix random;
    std::vector<int> held;

    std::vector<int> nextTick() {
        static constexpr int KEYS[] = {75, 77, 72, 80, 29, 32, 34, 19, 33, 30};
        std::vector<int> keys;
        for (int key : KEYS) {
            const bool was = std::find(held.begin(), held.end(), key) != held.end();
            if (was != random.chance(12)) keys.push_back(key);
        }
        held = keys;
        if (random.chance(10)) keys.push_back(SPACE_KEY);
        return keys;
    }
};

// Holds exactly these keys and lets the layer sample them, as the ESC test
// at the start of every frame does (keyDown outside the lock samples).
inline void holdKeys(std::initializer_list<int> codes) {
    const std::vector<int> keys(codes);
    headlessSetKeys(keys);
    keyDown(0);
}

// One frame as the round loop plays it: the controls read through the
// game's binding (the ESC test, then both tanks under the lock), then the frame.
inline std::optional<RoundOutcome> playKeyedFrame(Match& match, const FrameObserver& observer = {}) {
    return playFrame(match, readPlayControls(), observer);
}

// What a tank's five keys hold now, as the tank's controls.
inline TankControls keysAsControls(const TankKeys& keys) {
    TankControls controls;
    for (TankControl control : TANK_CONTROL_LIST) controls[control] = keyDown(keys[control]) != 0;
    return controls;
}

// The last presented screen, copied out of the presentation hook.
struct ScreenGrab {
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;
    uint64_t count = 0;

    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    void watch() {
        headlessOnPresent([this](const uint32_t* p, int w, int h, int pitch) {
            ++count;
            width = w;
            height = h;
            pixels.resize(static_cast<size_t>(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = p[static_cast<size_t>(y) * pitch + x];
        });
    }
};

// A headless screen and a match at the start of a round, sprites loaded
// from the committed asset files (or none, for the rule tests that do not
// need pictures).
class MatchTest : public HeadlessScreenTest {
protected:
    void SetUp() override {
        HeadlessScreenTest::SetUp();
        bindControls(twoPlayerBinding());
        resetRound(match);
    }
    void TearDown() override {
        releaseSprites(match.sprites);
        HeadlessScreenTest::TearDown();
    }
    void loadSpritesFrom(const std::filesystem::path& dir) {
        const std::filesystem::path here = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        loadSprites(match.sprites);
        std::filesystem::current_path(here);
    }
    Match match;
};
