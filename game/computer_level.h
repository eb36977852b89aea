// The computer's levels and the words for them and for the tanks, on the
// command line, in the page's link and in the window title.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "game/tank_controls.h"

enum class Level : uint8_t { Easy, Normal, Hard };

// Words on the command line and in the page's link: "easy", "normal",
// "hard"; "green", "blue". Nothing for any other word.
inline std::optional<Level> levelNamed(std::string_view word) {
    if (word == "easy") return Level::Easy;
    if (word == "normal") return Level::Normal;
    if (word == "hard") return Level::Hard;
    return std::nullopt;
}

inline std::optional<Tank> tankNamed(std::string_view word) {
    if (word == "green") return Tank::Green;
    if (word == "blue") return Tank::Blue;
    return std::nullopt;
}

inline std::string_view levelName(Level level) {
    switch (level) {
        case Level::Easy: return "easy";
        case Level::Hard: return "hard";
        case Level::Normal: break;
    }
    return "normal";
}

inline std::string_view tankName(Tank tank) {
    return tank == Tank::Green ? "green" : "blue";
}

// The window title while the computer drives `computer`, in the game's
// language: which tank is the player's, which the computer's, and its level.
inline std::string_view computerWindowTitle(Tank computer, Level level) {
    // [computer's tank][level]
    static constexpr std::string_view TITLES[2][3] = {
        {"Korvastrum - ti: plavi tenk, racunar: zeleni (lako)",
         "Korvastrum - ti: plavi tenk, racunar: zeleni (srednje)",
         "Korvastrum - ti: plavi tenk, racunar: zeleni (tesko)"},
        {"Korvastrum - ti: zeleni tenk, racunar: plavi (lako)",
         "Korvastrum - ti: zeleni tenk, racunar: plavi (srednje)",
         "Korvastrum - ti: zeleni tenk, racunar: plavi (tesko)"},
    };
    return TITLES[computer == Tank::Green ? 0 : 1][static_cast<int>(level)];
}
