#include "game/online_input.h"

namespace {

constexpr NetInput TURN_LEFT_BIT = 1 << 0;
constexpr NetInput TURN_RIGHT_BIT = 1 << 1;
constexpr NetInput FASTER_BIT = 1 << 2;
constexpr NetInput SLOWER_BIT = 1 << 3;
constexpr NetInput FIRE_BIT = 1 << 4;
constexpr NetInput SPACE_BIT = 1 << 5;
constexpr NetInput ESCAPE_BIT = 1 << 6;

TankControls unpackTank(NetInput in) {
    TankControls c;
    c.turnLeft = (in & TURN_LEFT_BIT) != 0;
    c.turnRight = (in & TURN_RIGHT_BIT) != 0;
    c.faster = (in & FASTER_BIT) != 0;
    c.slower = (in & SLOWER_BIT) != 0;
    c.fire = (in & FIRE_BIT) != 0;
    return c;
}

}  // namespace

NetInput packInput(const TankControls& tank, bool space, bool escape) {
    NetInput in = 0;
    if (tank.turnLeft) in |= TURN_LEFT_BIT;
    if (tank.turnRight) in |= TURN_RIGHT_BIT;
    if (tank.faster) in |= FASTER_BIT;
    if (tank.slower) in |= SLOWER_BIT;
    if (tank.fire) in |= FIRE_BIT;
    if (space) in |= SPACE_BIT;
    if (escape) in |= ESCAPE_BIT;
    return in;
}

Controls tickControls(const NetInputs& inputs) {
    Controls c;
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
