/*
 * Packs a player's controls of one tick into a NetInput byte and turns both players' bytes back
 * into one Controls, using the same bitOf both ways so that the two cannot disagree on the layout.
 */
#include "game/online_input.h"

namespace {

// A tank control's bit: bits 0..4 in TankControl's order.
constexpr NetInput bitOf(TankControl control) {
    return static_cast<NetInput>(1u << controlIndex(control));
}
// SPACE comes right above the tank's bits, so a sixth tank control would collide with it.
constexpr NetInput SPACE_BIT = 1 << 5;
constexpr NetInput ESCAPE_BIT = 1 << 6;

TankControls unpackTank(NetInput in) {
    TankControls c;
    for (TankControl control : TANK_CONTROL_LIST) c[control] = (in & bitOf(control)) != 0;
    return c;
}

}  // namespace

NetInput packInput(const TankControls& tank, bool space, bool escape) {
    NetInput in = 0;
    for (TankControl control : TANK_CONTROL_LIST)
        if (tank[control]) in |= bitOf(control);
    if (space) in |= SPACE_BIT;
    if (escape) in |= ESCAPE_BIT;
    return in;
}

Controls tickControls(const NetInputs& inputs) {
    Controls c;
    // Index 0 must stay green's, as playerOfTank answers.
    c.green = unpackTank(inputs[0]);
    c.blue = unpackTank(inputs[1]);
    c.space = ((inputs[0] | inputs[1]) & SPACE_BIT) != 0;
    c.escape = ((inputs[0] | inputs[1]) & ESCAPE_BIT) != 0;
    return c;
}

Tank tankOfRole(Role role) {
    return role == Role::Host ? Tank::Green : Tank::Blue;
}

int playerOfTank(Tank tank) {
    return tank == Tank::Green ? 0 : 1;
}

bool inputEscapes(NetInput input) {
    return (input & ESCAPE_BIT) != 0;
}
