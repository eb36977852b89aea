#include "gfx/pad_mapping.h"

namespace {

constexpr int ESC_CODE = 1;
constexpr int SPACE_CODE = 57;

// The keyboard keys a pad stands for, per player.
struct PlayerCodes {
    int turnLeft, turnRight, faster, slower, fire;
};
constexpr PlayerCodes PLAYER_CODES[PAD_PLAYER_COUNT] = {
    {75, 77, 72, 80, 29},  // green: cursor keys, Ctrl
    {32, 34, 19, 33, 30},  // blue: D, G, R, F, A
};

constexpr std::string_view BUTTON_NAMES[PAD_BUTTON_COUNT] = {
    "a",         "b",          "x",            "y",             "back",   "guide",
    "start",     "leftstick",  "rightstick",   "leftshoulder",  "rightshoulder",
    "dpup",      "dpdown",     "dpleft",       "dpright",       "misc1",  "paddle1",
    "paddle2",   "paddle3",    "paddle4",      "touchpad",
};
constexpr std::string_view AXIS_NAMES[PAD_AXIS_COUNT] = {
    "leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger",
};

bool atOrBelow(int value) {
    return value <= -PAD_AXIS_THRESHOLD;
}
bool atOrAbove(int value) {
    return value >= PAD_AXIS_THRESHOLD;
}

}  // namespace

void padHeldCodes(const PadState& pad, PadPlayer player, bool held[128]) {
    const PlayerCodes& codes = PLAYER_CODES[static_cast<size_t>(player)];
    const int x = pad[PadAxis::LeftX];
    const int y = pad[PadAxis::LeftY];
    if (pad[PadButton::DpadLeft] || atOrBelow(x)) held[codes.turnLeft] = true;
    if (pad[PadButton::DpadRight] || atOrAbove(x)) held[codes.turnRight] = true;
    if (pad[PadButton::DpadUp] || atOrBelow(y) || atOrAbove(pad[PadAxis::RightTrigger]))
        held[codes.faster] = true;
    if (pad[PadButton::DpadDown] || atOrAbove(y) || atOrAbove(pad[PadAxis::LeftTrigger]))
        held[codes.slower] = true;
    if (pad[PadButton::A] || pad[PadButton::RightShoulder]) held[codes.fire] = true;
    if (pad[PadButton::Start]) held[pad[PadButton::Back] ? ESC_CODE : SPACE_CODE] = true;
}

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

std::string_view padButtonName(PadButton button) {
    return BUTTON_NAMES[static_cast<size_t>(button)];
}

std::string_view padAxisName(PadAxis axis) {
    return AXIS_NAMES[static_cast<size_t>(axis)];
}

int padAxisMinimum(PadAxis axis) {
    return axis == PadAxis::LeftTrigger || axis == PadAxis::RightTrigger ? 0 : -32768;
}

std::optional<PadPlayer> padSeat(const PadSeats& seats, int64_t id) {
    if (id < 0) return std::nullopt;
    for (int i = 0; i < PAD_PLAYER_COUNT; ++i)
        if (seats.pad[static_cast<size_t>(i)] == id) return static_cast<PadPlayer>(i);
    return std::nullopt;
}

std::optional<PadPlayer> takePadSeat(PadSeats& seats, int64_t id) {
    if (id < 0) return std::nullopt;
    if (const std::optional<PadPlayer> seat = padSeat(seats, id)) return seat;
    for (int i = 0; i < PAD_PLAYER_COUNT; ++i) {
        if (seats.pad[static_cast<size_t>(i)] != -1) continue;
        seats.pad[static_cast<size_t>(i)] = id;
        return static_cast<PadPlayer>(i);
    }
    return std::nullopt;
}

void leavePadSeat(PadSeats& seats, int64_t id) {
    for (int64_t& seat : seats.pad)
        if (seat == id) seat = -1;
}
