// The game's side of online play: the input byte, the tick the session
// advances, and the state it saves.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "game/online.h"
#include "game/step.h"
#include "game_test_support.h"

namespace {

TEST(OnlineInput, EachControlHasItsBitAndEachPlayerHisTank) {
    struct Case {
        TankControls tank;
        bool space, escape;
        NetInput byte;
    } cases[] = {
        {{true, false, false, false, false}, false, false, 0x01},
        {{false, true, false, false, false}, false, false, 0x02},
        {{false, false, true, false, false}, false, false, 0x04},
        {{false, false, false, true, false}, false, false, 0x08},
        {{false, false, false, false, true}, false, false, 0x10},
        {{}, true, false, 0x20},
        {{}, false, true, 0x40},
        {{true, true, true, true, true}, true, true, 0x7F},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(packInput(c.tank, c.space, c.escape), c.byte);
        // The host's byte steers green, the joiner's blue; SPACE and ESC count from either.
        for (int player : {0, 1}) {
            NetInputs inputs{};
            inputs[player] = c.byte | 0x80;  // the unused bit changes nothing
            const Controls controls = tickControls(inputs);
            EXPECT_EQ(player == 0 ? controls.green : controls.blue, c.tank);
            EXPECT_EQ(player == 0 ? controls.blue : controls.green, TankControls{});
            EXPECT_EQ(controls.space, c.space);
            EXPECT_EQ(controls.escape, c.escape);
        }
    }
    EXPECT_EQ(tankOfRole(Role::Host), Tank::Green);
    EXPECT_EQ(tankOfRole(Role::Join), Tank::Blue);
}

struct Frame {
    size_t tick;
    PlayState state;
    int rule;  // 0, or the hit rule that ended the round in this frame
    friend bool operator==(const Frame&, const Frame&) = default;
};

Controls controlsOfKeys(const std::vector<int>& keys) {
    const auto held = [&keys](int code) { return std::find(keys.begin(), keys.end(), code) != keys.end(); };
    const auto tank = [&held](const TankKeys& k) {
        return TankControls{held(k.turnLeft), held(k.turnRight), held(k.faster), held(k.slower), held(k.fire)};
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

// Saved bytes load back to the same state; equal states save to equal
// bytes; bytes of another length are refused and change nothing.
TEST(OnlineState, SavedBytesLoadBackAndOnlyThose) {
    SplitMix random{5};
    PlayState state;
    resetRound(state);
    std::vector<uint8_t> bytes, again;
    for (int t = 0; t < 500; ++t) {
        Controls c;
        c.green = TankControls{random.chance(30), random.chance(30), random.chance(40), random.chance(15), random.chance(40)};
        c.blue = TankControls{random.chance(30), random.chance(30), random.chance(40), random.chance(15), random.chance(40)};
        c.space = random.chance(10);
        advanceTick(state, c);
        savePlayState(state, bytes);
        PlayState loaded;
        ASSERT_TRUE(loadPlayState(loaded, bytes));
        ASSERT_EQ(loaded, state);
        savePlayState(loaded, again);
        ASSERT_EQ(again, bytes);
    }
    const PlayState kept = state;
    for (size_t size : {size_t{0}, bytes.size() - 1, bytes.size() + 1}) {
        std::vector<uint8_t> wrong(size, 0xAB);
        EXPECT_FALSE(loadPlayState(state, wrong)) << size << " bytes";
        EXPECT_EQ(state, kept);
    }
}

}  // namespace
