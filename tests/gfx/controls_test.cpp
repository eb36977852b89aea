// Bound controls on the headless twin: a control answers like a key for
// whatever holds it, pads' chords, the dropping of unread presses, and the
// twin's plain sampling.
#include <gtest/gtest.h>

#include <vector>

#include "gfx/pad_mapping.h"
#include "test_support.h"

namespace {

constexpr int FIRE = 3;   // a program's own control numbers
constexpr int LEAVE = 0;  // Back and Start together
constexpr int NEXT = 1;   // Start without Back

const int START = padButtonInput(0, PadButton::Start);
const int BACK = padButtonInput(0, PadButton::Back);
const int PAD_A = padButtonInput(1, PadButton::A);

class ControlsTest : public HeadlessScreenTest {
protected:
    void SetUp() override {
        HeadlessScreenTest::SetUp();
        const BoundInput binding[] = {
            {FIRE, keyInput(30)}, {FIRE, keyInput(40)}, {FIRE, PAD_A},
            {LEAVE, START, BACK}, {NEXT, START, NO_INPUT, BACK},
            // Left out: no such control, no such input.
            {CONTROL_COUNT, keyInput(30)}, {5, INPUT_COUNT}, {6, keyInput(31), -7},
        };
        bindControls(binding);
    }
    void TearDown() override {
        headlessSetInputs({});
        headlessRememberTaps(true);
        HeadlessScreenTest::TearDown();
    }
    static void hold(std::vector<int> inputs) {
        headlessSetInputs(inputs);
        sleepMs(10);
    }
};

void tap(int input) {
    const int down[] = {input};
    headlessSetInputs(down);
    headlessSetInputs({});
}

TEST_F(ControlsTest, AControlIsHeldByAnyOfItsInputsAndKeepsTapsLikeAKey) {
    for (int input : {keyInput(30), keyInput(40), PAD_A}) {
        hold({input});
        EXPECT_EQ(controlDown(FIRE), -1) << "input " << input;
        hold({});
        EXPECT_EQ(controlDown(FIRE), 0) << "input " << input;
    }
    tap(PAD_A);
    sleepMs(30);
    EXPECT_EQ(controlDown(FIRE), -1) << "a tap between two reads reads once";
    EXPECT_EQ(controlDown(FIRE), 0);

    hold({keyInput(30)});
    EXPECT_EQ(keyDown(30), -1) << "the key table sees the key as before";
    EXPECT_EQ(controlDown(5), 0) << "lines naming no input were left out";
    EXPECT_EQ(controlDown(6), 0);
    for (int control : {-1, CONTROL_COUNT, 2, 31}) EXPECT_EQ(controlDown(control), 0) << control;
}

TEST_F(ControlsTest, ChordsNeedTheirCompanionHeldOrUp) {
    struct Case {
        std::vector<int> held;
        int leave;
        int next;
    } cases[] = {
        {{START}, 0, -1},
        {{BACK, START}, -1, 0},
        {{BACK}, 0, 0},
        {{padButtonInput(1, PadButton::Start)}, 0, 0},  // another seat's Start is not bound
    };
    for (const Case& c : cases) {
        hold(c.held);
        EXPECT_EQ(controlDown(LEAVE), c.leave) << c.held.size() << " inputs";
        EXPECT_EQ(controlDown(NEXT), c.next) << c.held.size() << " inputs";
        hold({});
        controlDown(LEAVE);
        controlDown(NEXT);
    }
}

TEST_F(ControlsTest, DroppingForgetsUnreadPressesOnlyAndWhatTheBackendStillHolds) {
    // A tap sampled on the screen before, one the backend has not handed over
    // yet, and two keys that went down before the drop and stay down.
    tap(keyInput(30));
    sleepMs(10);
    tap(keyInput(57));
    headlessSetKey(72, true);
    headlessSetKey(75, true);
    dropUnreadPresses();
    EXPECT_EQ(controlDown(FIRE), 0);
    EXPECT_EQ(keyDown(30), 0);
    EXPECT_EQ(keyDown(57), 0);
    EXPECT_EQ(keyDown(75), -1) << "a key held across the drop reads as held";

    headlessSetKey(72, false);
    sleepMs(10);
    EXPECT_EQ(keyDown(72), 0) << "released before any read: its press belonged to the screen before";
    tap(keyInput(30));
    sleepMs(10);
    EXPECT_EQ(controlDown(FIRE), -1) << "a tap after the drop counts";
}

TEST_F(ControlsTest, WithoutTapMemoryOnlyWhatIsHeldAtASampleCounts) {
    headlessRememberTaps(false);
    tap(keyInput(30));
    sleepMs(10);
    EXPECT_EQ(controlDown(FIRE), 0);
    EXPECT_EQ(keyDown(30), 0);
    headlessSetKey(30, true);
    sleepMs(10);
    headlessSetKey(30, false);
    sleepMs(10);
    EXPECT_EQ(controlDown(FIRE), 0) << "held at a sample but up at the read";
    hold({keyInput(40)});
    EXPECT_EQ(controlDown(FIRE), -1);
}

}  // namespace
