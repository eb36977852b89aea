// The bytes of online play: the input byte of a player's tick, and the play
// state as the session saves it.
#include <gtest/gtest.h>

#include <vector>

#include "game/online_input.h"
#include "game/play_state_bytes.h"
#include "game/tick.h"
#include "split_mix.h"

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
