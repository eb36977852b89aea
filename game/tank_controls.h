// What the players hold in one tick, as the rules take it: each tank's five
// controls, SPACE and ESC. Where they come from (keys, pads, a computer, a
// peer's input byte) is not the rules' concern (game/controls.h reads them).
#pragma once

#include <cstdint>

struct TankControls {
    bool turnLeft = false;   // +3 degrees
    bool turnRight = false;  // -3 degrees
    bool faster = false;
    bool slower = false;
    bool fire = false;

    friend bool operator==(const TankControls&, const TankControls&) = default;
};

struct Controls {
    TankControls green;
    TankControls blue;
    bool space = false;   // leaves the round-end screen for the next round
    bool escape = false;  // ends the program

    friend bool operator==(const Controls&, const Controls&) = default;
};

enum class Tank : uint8_t { Green, Blue };

inline constexpr int TANK_CONTROL_COUNT = 5;
