// What players press, as the layer numbers it, and the game's controls bound to it.
//
// An input is a key (its PC set-1 scan code, 0..127) or one thing of a
// seated pad: a button, or a stick or trigger pushed past its threshold
// towards one end. Backends report every input in one flat numbering
// (inputs 0..INPUT_COUNT-1, keys first) and the layer keeps the key table
// from the keys among them.
//
// The layer knows no game. A program names its own controls (0 up to
// CONTROL_COUNT-1) and hands the layer a binding: which inputs hold which
// control. The layer then answers for each control as it answers for each
// key (gfx/screen.h: controlDown).
#pragma once

#include <cstdint>

// The key table: one entry per PC set-1 scan code 0..127.
inline constexpr int KEY_COUNT = 128;

// In SDL's order (SDL_GameControllerButton), so a backend may convert by number.
enum class PadButton : uint8_t {
    A, B, X, Y, Back, Guide, Start, LeftStick, RightStick, LeftShoulder, RightShoulder,
    DpadUp, DpadDown, DpadLeft, DpadRight, Misc1, Paddle1, Paddle2, Paddle3, Paddle4, Touchpad,
};
inline constexpr int PAD_BUTTON_COUNT = 21;

// In SDL's order (SDL_GameControllerAxis). Sticks run -32768..32767 (negative
// is left or up), triggers 0..32767.
enum class PadAxis : uint8_t { LeftX, LeftY, RightX, RightY, LeftTrigger, RightTrigger };
inline constexpr int PAD_AXIS_COUNT = 6;

// Which end of its range an axis is pushed towards: Low is left or up for a
// stick (a trigger never gets there), High right, down, or a trigger pulled in.
enum class AxisEnd : uint8_t { Low, High };

// Pads played at once: the first two to arrive take seats 0 and 1; a pad
// arriving while both are taken waits for one to be freed.
inline constexpr int PAD_SEAT_COUNT = 2;

inline constexpr int PAD_INPUT_COUNT = PAD_BUTTON_COUNT + 2 * PAD_AXIS_COUNT;
inline constexpr int INPUT_COUNT = KEY_COUNT + PAD_SEAT_COUNT * PAD_INPUT_COUNT;

// The input numbers: keys by scan code, then each seat's buttons, then each
// seat's axis ends (low, high for each axis in turn).
constexpr int keyInput(int scanCode) {
    return scanCode;
}
constexpr int padButtonInput(int seat, PadButton button) {
    return KEY_COUNT + seat * PAD_INPUT_COUNT + static_cast<int>(button);
}
constexpr int padAxisInput(int seat, PadAxis axis, AxisEnd end) {
    return KEY_COUNT + seat * PAD_INPUT_COUNT + PAD_BUTTON_COUNT + 2 * static_cast<int>(axis) +
           static_cast<int>(end);
}

// The most controls a binding may name (0..CONTROL_COUNT-1).
inline constexpr int CONTROL_COUNT = 32;
inline constexpr int NO_INPUT = -1;

// One line of a binding: while `input` is held (and `withInput`, when given,
// is held too, and `withoutInput`, when given, is not), `control` is held.
// Several lines may hold one control, and one input may hold several.
struct BoundInput {
    int control;
    int input;
    int withInput = NO_INPUT;
    int withoutInput = NO_INPUT;
};
