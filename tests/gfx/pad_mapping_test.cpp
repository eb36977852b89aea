// Pads as keys: the thresholds, the buttons, the two players, SDL's names and
// the seats.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "gfx/pad_mapping.h"

namespace {

std::set<int> heldBy(const PadState& pad, PadPlayer player) {
    bool held[128] = {};
    padHeldCodes(pad, player, held);
    std::set<int> codes;
    for (int i = 0; i < 128; ++i)
        if (held[i]) codes.insert(i);
    return codes;
}

PadState withAxis(PadAxis axis, int value) {
    PadState pad;
    pad[axis] = static_cast<int16_t>(value);
    return pad;
}

PadState withButtons(std::initializer_list<PadButton> buttons) {
    PadState pad;
    for (PadButton b : buttons) pad[b] = true;
    return pad;
}

TEST(PadMappingTest, AxesCountFromTheThresholdOutward) {
    struct Case {
        PadAxis axis;
        int value;
        std::set<int> green;  // what the green player's pad holds
    } cases[] = {
        {PadAxis::LeftX, -16384, {75}},  {PadAxis::LeftX, -16383, {}},
        {PadAxis::LeftX, -32768, {75}},  {PadAxis::LeftX, 16384, {77}},
        {PadAxis::LeftX, 16383, {}},     {PadAxis::LeftX, 32767, {77}},
        {PadAxis::LeftY, -16384, {72}},  {PadAxis::LeftY, -16383, {}},
        {PadAxis::LeftY, 16384, {80}},   {PadAxis::LeftY, 16383, {}},
        {PadAxis::RightTrigger, 16384, {72}}, {PadAxis::RightTrigger, 16383, {}},
        {PadAxis::LeftTrigger, 16384, {80}},  {PadAxis::LeftTrigger, 16383, {}},
        // The right stick drives nothing.
        {PadAxis::RightX, -32768, {}},   {PadAxis::RightY, 32767, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(heldBy(withAxis(c.axis, c.value), PadPlayer::Green), c.green)
            << padAxisName(c.axis) << "=" << c.value;
}

TEST(PadMappingTest, ButtonsStandForTheirKeys) {
    struct Case {
        std::initializer_list<PadButton> buttons;
        std::set<int> green;
        std::set<int> blue;
    } cases[] = {
        {{PadButton::DpadLeft}, {75}, {32}},
        {{PadButton::DpadRight}, {77}, {34}},
        {{PadButton::DpadUp}, {72}, {19}},
        {{PadButton::DpadDown}, {80}, {33}},
        {{PadButton::A}, {29}, {30}},
        {{PadButton::RightShoulder}, {29}, {30}},
        {{PadButton::Start}, {57}, {57}},
        {{PadButton::Back, PadButton::Start}, {1}, {1}},  // ESC, not SPACE
        {{PadButton::Back}, {}, {}},
        {{PadButton::B}, {}, {}},
        {{PadButton::X}, {}, {}},
        {{PadButton::Y}, {}, {}},
        {{PadButton::Guide}, {}, {}},
        {{PadButton::LeftShoulder}, {}, {}},
        {{PadButton::LeftStick, PadButton::RightStick, PadButton::Misc1, PadButton::Paddle1,
          PadButton::Paddle4, PadButton::Touchpad},
         {},
         {}},
        {{PadButton::DpadUp, PadButton::DpadLeft, PadButton::A}, {72, 75, 29}, {19, 32, 30}},
    };
    for (const Case& c : cases) {
        const PadState pad = withButtons(c.buttons);
        EXPECT_EQ(heldBy(pad, PadPlayer::Green), c.green) << padButtonName(*c.buttons.begin());
        EXPECT_EQ(heldBy(pad, PadPlayer::Blue), c.blue) << padButtonName(*c.buttons.begin());
    }
}

TEST(PadMappingTest, ButtonAndStickTogetherHoldOneKeyAndOthersStay) {
    PadState pad = withButtons({PadButton::DpadLeft});
    pad[PadAxis::LeftX] = -32768;
    pad[PadAxis::LeftY] = 32767;
    pad[PadAxis::LeftTrigger] = 32767;
    bool held[128] = {};
    held[5] = true;  // already held by the keyboard
    padHeldCodes(pad, PadPlayer::Blue, held);
    std::set<int> codes;
    for (int i = 0; i < 128; ++i)
        if (held[i]) codes.insert(i);
    EXPECT_EQ(codes, (std::set<int>{5, 32, 33}));
}

TEST(PadMappingTest, NamesAreSdlsInBothDirections) {
    const char* buttons[] = {"a", "b", "x", "y", "back", "guide", "start", "leftstick",
                             "rightstick", "leftshoulder", "rightshoulder", "dpup", "dpdown",
                             "dpleft", "dpright", "misc1", "paddle1", "paddle2", "paddle3",
                             "paddle4", "touchpad"};
    static_assert(std::size(buttons) == PAD_BUTTON_COUNT);
    for (int i = 0; i < PAD_BUTTON_COUNT; ++i) {
        EXPECT_EQ(padButtonNamed(buttons[i]), static_cast<PadButton>(i)) << buttons[i];
        EXPECT_EQ(padButtonName(static_cast<PadButton>(i)), buttons[i]);
    }
    const char* axes[] = {"leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger"};
    for (int i = 0; i < PAD_AXIS_COUNT; ++i) {
        EXPECT_EQ(padAxisNamed(axes[i]), static_cast<PadAxis>(i)) << axes[i];
        EXPECT_EQ(padAxisName(static_cast<PadAxis>(i)), axes[i]);
    }
    for (const char* wrong : {"", "A", "dpad_up", "leftx", "paddle5", "start ", "triggerleft"})
        EXPECT_FALSE(padButtonNamed(wrong)) << wrong;
    for (const char* wrong : {"", "LEFTX", "a", "left", "triggerright"})
        EXPECT_FALSE(padAxisNamed(wrong)) << wrong;
    EXPECT_EQ(padAxisMinimum(PadAxis::LeftX), -32768);
    EXPECT_EQ(padAxisMinimum(PadAxis::RightY), -32768);
    EXPECT_EQ(padAxisMinimum(PadAxis::LeftTrigger), 0);
    EXPECT_EQ(padAxisMinimum(PadAxis::RightTrigger), 0);
}

TEST(PadMappingTest, PadsTakeTheFirstFreeSeatAndLeaveItFree) {
    PadSeats seats;
    EXPECT_EQ(takePadSeat(seats, 7), PadPlayer::Green);
    EXPECT_EQ(takePadSeat(seats, 3), PadPlayer::Blue);
    EXPECT_EQ(takePadSeat(seats, 7), PadPlayer::Green) << "a seated pad keeps its seat";
    EXPECT_EQ(takePadSeat(seats, 9), std::nullopt) << "a third pad plays nobody";
    EXPECT_EQ(padSeat(seats, 3), PadPlayer::Blue);
    EXPECT_EQ(padSeat(seats, 9), std::nullopt) << "looking a pad up seats nothing";
    leavePadSeat(seats, 7);
    EXPECT_EQ(padSeat(seats, 7), std::nullopt);
    EXPECT_EQ(takePadSeat(seats, 3), PadPlayer::Blue) << "blue stays where it was";
    EXPECT_EQ(takePadSeat(seats, 9), PadPlayer::Green) << "the freed seat goes to the next pad";
    leavePadSeat(seats, 42);  // an unseated pad leaves nothing
    EXPECT_EQ(seats.pad[0], 9);
    EXPECT_EQ(seats.pad[1], 3);
    leavePadSeat(seats, 3);
    leavePadSeat(seats, 9);
    EXPECT_EQ(takePadSeat(seats, -1), std::nullopt) << "no pad has a negative id";
    EXPECT_EQ(takePadSeat(seats, 0), PadPlayer::Green);
}

}  // namespace
