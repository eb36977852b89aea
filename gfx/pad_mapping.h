// Gamepads: their state, the thresholds past which a stick or trigger counts,
// SDL's names for their buttons and axes, and their seats.
//
// Every backend keeps the state of each pad it reads (buttons and axes,
// numbered as SDL's GameController API numbers them) and reports it as the
// inputs of the pad's seat with padHeldInputs; the replay tool's pad tokens
// do the same. What a seat's inputs do is the program's binding
// (gfx/input.h); this layer knows no players. Pads are seated with
// takePadSeat: the first free seat goes to the next pad to arrive, and a pad
// that leaves frees its seat for the next one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "gfx/input.h"

// A stick or trigger counts from this far out; nearer the centre it counts for nothing.
inline constexpr int PAD_AXIS_THRESHOLD = 16384;

struct PadState {
    std::array<bool, PAD_BUTTON_COUNT> buttons{};
    std::array<int16_t, PAD_AXIS_COUNT> axes{};

    bool& operator[](PadButton b) { return buttons[static_cast<size_t>(b)]; }
    bool operator[](PadButton b) const { return buttons[static_cast<size_t>(b)]; }
    int16_t& operator[](PadAxis a) { return axes[static_cast<size_t>(a)]; }
    int16_t operator[](PadAxis a) const { return axes[static_cast<size_t>(a)]; }
};

// padHeldInputs: sets held[input] for every input of seat `seat` that `pad`
// holds (leaves the other entries as they are): each button held, each axis
// end reached (value <= -16384 for Low, >= 16384 for High). Nothing for a
// seat outside 0..PAD_SEAT_COUNT-1.
void padHeldInputs(const PadState& pad, int seat, bool held[INPUT_COUNT]);

// The names SDL gives buttons and axes ("a", "dpleft", "leftx", "righttrigger"...).
std::optional<PadButton> padButtonNamed(std::string_view name);
std::optional<PadAxis> padAxisNamed(std::string_view name);
std::string_view padButtonName(PadButton button);
std::string_view padAxisName(PadAxis axis);
// The range an axis reports: -32768..32767 for sticks, 0..32767 for triggers.
int padAxisMinimum(PadAxis axis);
inline constexpr int PAD_AXIS_MAXIMUM = 32767;

// Which pad (by the backend's own id, 0 or more) sits in each seat; -1 for none.
struct PadSeats {
    std::array<int64_t, PAD_SEAT_COUNT> pad{-1, -1};
};

// takePadSeat: the seat pad `id` plays in: its seat when it has one, else the
// first free seat, which it now takes; nothing when every seat is taken by
// other pads.
std::optional<int> takePadSeat(PadSeats& seats, int64_t id);
// padSeat: the seat of pad `id`, if it has one.
std::optional<int> padSeat(const PadSeats& seats, int64_t id);
// leavePadSeat: frees the seat of pad `id`, if it has one.
void leavePadSeat(PadSeats& seats, int64_t id);
