/*
 * Turns the pad tokens of one script line into pad state, and that state into held game inputs. A
 * caller tests a token with isPadToken, then hands it to addPadToken, which splits it and either
 * presses a button or passes an axis to setAxis. Tokens of a line gather in one PadLine, which
 * padLineInputs reads at the end.
 */
#include "tools/pad_tokens.h"

#include <charconv>
#include <optional>

namespace {

constexpr std::string_view PAD_PREFIX = "pad";

// A plain decimal integer: digits with at most a leading minus sign. One of
// more than nine digits is out of every axis's range and reads as a billion.
std::optional<long long> plainInteger(std::string_view text) {
    const bool negative = text.starts_with('-');
    const std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    long long value = 1'000'000'000;
    // Nine digits give at most 999999999, so this conversion cannot overflow and its result needs
    // no check; longer text keeps the billion, which setAxis then refuses as out of range.
    if (digits.size() <= 9) std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return negative ? -value : value;
}

std::string setAxis(PadLine& line, int pad, std::string_view name, std::string_view valueText) {
    const std::optional<PadAxis> axis = padAxisNamed(name);
    if (!axis) {
        return padButtonNamed(name) ? "a button takes no value"
                                    : "no such pad axis (leftx, lefty, rightx, righty, "
                                      "lefttrigger, righttrigger)";
    }
    const std::optional<long long> value = plainInteger(valueText);
    if (!value) return "the value is not a plain integer";
    const long long low = padAxisMinimum(*axis);
    if (*value < low || *value > PAD_AXIS_MAXIMUM) {
        return std::string(padAxisName(*axis)) + " takes " + std::to_string(low) + " to " +
               std::to_string(PAD_AXIS_MAXIMUM);
    }
    // A separate flag is needed because an axis explicitly set to 0 looks the same as one never
    // named.
    bool& given = line.axisGiven[static_cast<size_t>(pad)][static_cast<size_t>(*axis)];
    if (given) return std::string(padAxisName(*axis)) + " of this pad is already set on this line";
    given = true;
    line.pads[static_cast<size_t>(pad)][*axis] = static_cast<int16_t>(*value);
    return {};
}

}  // namespace

bool isPadToken(std::string_view token) {
    return token.starts_with(PAD_PREFIX);
}

std::string addPadToken(PadLine& line, std::string_view token) {
    // The token must already have passed isPadToken: substr throws on one shorter than the prefix.
    // For "pad2:leftx=-5", rest is "2:leftx=-5", number "2", pad 1 and what "leftx=-5".
    const std::string_view rest = token.substr(PAD_PREFIX.size());
    const size_t colon = rest.find(':');
    const std::string_view number = rest.substr(0, colon);
    if (colon == std::string_view::npos || (number != "1" && number != "2"))
        return "a pad token is pad1:NAME, pad1:AXIS=VALUE, or the same with pad2";
    const int pad = number == "1" ? 0 : 1;
    const std::string_view what = rest.substr(colon + 1);
    const size_t equals = what.find('=');
    if (equals != std::string_view::npos)
        return setAxis(line, pad, what.substr(0, equals), what.substr(equals + 1));
    if (const std::optional<PadButton> button = padButtonNamed(what)) {
        // Naming a button twice is harmless, unlike an axis, since it just stays pressed.
        line.pads[static_cast<size_t>(pad)][*button] = true;
        return {};
    }
    if (padAxisNamed(what)) return "an axis needs a value (AXIS=VALUE)";
    return "no such pad button (a, b, x, y, back, guide, start, leftstick, rightstick, "
           "leftshoulder, rightshoulder, dpup, dpdown, dpleft, dpright, misc1, paddle1 to "
           "paddle4, touchpad)";
}

void padLineInputs(const PadLine& line, bool held[INPUT_COUNT]) {
    for (int pad = 0; pad < SCRIPT_PAD_COUNT; ++pad) padHeldInputs(line.pads[static_cast<size_t>(pad)], pad, held);
}
