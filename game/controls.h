// The game's controls: what one tick's players hold, read once per tick in
// one place, and the binding that tells the layer which keys and pad inputs
// hold which control.
//
// A tick is one frame of play or one poll of the round-end screen. Both read
// ESC first, outside the screen lock; play then reads each tank's five
// controls (green first) under the lock the frame is drawn in, and the
// round-end screen reads SPACE. So local play reads the same keys, in the
// same order and from the same samples, as a frame that asked keyDown for
// each of its keys.
#pragma once

#include <cstdint>
#include <vector>

#include "game/match.h"
#include "game/tank_controls.h"
#include "gfx/input.h"

// The controls as the layer numbers them (bindControls, controlDown).
enum GameControl : int {
    ESCAPE_CONTROL,
    SPACE_CONTROL,
    GREEN_CONTROLS,  // the green tank's five, in TankControls' order
    BLUE_CONTROLS = GREEN_CONTROLS + TANK_CONTROL_COUNT,
    GAME_CONTROL_COUNT = BLUE_CONTROLS + TANK_CONTROL_COUNT,
};
static_assert(GAME_CONTROL_COUNT <= CONTROL_COUNT);

// The pads' buttons and axis ends that stand for a tank's five controls, and for SPACE and ESC:
//   turn left   d-pad left, or left stick at least halfway left
//   turn right  d-pad right, or left stick at least halfway right
//   faster      d-pad up, left stick at least halfway up, or right trigger at least halfway in
//   slower      d-pad down, left stick at least halfway down, or left trigger at least halfway in
//   fire        A (south) or the right shoulder
//   SPACE       Start while Back is not held
//   ESC         Back and Start together

// twoPlayerBinding: one keyboard and two pads. Green plays the cursor keys
// and Ctrl and the first seated pad, blue D G R F A and the second; ESC and
// SPACE, and both pads' Start and Back, act for both.
std::vector<BoundInput> twoPlayerBinding();

// oneTankBinding: everything steers `tank`: both key sets and every seated
// pad; ESC and SPACE as in twoPlayerBinding. The other tank is bound to
// nothing.
std::vector<BoundInput> oneTankBinding(Tank tank);
// sharedKeysBinding: ESC and SPACE alone (and the pads' Start and Back), for
// a watcher, whose keys steer no tank.
std::vector<BoundInput> sharedKeysBinding();

// The scan codes some binding line names, in ascending order (a page that
// keeps the game's keys for itself wants them).
std::vector<int> boundKeys(const std::vector<BoundInput>& binding);

// readPlayControls: a frame's controls. ESC is read first, outside the lock;
// when it is held nothing else is read and the screen stays unlocked. Else
// the screen lock is taken and both tanks' controls are read under it, green
// first. `space` is never read in play.
Controls readPlayControls();

// readRoundEndControls: one poll of the round-end screen: ESC, then, when it
// is not held, SPACE; no tank control is read.
Controls readRoundEndControls();

// readOnlineControls: one tick's read of online play, where every control is
// read each tick: ESC, SPACE, then both tanks' controls, all from one sample
// of the inputs (taken by the first read; the lock holds it for the rest).
Controls readOnlineControls();
