// The pure step and the drawing apart from it: the round loop on random key
// scripts gives the same states and the same pictures as the loop that drew
// while it stepped. (A state put back and stepped again: rules/sync_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "game/frame_loop.h"
#include "game/step.h"
#include "game_test_support.h"

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
    return (h ^ v) * 0x100000001B3ull;
}

uint64_t mixDouble(uint64_t h, double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return mix(h, bits);
}

uint64_t mixTank(uint64_t h, const TankState& t) {
    h = mixDouble(mixDouble(mixDouble(h, t.x), t.y), t.speed);
    return mix(mix(h, static_cast<uint64_t>(t.heading)), t.trackCounter);
}

uint64_t mixSlots(uint64_t h, const BulletSlots& slots) {
    for (const BulletSlot& s : slots)
        if (s.active != 0) h = mix(mixDouble(mixDouble(h, s.x), s.y), static_cast<uint64_t>(s.heading));
    return mix(h, 0xFF);
}

// Four independent lanes, so that hashing whole pictures stays quick.
uint64_t mixPicture(uint64_t h, const uint32_t* pixels, int width, int height, int pitch) {
    uint64_t lanes[4] = {1, 2, 3, 4};
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = pixels + static_cast<size_t>(y) * pitch;
        for (int x = 0; x < width; x += 4)
            for (int k = 0; k < 4; ++k) lanes[k] = (lanes[k] ^ row[x + k]) * 0x100000001B3ull;
    }
    for (uint64_t lane : lanes) h = mix(h, lane);
    return h;
}

using StepTest = MatchTest;

// Digests of the states reported after every frame and of every presented
// picture (round-end screens included), over three scripts of 700 ticks
// each, as the loop that drew each bullet between its move and its expiry
// gave them.
TEST_F(StepTest, RoundLoopGivesThePicturesAndStatesOfTheLoopThatDrewAsItStepped) {
    loadSpritesFrom(ASSETS_DIR);
    struct Case {
        uint64_t seed;
        uint64_t digest;
    } cases[] = {{1, 6579089223695256195ull}, {2, 16282746246026110408ull}, {3, 2025044333335437810ull}};
    for (const Case& c : cases) {
        uint64_t digest = 0xCBF29CE484222325ull;
        int rounds = 0;
        size_t ticks = 0;
        KeyScript script{SplitMix{c.seed}, {}};
        headlessSetKeys(script.nextTick());
        headlessOnSleep([&](int) {
            if (++ticks >= 700) {
                headlessSetKeys(std::vector<int>{ESC_KEY});
                return;
            }
            headlessSetKeys(script.nextTick());
        });
        headlessOnPresent([&](const uint32_t* p, int w, int h, int pitch) {
            digest = mixPicture(digest, p, w, h, pitch);
        });
        match.green = match.blue = TankState{};
        playRounds(match, FrameObserver{[&](const Match& m, const std::optional<RoundOutcome>& o) {
            digest = mixSlots(mixSlots(mixTank(mixTank(digest, m.green), m.blue), m.greenBullets),
                              m.blueBullets);
            digest = mix(digest, o ? static_cast<uint64_t>(o->winner) * 1000 + o->message.size() : 0);
            if (o) ++rounds;
        }});
        EXPECT_GE(rounds, 3) << "seed " << c.seed << ": the script should end several rounds";
        EXPECT_EQ(digest, c.digest) << "seed " << c.seed;
    }
}

}  // namespace
