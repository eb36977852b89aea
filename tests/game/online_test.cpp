// The tick the online session advances is the round loop's tick (the input
// byte and the saved state: rules/online_bytes_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "game/online.h"
#include "game/tick.h"
#include "game_test_support.h"

namespace {

struct Frame {
    size_t tick;
    PlayState state;
    int rule;  // 0, or the hit rule that ended the round in this frame
    friend bool operator==(const Frame&, const Frame&) = default;
};

Controls controlsOfKeys(const std::vector<int>& keys) {
    const auto held = [&keys](int code) { return std::find(keys.begin(), keys.end(), code) != keys.end(); };
    const auto tank = [&held](const TankKeys& k) {
        TankControls controls;
        for (TankControl control : TANK_CONTROL_LIST) controls[control] = held(k[control]);
        return controls;
    };
    Controls c;
    c.green = tank(GREEN_KEYS);
    c.blue = tank(BLUE_KEYS);
    c.space = held(SPACE_KEY);
    return c;
}

using OnlineTick = MatchTest;

// The round loop on the headless screen, its keys held a tick at a time,
// and advanceTick with each tick's controls play the same frames in the same
// ticks: hit frames with the round-end screen's first poll, the poll that
// sees SPACE with the next round's first frame.
TEST_F(OnlineTick, AdvanceTickPlaysTheFramesOfTheRoundLoopsTicks) {
    for (uint64_t seed : {21u, 22u, 23u}) {
        constexpr size_t TICKS = 900;
        std::vector<std::vector<int>> keys;
        KeyScript script{SplitMix{seed}, {}};
        for (size_t t = 0; t < TICKS; ++t) keys.push_back(script.nextTick());

        std::vector<Frame> looped;
        size_t tick = 0;
        headlessSetKeys(keys[0]);
        headlessOnSleep([&](int) {
            ++tick;
            headlessSetKeys(tick < TICKS ? keys[tick] : std::vector<int>{ESC_KEY});
        });
        static_cast<PlayState&>(match) = PlayState{};
        playRounds(match, FrameObserver{[&](const Match& m, const std::optional<RoundOutcome>& o) {
            looped.push_back(Frame{tick, m, o ? m.endRule : 0});
        }});

        std::vector<Frame> advanced;
        PlayState state;
        resetRound(state);
        for (size_t t = 0; t < TICKS; ++t)
            advanceTick(state, controlsOfKeys(keys[t]), [&](const PlayState& s, const std::optional<RoundOutcome>& o) {
                advanced.push_back(Frame{t, s, o ? s.endRule : 0});
            });

        const auto rounds = std::count_if(looped.begin(), looped.end(), [](const Frame& f) { return f.rule != 0; });
        EXPECT_GE(rounds, 3) << "seed " << seed << ": the script should end several rounds";
        EXPECT_TRUE(looped == advanced) << "seed " << seed << ": " << looped.size() << " and " << advanced.size()
                                        << " frames";
        // ESC ends a tick before anything is stepped.
        Controls escape = controlsOfKeys(keys[0]);
        escape.escape = true;
        const PlayState before = state;
        advanceTick(state, escape);
        EXPECT_EQ(state, before);
    }
}

}  // namespace
