/*
 * Turns pad state into flat input numbers, converts between SDL's names and the enums, and records
 * which pad id holds which seat. The name tables are indexed by enum value, so their order must
 * follow PadButton and PadAxis. Seats live in the caller's PadSeats, where -1 marks a free one.
 */
#include "gfx/pad_mapping.h"

namespace {

constexpr std::string_view BUTTON_NAMES[PAD_BUTTON_COUNT] = {
    "a",         "b",          "x",            "y",             "back",   "guide",
    "start",     "leftstick",  "rightstick",   "leftshoulder",  "rightshoulder",
    "dpup",      "dpdown",     "dpleft",       "dpright",       "misc1",  "paddle1",
    "paddle2",   "paddle3",    "paddle4",      "touchpad",
};
constexpr std::string_view AXIS_NAMES[PAD_AXIS_COUNT] = {
    "leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger",
};

}  // namespace

void padHeldInputs(const PadState& pad, int seat, bool held[INPUT_COUNT]) {
    if (seat < 0 || seat >= PAD_SEAT_COUNT) return;
    for (int b = 0; b < PAD_BUTTON_COUNT; ++b)
        if (pad.buttons[static_cast<size_t>(b)]) held[padButtonInput(seat, static_cast<PadButton>(b))] = true;
    for (int a = 0; a < PAD_AXIS_COUNT; ++a) {
        // Between the thresholds neither end is set. LeftX at -20000 on seat 1 sets its Low input,
        // 128 + 33 + 21 = 182.
        const int value = pad.axes[static_cast<size_t>(a)];
        const auto axis = static_cast<PadAxis>(a);
        if (value <= -PAD_AXIS_THRESHOLD) held[padAxisInput(seat, axis, AxisEnd::Low)] = true;
        if (value >= PAD_AXIS_THRESHOLD) held[padAxisInput(seat, axis, AxisEnd::High)] = true;
    }
}

// The match is exact, case included; the table position found is the enum value.
std::optional<PadButton> padButtonNamed(std::string_view name) {
    for (int i = 0; i < PAD_BUTTON_COUNT; ++i)
        if (BUTTON_NAMES[i] == name) return static_cast<PadButton>(i);
    return std::nullopt;
}

std::optional<PadAxis> padAxisNamed(std::string_view name) {
    for (int i = 0; i < PAD_AXIS_COUNT; ++i)
        if (AXIS_NAMES[i] == name) return static_cast<PadAxis>(i);
    return std::nullopt;
}

// Indexes the table unchecked, so the value must be a real enumerator.
std::string_view padButtonName(PadButton button) {
    return BUTTON_NAMES[static_cast<size_t>(button)];
}

std::string_view padAxisName(PadAxis axis) {
    return AXIS_NAMES[static_cast<size_t>(axis)];
}

int padAxisMinimum(PadAxis axis) {
    return axis == PadAxis::LeftTrigger || axis == PadAxis::RightTrigger ? 0 : -32768;
}

std::optional<int> padSeat(const PadSeats& seats, int64_t id) {
    // Without this, an id of -1 would match a free seat.
    if (id < 0) return std::nullopt;
    for (int i = 0; i < PAD_SEAT_COUNT; ++i)
        if (seats.pad[static_cast<size_t>(i)] == id) return i;
    return std::nullopt;
}

std::optional<int> takePadSeat(PadSeats& seats, int64_t id) {
    if (id < 0) return std::nullopt;
    // A pad already seated keeps its seat, so repeated calls for one id never take a second.
    if (const std::optional<int> seat = padSeat(seats, id)) return seat;
    for (int i = 0; i < PAD_SEAT_COUNT; ++i) {
        if (seats.pad[static_cast<size_t>(i)] != -1) continue;
        seats.pad[static_cast<size_t>(i)] = id;
        return i;
    }
    return std::nullopt;
}

void leavePadSeat(PadSeats& seats, int64_t id) {
    // The other pad is not moved: freeing seat 0 leaves seat 1 as it was.
    for (int64_t& seat : seats.pad)
        if (seat == id) seat = -1;
}
