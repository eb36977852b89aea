// Taps and screens: on key scripts where every key is held for whole ticks,
// each tick's keys are sampled while held, so no tap is ever needed within a
// screen. Whatever the tap memory still changes would come from a press
// carried from one screen to the next. So the round loop must play such
// scripts exactly as it plays them with the twin's tap memory switched off:
// the same state after every frame and the same pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "game/frame_loop.h"
#include "game_test_support.h"

namespace {

constexpr int TANK_KEYS[] = {75, 77, 72, 80, 29, 32, 34, 19, 33, 30};
constexpr int SPACE = 57;
constexpr int ESC = 1;

// A two-player script: each key goes down and up in runs of 1 to 8 ticks,
// SPACE now and then, the fire keys often, so that rounds end often and keys
// change on the round-end screen and in a round's last frames.
std::vector<std::vector<int>> randomScript(uint32_t seed, int ticks) {
    std::mt19937 random(seed);
    std::vector<std::vector<int>> script(static_cast<size_t>(ticks));
    auto chance = [&random](uint32_t percent) { return random() % 100 < percent; };
    for (int key : TANK_KEYS) {
        const uint32_t percent = key == 29 || key == 30 ? 50 : 30;
        for (int t = 0; t < ticks;) {
            const int run = 1 + static_cast<int>(random() % 8);
            const bool held = chance(percent);
            for (int i = 0; i < run && t < ticks; ++i, ++t)
                if (held) script[static_cast<size_t>(t)].push_back(key);
        }
    }
    for (auto& line : script)
        if (chance(8)) line.push_back(SPACE);
    return script;
}

// What a run of the round loop showed: each frame's state and outcome, and
// a fingerprint of every presented picture, in order.
struct Played {
    std::vector<std::string> frames;
    std::vector<uint64_t> pictures;
    int roundEnds = 0;
};

std::string describe(const Match& m, const std::optional<RoundOutcome>& outcome) {
    std::string s;
    char buffer[96];
    for (const TankState& t : {m.green, m.blue}) {
        std::snprintf(buffer, sizeof buffer, "%a %a %a %d %d|", t.x, t.y, t.speed, t.heading, t.trackCounter);
        s += buffer;
    }
    for (const BulletSlots* slots : {&m.greenBullets, &m.blueBullets})
        for (const BulletSlot& b : *slots)
            if (b.active != 0) {
                std::snprintf(buffer, sizeof buffer, "%a %a %d;", b.x, b.y, b.heading);
                s += buffer;
            }
    if (outcome) s += outcome->message;
    return s;
}

class TapScreensTest : public MatchTest {
protected:
    void TearDown() override {
        headlessRememberTaps(true);
        MatchTest::TearDown();
    }

    // Plays the script from a fresh match, then holds ESC, which ends the loop.
    Played play(const std::vector<std::vector<int>>& script, bool rememberTaps) {
        headlessRememberTaps(rememberTaps);
        Played played;
        size_t tick = 0;
        const auto holdTick = [&] {
            static const std::vector<int> escape{ESC};
            headlessSetKeys(tick < script.size() ? script[tick] : escape);
        };
        headlessOnSleep([&](int) {
            ++tick;
            holdTick();
        });
        headlessOnPresent([&](const uint32_t* p, int w, int h, int pitch) {
            // FNV-1a over every third pixel of every third row: tanks, bullets
            // and glyphs are wider than that.
            uint64_t hash = 1469598103934665603u;
            for (int y = 0; y < h; y += 3)
                for (int x = 0; x < w; x += 3) hash = (hash ^ p[static_cast<size_t>(y) * pitch + x]) * 1099511628211u;
            played.pictures.push_back(hash);
        });
        match.green = TankState{};
        match.blue = TankState{};
        match.greenBullets = BulletSlots{};
        match.blueBullets = BulletSlots{};
        holdTick();
        playRounds(match, FrameObserver{[&](const Match& m, const std::optional<RoundOutcome>& o) {
            played.frames.push_back(describe(m, o));
            if (o) ++played.roundEnds;
        }});
        headlessOnSleep(nullptr);
        headlessOnPresent(nullptr);
        return played;
    }
};

TEST_F(TapScreensTest, RandomTwoPlayerScriptsPlayAsUnderPlainSampling) {
    loadSpritesFrom(ASSETS_DIR);
    int roundEnds = 0;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const std::vector<std::vector<int>> script = randomScript(seed, 3000);
        const Played remembered = play(script, true);
        const Played plain = play(script, false);
        ASSERT_EQ(remembered.frames.size(), plain.frames.size()) << "seed " << seed;
        for (size_t i = 0; i < plain.frames.size(); ++i)
            ASSERT_EQ(remembered.frames[i], plain.frames[i]) << "seed " << seed << ", frame " << i + 1;
        EXPECT_EQ(remembered.pictures, plain.pictures) << "seed " << seed;
        roundEnds += plain.roundEnds;
    }
    EXPECT_GE(roundEnds, 100) << "the scripts should end many rounds";
}

}  // namespace
