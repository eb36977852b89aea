// What the players hold in one tick, as the rules take it: each tank's five
// controls, SPACE and ESC. Where they come from (keys, pads, a computer, a
// peer's input byte) is not the rules' concern (game/controls.h reads them).
#pragma once

#include <cstdint>

// A tank's five controls, in the order every list of them keeps (the input
// byte's bits, a recording's keys, the screen layer's control numbers).
enum class TankControl : uint8_t { TurnLeft, TurnRight, Faster, Slower, Fire };
inline constexpr TankControl TANK_CONTROL_LIST[] = {TankControl::TurnLeft, TankControl::TurnRight,
                                                    TankControl::Faster, TankControl::Slower, TankControl::Fire};
inline constexpr int TANK_CONTROL_COUNT = 5;
static_assert(sizeof TANK_CONTROL_LIST / sizeof TANK_CONTROL_LIST[0] == TANK_CONTROL_COUNT);

// controlIndex: 0..4, the control's place in that order.
inline constexpr int controlIndex(TankControl control) {
    return static_cast<int>(control);
}

// controlField: the member of `five` that holds `control`, for the structs
// that name a tank's five alike (TankControls, TankKeys in game/match.h).
template <class Five>
constexpr auto& controlField(Five& five, TankControl control) {
    switch (control) {
        case TankControl::TurnLeft: return five.turnLeft;
        case TankControl::TurnRight: return five.turnRight;
        case TankControl::Faster: return five.faster;
        case TankControl::Slower: return five.slower;
        case TankControl::Fire: break;
    }
    return five.fire;
}

struct TankControls {
    bool turnLeft = false;   // +3 degrees
    bool turnRight = false;  // -3 degrees
    bool faster = false;
    bool slower = false;
    bool fire = false;

    // The control by its name in TankControl, for what goes through all five.
    bool& operator[](TankControl control) { return controlField(*this, control); }
    bool operator[](TankControl control) const { return controlField(*this, control); }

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
