// The game's bindings: which keys and pad inputs steer which tank, and what
// one tick's read gives.
#include <gtest/gtest.h>

#include <vector>

#include "game/controls.h"
#include "gfx/pad_mapping.h"
#include "test_support.h"

namespace {

// The values are positional: left, right, faster, slower, fire. Each constant sets at most one of
// them, so comparing a whole TankControls with it also checks that the other controls are off.
constexpr TankControls NONE{};
constexpr TankControls LEFT{true, false, false, false, false};
constexpr TankControls RIGHT{false, true, false, false, false};
constexpr TankControls FASTER{false, false, true, false, false};
constexpr TankControls SLOWER{false, false, false, true, false};
constexpr TankControls FIRE{false, false, false, false, true};

class BindingTest : public HeadlessScreenTest {
protected:
    // The held inputs are let go before the base class tears down, while the headless screen is
    // still up.
    void TearDown() override {
        headlessSetInputs({});
        HeadlessScreenTest::TearDown();
    }
    // One frame's read with exactly `inputs` held; the lock it takes is let go.
    static Controls playRead(const std::vector<BoundInput>& binding, const std::vector<int>& inputs) {
        // The binding is set on every call, so a test can change bindings between reads without
        // carrying one over.
        bindControls(binding);
        headlessSetInputs(inputs);
        const Controls controls = readPlayControls();
        // A play read without ESC leaves the screen locked, and under that lock the keys are not
        // sampled afresh. Without this unlock the next call could still see the previous case's
        // inputs.
        screenUnlock(-1, -1);
        return controls;
    }
};

// Pad inputs are plain ints like key scan codes, so both can stand in one held list. The seat
// picks the pad: in the two-player binding seat 0 steers green and seat 1 blue.
int button(int seat, PadButton b) {
    return padButtonInput(seat, b);
}
int axis(int seat, PadAxis a, AxisEnd end) {
    return padAxisInput(seat, a, end);
}

TEST_F(BindingTest, TwoPlayersKeysAndPadsSteerTheirOwnTanks) {
    // Both tanks' full controls are given for each case, so an input that also leaked to the other
    // tank would fail. The last case holds three inputs for green's left and blue's fire key 30:
    // the three merge into one LEFT, and blue still fires in the same read. `held` needs at least
    // one entry, as the failure messages print held[0].
    struct Case {
        std::vector<int> held;
        TankControls green;
        TankControls blue;
    } cases[] = {
        {{75}, LEFT, NONE},   {{77}, RIGHT, NONE}, {{72}, FASTER, NONE}, {{80}, SLOWER, NONE},
        {{29}, FIRE, NONE},   {{32}, NONE, LEFT},  {{34}, NONE, RIGHT},  {{19}, NONE, FASTER},
        {{33}, NONE, SLOWER}, {{30}, NONE, FIRE},
        {{button(0, PadButton::DpadLeft)}, LEFT, NONE},
        {{axis(0, PadAxis::LeftX, AxisEnd::Low)}, LEFT, NONE},
        {{button(1, PadButton::DpadRight)}, NONE, RIGHT},
        {{axis(1, PadAxis::LeftX, AxisEnd::High)}, NONE, RIGHT},
        {{button(0, PadButton::DpadUp)}, FASTER, NONE},
        {{axis(0, PadAxis::LeftY, AxisEnd::Low)}, FASTER, NONE},
        {{axis(1, PadAxis::RightTrigger, AxisEnd::High)}, NONE, FASTER},
        {{button(1, PadButton::DpadDown)}, NONE, SLOWER},
        {{axis(0, PadAxis::LeftY, AxisEnd::High)}, SLOWER, NONE},
        {{axis(0, PadAxis::LeftTrigger, AxisEnd::High)}, SLOWER, NONE},
        {{button(0, PadButton::A)}, FIRE, NONE},
        {{button(1, PadButton::RightShoulder)}, NONE, FIRE},
        // What drives nothing.
        {{button(0, PadButton::B), button(0, PadButton::X), button(0, PadButton::Y),
          button(0, PadButton::Guide), button(0, PadButton::LeftShoulder),
          button(1, PadButton::LeftStick), button(1, PadButton::Misc1), button(1, PadButton::Touchpad),
          axis(0, PadAxis::RightX, AxisEnd::Low), axis(1, PadAxis::RightY, AxisEnd::High)},
         NONE,
         NONE},
        {{75, button(0, PadButton::DpadLeft), axis(0, PadAxis::LeftX, AxisEnd::Low), 30},
         LEFT,
         FIRE},
    };
    for (const Case& c : cases) {
        const Controls got = playRead(twoPlayerBinding(), c.held);
        EXPECT_EQ(got.green, c.green) << "first input " << c.held[0];
        EXPECT_EQ(got.blue, c.blue) << "first input " << c.held[0];
        EXPECT_FALSE(got.escape);
        EXPECT_FALSE(got.space) << "play never reads SPACE";
    }
}

TEST_F(BindingTest, OneTankTakesBothKeySetsAndEveryPad) {
    for (const Tank tank : {Tank::Green, Tank::Blue}) {
        // One left input from each source: green's key 75, blue's key 32, and the d-pads of seats
        // 0 and 1. Each must turn the bound tank, whichever tank that is, and leave the other at
        // NONE.
        for (const std::vector<int>& held :
             {std::vector<int>{75}, {32}, {button(0, PadButton::DpadLeft)}, {button(1, PadButton::DpadLeft)}}) {
            const Controls got = playRead(oneTankBinding(tank), held);
            EXPECT_EQ(tank == Tank::Green ? got.green : got.blue, LEFT) << "input " << held[0];
            EXPECT_EQ(tank == Tank::Green ? got.blue : got.green, NONE) << "input " << held[0];
        }
    }
}

TEST_F(BindingTest, TheRoundEndReadsEscapeThenSpaceFromKeysAndEveryPad) {
    // Start and Back held together on seat 1 read as escape, but Back on seat 0 with Start on seat
    // 1 reads as SPACE only. In the last case both fire keys and a pad's A are held and give
    // nothing here.
    struct Case {
        std::vector<int> held;
        bool escape;
        bool space;
    } cases[] = {
        {{1}, true, false},
        {{57}, false, true},
        {{1, 57}, true, false},  // ESC first; SPACE then is not read
        {{button(0, PadButton::Start)}, false, true},
        {{button(1, PadButton::Start), button(1, PadButton::Back)}, true, false},
        {{button(0, PadButton::Back), button(1, PadButton::Start)}, false, true},
        {{29, 30, button(0, PadButton::A)}, false, false},
    };
    // The same results are expected under both bindings, so how the tanks are shared out must not
    // affect leaving or going on from a round's end.
    for (const std::vector<BoundInput>& binding : {twoPlayerBinding(), oneTankBinding(Tank::Blue)}) {
        bindControls(binding);
        for (const Case& c : cases) {
            headlessSetInputs(c.held);
            const Controls got = readRoundEndControls();
            EXPECT_EQ(got.escape, c.escape) << "first input " << c.held[0];
            EXPECT_EQ(got.space, c.space) << "first input " << c.held[0];
            EXPECT_EQ(got.green, NONE);
            EXPECT_EQ(got.blue, NONE);
        }
    }
}

TEST_F(BindingTest, EscapeInPlayReadsNothingElseAndTakesNoLock) {
    bindControls(twoPlayerBinding());
    // ESC is held with green's left (75) and blue's fire (30), which would both show in the tanks'
    // controls if the read went on past ESC.
    const int held[] = {1, 75, 30};
    headlessSetInputs(held);
    const Controls got = readPlayControls();
    EXPECT_TRUE(got.escape);
    EXPECT_EQ(got.green, NONE);
    EXPECT_EQ(got.blue, NONE);
    // Key 77 goes down only after the read, so keyDown can report it only by taking a new sample,
    // which it would not do under a lock.
    headlessSetKey(77, true);
    EXPECT_EQ(keyDown(77), -1) << "the screen was left unlocked, so a read samples the keys";
}

// Online, every control is read each tick, from one sample: ESC does not
// stop the rest, SPACE is read beside the tank's controls; the lock the
// read takes is let go without presenting anything.
TEST_F(BindingTest, TheOnlineReadTakesEveryControlFromOneSample) {
    // `tank` is what the one bound tank gets, from either key set or pad. With {1, 57, 72} escape
    // and space are both true, yet Start with Back on seat 1 gives escape alone: Start does not
    // count as SPACE there.
    struct Case {
        std::vector<int> held;
        bool escape;
        bool space;
        TankControls tank;
    } cases[] = {
        {{1, 75}, true, false, LEFT},
        {{57, 30}, false, true, FIRE},
        {{1, 57, 72}, true, true, FASTER},
        {{button(0, PadButton::Start)}, false, true, NONE},
        {{button(1, PadButton::Start), button(1, PadButton::Back)}, true, false, NONE},
        {{button(1, PadButton::A), axis(0, PadAxis::LeftY, AxisEnd::High)}, false, false,
         TankControls{false, false, false, true, true}},
        {{}, false, false, NONE},
    };
    for (const Tank tank : {Tank::Green, Tank::Blue}) {
        bindControls(oneTankBinding(tank));
        for (const Case& c : cases) {
            // The trace prints how many inputs are held, not the first one, because the last case
            // holds none and held[0] would be out of range.
            SCOPED_TRACE(::testing::Message() << (tank == Tank::Green ? "green" : "blue") << ", "
                                              << c.held.size() << " held");
            headlessSetInputs(c.held);
            // Taken just before the read, so the equality below shows that letting the lock go
            // presented no picture.
            const uint64_t presented = headlessPresentCount();
            const Controls got = readOnlineControls();
            EXPECT_EQ(got.escape, c.escape);
            EXPECT_EQ(got.space, c.space);
            EXPECT_EQ(tank == Tank::Green ? got.green : got.blue, c.tank);
            EXPECT_EQ(tank == Tank::Green ? got.blue : got.green, NONE);
            EXPECT_EQ(headlessPresentCount(), presented);
            headlessSetKey(44, true);  // Z, bound to nothing
            EXPECT_EQ(keyDown(44), -1) << "the lock was let go, so a read samples the keys";
            headlessSetKey(44, false);
        }
    }
}

TEST(BoundKeysTest, AreTheScanCodesABindingNamesInOrder) {
    // Ascending and without repeats: the ten tank keys plus ESC (1) and SPACE (57). The pad inputs
    // of the binding are left out.
    EXPECT_EQ(boundKeys(twoPlayerBinding()),
              (std::vector<int>{1, 19, 29, 30, 32, 33, 34, 57, 72, 75, 77, 80}));
    // Giving both key sets to one tank changes whom the keys steer, not which keys are bound, so
    // the lists must match.
    EXPECT_EQ(boundKeys(oneTankBinding(Tank::Green)), boundKeys(twoPlayerBinding()));
}

}  // namespace
