// Gamepads as keyboard keys.
//
// A pad stands for one player's five keys and for SPACE and ESC; the game
// itself only ever sees scan codes. Every backend keeps the state of each pad
// it reads (buttons and axes, numbered as SDL's GameController API numbers
// them) and turns it into held scan codes with padHeldCodes; the replay tool
// does the same with its pad tokens. Pads are seated with takePadSeat: the
// first pad plays green, the second blue, and a pad that leaves frees its seat
// for the next one to arrive.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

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

enum class PadPlayer : uint8_t { Green, Blue };
inline constexpr int PAD_PLAYER_COUNT = 2;

// padHeldCodes: sets held[code] for every scan code that `pad`, played by
// `player`, holds (leaves the other entries as they are):
//   turn left   d-pad left, or left stick x <= -16384
//   turn right  d-pad right, or left stick x >= 16384
//   faster      d-pad up, left stick y <= -16384, or right trigger >= 16384
//   slower      d-pad down, left stick y >= 16384, or left trigger >= 16384
//   fire        A (south) or the right shoulder
//   SPACE (57)  Start while Back is not held
//   ESC (1)     Back and Start together
// The player's keys are the keyboard's: green 75 77 72 80 29, blue 32 34 19 33 30.
void padHeldCodes(const PadState& pad, PadPlayer player, bool held[128]);

// The names SDL gives buttons and axes ("a", "dpleft", "leftx", "righttrigger"...).
std::optional<PadButton> padButtonNamed(std::string_view name);
std::optional<PadAxis> padAxisNamed(std::string_view name);
std::string_view padButtonName(PadButton button);
std::string_view padAxisName(PadAxis axis);
// The range an axis reports: -32768..32767 for sticks, 0..32767 for triggers.
int padAxisMinimum(PadAxis axis);
inline constexpr int PAD_AXIS_MAXIMUM = 32767;

// Which pad (by the backend's own id, 0 or more) sits in each player's seat; -1 for none.
struct PadSeats {
    std::array<int64_t, PAD_PLAYER_COUNT> pad{-1, -1};
};

// takePadSeat: the player pad `id` plays: its seat when it has one, else the
// first free seat (green before blue), which it now takes; nothing when both
// seats are taken by other pads.
std::optional<PadPlayer> takePadSeat(PadSeats& seats, int64_t id);
// padSeat: the player pad `id` plays, if it has a seat.
std::optional<PadPlayer> padSeat(const PadSeats& seats, int64_t id);
// leavePadSeat: frees the seat of pad `id`, if it has one.
void leavePadSeat(PadSeats& seats, int64_t id);
