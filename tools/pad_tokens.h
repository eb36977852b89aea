// Pad tokens of korvastrum-replay's key scripts.
//
// Beside scan codes, a script line may hold the two pads' buttons and axes
// for that tick: `pad1:NAME` holds a button, `pad1:AXIS=VALUE` sets an axis,
// and `pad2:` likewise. Names are SDL's, in lower case: a, b, x, y, back,
// guide, start, leftstick, rightstick, leftshoulder, rightshoulder, dpup,
// dpdown, dpleft, dpright, misc1, paddle1..paddle4, touchpad; axes leftx,
// lefty, rightx, righty (-32768..32767) and lefttrigger, righttrigger
// (0..32767), each value a plain decimal integer with at most a minus sign.
// What a line does not name is up or at 0. Pad 1 plays green and pad 2
// blue, turned into keys by the same mapping the window uses.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "gfx/pad_mapping.h"

inline constexpr int SCRIPT_PAD_COUNT = 2;
static_assert(SCRIPT_PAD_COUNT <= PAD_SEAT_COUNT);

// Both pads as one script line holds them.
struct PadLine {
    std::array<PadState, SCRIPT_PAD_COUNT> pads{};
    std::array<std::array<bool, PAD_AXIS_COUNT>, SCRIPT_PAD_COUNT> axisGiven{};
};

// isPadToken: whether `token` is meant for a pad (it starts with "pad").
bool isPadToken(std::string_view token);

// addPadToken: adds one pad token to `line`. Empty on success; else why the
// token is wrong (an unknown pad, button or axis, a value that is no plain
// integer or lies outside the axis's range, an axis given twice in the line),
// as a sentence that quotes nothing of the token.
std::string addPadToken(PadLine& line, std::string_view token);

// padLineInputs: sets held[input] for every input the line's pads hold,
// pad 1 in seat 0 and pad 2 in seat 1.
void padLineInputs(const PadLine& line, bool held[INPUT_COUNT]);
