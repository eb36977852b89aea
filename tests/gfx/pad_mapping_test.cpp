// Pads as inputs: the thresholds, each seat's input numbers, SDL's names and
// the seats.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "gfx/pad_mapping.h"

namespace {

// Starts from an empty table and returns the numbers set in it, keyboard range included, so an
// input set by mistake anywhere also breaks the comparison.
std::set<int> heldBy(const PadState& pad, int seat) {
    bool held[INPUT_COUNT] = {};
    padHeldInputs(pad, seat, held);
    std::set<int> inputs;
    for (int i = 0; i < INPUT_COUNT; ++i)
        if (held[i]) inputs.insert(i);
    return inputs;
}

// Moves one axis and leaves the rest of the pad at its default, which must hold nothing for the
// cases that expect an empty set. The value has to fit 16 bits, -32768 to 32767.
PadState withAxis(PadAxis axis, int value) {
    PadState pad;
    pad[axis] = static_cast<int16_t>(value);
    return pad;
}

TEST(PadMappingTest, AxesReachAnEndFromTheThresholdOutward) {
    // Expected numbers come from padAxisInput itself, so this test settles just the thresholds:
    // 16384 and -16384 hold an end, 16383 and -16383 do not. The numbering is pinned down in the
    // next test.
    const auto low = [](PadAxis a) { return std::set<int>{padAxisInput(1, a, AxisEnd::Low)}; };
    const auto high = [](PadAxis a) { return std::set<int>{padAxisInput(1, a, AxisEnd::High)}; };
    struct Case {
        PadAxis axis;
        int value;
        std::set<int> held;  // by the pad in seat 1
    } cases[] = {
        {PadAxis::LeftX, -16384, low(PadAxis::LeftX)},   {PadAxis::LeftX, -16383, {}},
        {PadAxis::LeftX, -32768, low(PadAxis::LeftX)},   {PadAxis::LeftX, 16384, high(PadAxis::LeftX)},
        {PadAxis::LeftX, 16383, {}},                     {PadAxis::LeftX, 32767, high(PadAxis::LeftX)},
        {PadAxis::LeftY, -16384, low(PadAxis::LeftY)},   {PadAxis::LeftY, 16384, high(PadAxis::LeftY)},
        {PadAxis::RightX, -32768, low(PadAxis::RightX)}, {PadAxis::RightY, 16384, high(PadAxis::RightY)},
        {PadAxis::RightTrigger, 16384, high(PadAxis::RightTrigger)}, {PadAxis::RightTrigger, 16383, {}},
        {PadAxis::LeftTrigger, 32767, high(PadAxis::LeftTrigger)},   {PadAxis::LeftTrigger, 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(heldBy(withAxis(c.axis, c.value), 1), c.held) << padAxisName(c.axis) << "=" << c.value;
}

TEST(PadMappingTest, EachSeatHasInputsOfItsOwnAfterTheKeys) {
    PadState pad;
    pad[PadButton::A] = true;
    pad[PadButton::Touchpad] = true;
    pad[PadAxis::LeftX] = -32768;
    // A seat takes 33 numbers: 21 buttons, then a low and a high end for each of 6 axes, triggers
    // included. Seat 0 starts at 128 and seat 1 at 161, so the touchpad is 148 or 181.
    EXPECT_EQ(heldBy(pad, 0), (std::set<int>{128, 128 + 20, 128 + 21}))
        << "seat 0: A is the first input after the 128 keys, touchpad the 21st, leftx's low end next";
    EXPECT_EQ(heldBy(pad, 1), (std::set<int>{128 + 33, 128 + 33 + 20, 128 + 33 + 21}));
    // The right trigger is the sixth axis, so its high end in seat 1 is 161 + 21 + 5 * 2 + 1 =
    // 193, which must be the last input.
    EXPECT_EQ(padAxisInput(1, PadAxis::RightTrigger, AxisEnd::High), INPUT_COUNT - 1);
    EXPECT_EQ(heldBy(pad, 2), std::set<int>{}) << "no such seat";
    EXPECT_EQ(heldBy(pad, -1), std::set<int>{});

    // heldBy starts from a cleared table and could not show this: padHeldInputs adds to what is
    // set and must not clear the rest, so keyboard and pads can share one table.
    bool held[INPUT_COUNT] = {};
    held[5] = true;  // already held by the keyboard
    padHeldInputs(pad, 0, held);
    EXPECT_TRUE(held[5]) << "what others hold stays";
}

TEST(PadMappingTest, NamesAreSdlsInBothDirections) {
    const char* buttons[] = {"a", "b", "x", "y", "back", "guide", "start", "leftstick",
                             "rightstick", "leftshoulder", "rightshoulder", "dpup", "dpdown",
                             "dpleft", "dpright", "misc1", "paddle1", "paddle2", "paddle3",
                             "paddle4", "touchpad"};
    // Stops the build when the number of buttons changes without this list, which the loop below
    // indexes by enum value.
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
    // Names must match whole and in exact case: "start " fails on its trailing space, and "leftx"
    // names an axis, not a button.
    for (const char* wrong : {"", "A", "dpad_up", "leftx", "paddle5", "start ", "triggerleft"})
        EXPECT_FALSE(padButtonNamed(wrong)) << wrong;
    for (const char* wrong : {"", "LEFTX", "a", "left", "triggerright"})
        EXPECT_FALSE(padAxisNamed(wrong)) << wrong;
    // Sticks travel both ways around 0, while triggers go from 0 upward.
    EXPECT_EQ(padAxisMinimum(PadAxis::LeftX), -32768);
    EXPECT_EQ(padAxisMinimum(PadAxis::RightY), -32768);
    EXPECT_EQ(padAxisMinimum(PadAxis::LeftTrigger), 0);
    EXPECT_EQ(padAxisMinimum(PadAxis::RightTrigger), 0);
}

TEST(PadMappingTest, PadsTakeTheFirstFreeSeatAndLeaveItFree) {
    PadSeats seats;
    EXPECT_EQ(takePadSeat(seats, 7), 0);
    EXPECT_EQ(takePadSeat(seats, 3), 1);
    // Asking again for a seated pad must not use up the second seat, so the call can be repeated.
    EXPECT_EQ(takePadSeat(seats, 7), 0) << "a seated pad keeps its seat";
    EXPECT_EQ(takePadSeat(seats, 9), std::nullopt) << "a third pad waits";
    EXPECT_EQ(padSeat(seats, 3), 1);
    EXPECT_EQ(padSeat(seats, 9), std::nullopt) << "looking a pad up seats nothing";
    leavePadSeat(seats, 7);
    EXPECT_EQ(padSeat(seats, 7), std::nullopt);
    EXPECT_EQ(takePadSeat(seats, 3), 1) << "the second pad stays where it was";
    EXPECT_EQ(takePadSeat(seats, 9), 0) << "the freed seat goes to the next pad";
    leavePadSeat(seats, 42);  // an unseated pad leaves nothing
    // The array holds the id of the pad in each seat; leaving with an unknown id must keep both
    // entries.
    EXPECT_EQ(seats.pad[0], 9);
    EXPECT_EQ(seats.pad[1], 3);
    leavePadSeat(seats, 3);
    leavePadSeat(seats, 9);
    // Both seats are free by now, so the refusal comes from the negative id and not from a lack of
    // room. Id 0 is a real pad, so it cannot stand for an empty seat.
    EXPECT_EQ(takePadSeat(seats, -1), std::nullopt) << "no pad has a negative id";
    EXPECT_EQ(takePadSeat(seats, 0), 0);
}

}  // namespace
