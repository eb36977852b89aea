// The NetInput byte of online play: one player's controls of one tick, as
// the session carries them (net/session.h), and which player steers which
// tank.
#pragma once

#include "game/tank_controls.h"
#include "net/session.h"

// packInput: bits 0..4 the tank's five controls in TankControls' order, bit
// 5 SPACE, bit 6 ESC. Bit 7 is never set; an input with it is read as if it
// were clear.
NetInput packInput(const TankControls& tank, bool space, bool escape);
// tickControls: one tick's controls from both players' bytes: green's tank
// controls from the host's, blue's from the joiner's, SPACE and ESC from
// either.
Controls tickControls(const NetInputs& inputs);
// inputEscapes: whether this player's byte holds ESC.
bool inputEscapes(NetInput input);

// The local player's tank: the host plays green, the joiner blue.
Tank tankOfRole(Role role);
// The index of a tank's player in NetInputs.
int playerOfTank(Tank tank);
