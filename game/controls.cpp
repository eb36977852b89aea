/*
 * Builds the lines that tie keys and pad inputs to numbered controls, and reads those numbers back
 * as Controls values. Both halves take a tank's numbers from controlsOf, so what bindKeys and
 * bindPad bind for a tank is what readTank asks for. A binding has to reach the layer first, which
 * startUp does through bindControls. The readers differ in how they leave the screen: locked after
 * a play read without ESC, unlocked by the online read, untouched by the round-end read.
 */
#include "game/controls.h"

#include <algorithm>

#include "gfx/screen.h"

namespace {

// ESCAPE_CONTROL is 0 and SPACE_CONTROL 1, so green starts at 2 and blue, five later, at 7.
int firstControlOf(Tank tank) {
    return tank == Tank::Green ? GREEN_CONTROLS : BLUE_CONTROLS;
}

// The layer's numbers of one tank's controls, in TankControls' order.
struct TankControlNumbers {
    int turnLeft, turnRight, faster, slower, fire;
};
// Blue gives 7, 8, 9, 10, 11. The offsets must stay below TANK_CONTROL_COUNT: a sixth control
// without a larger count would give green's last number, 7, to blue's first.
TankControlNumbers controlsOf(Tank tank) {
    const int first = firstControlOf(tank);
    return {first, first + 1, first + 2, first + 3, first + 4};
}

void bindKeys(std::vector<BoundInput>& binding, const TankKeys& keys, Tank tank) {
    const TankControlNumbers c = controlsOf(tank);
    // The first element spells out std::pair so that the list's type can be deduced; the bare
    // braces after it could not supply it.
    for (const auto& [control, code] : {std::pair{c.turnLeft, keys.turnLeft}, {c.turnRight, keys.turnRight},
                                        {c.faster, keys.faster}, {c.slower, keys.slower},
                                        {c.fire, keys.fire}})
        binding.push_back(BoundInput{control, keyInput(code)});
}

void bindPad(std::vector<BoundInput>& binding, int seat, Tank tank) {
    const TankControlNumbers c = controlsOf(tank);
    const auto button = [seat](PadButton b) { return padButtonInput(seat, b); };
    const auto axis = [seat](PadAxis a, AxisEnd end) { return padAxisInput(seat, a, end); };
    // Lines with the same control are alternatives, so faster has three ways to be held. The Low
    // end of LeftY is the stick pushed up.
    const BoundInput lines[] = {
        {c.turnLeft, button(PadButton::DpadLeft)},   {c.turnLeft, axis(PadAxis::LeftX, AxisEnd::Low)},
        {c.turnRight, button(PadButton::DpadRight)}, {c.turnRight, axis(PadAxis::LeftX, AxisEnd::High)},
        {c.faster, button(PadButton::DpadUp)},       {c.faster, axis(PadAxis::LeftY, AxisEnd::Low)},
        {c.faster, axis(PadAxis::RightTrigger, AxisEnd::High)},
        {c.slower, button(PadButton::DpadDown)},     {c.slower, axis(PadAxis::LeftY, AxisEnd::High)},
        {c.slower, axis(PadAxis::LeftTrigger, AxisEnd::High)},
        {c.fire, button(PadButton::A)},              {c.fire, button(PadButton::RightShoulder)},
    };
    binding.insert(binding.end(), std::begin(lines), std::end(lines));
}

// ESC and SPACE from the keyboard and from every seated pad.
void bindSharedKeys(std::vector<BoundInput>& binding) {
    binding.push_back(BoundInput{ESCAPE_CONTROL, keyInput(ESC_KEY)});
    binding.push_back(BoundInput{SPACE_CONTROL, keyInput(SPACE_KEY)});
    for (int seat = 0; seat < PAD_SEAT_COUNT; ++seat) {
        const int start = padButtonInput(seat, PadButton::Start);
        const int back = padButtonInput(seat, PadButton::Back);
        binding.push_back(BoundInput{ESCAPE_CONTROL, start, back});
        // Back is the input that must not be held here. Without it, Back and Start together would
        // give SPACE as well as ESC.
        binding.push_back(BoundInput{SPACE_CONTROL, start, NO_INPUT, back});
    }
}

bool down(int control) {
    return controlDown(control) != 0;
}

// Takes no lock itself; both callers hold it, so the five answers come from one sample.
TankControls readTank(Tank tank) {
    const TankControlNumbers c = controlsOf(tank);
    TankControls controls;
    controls.turnLeft = down(c.turnLeft);
    controls.turnRight = down(c.turnRight);
    controls.faster = down(c.faster);
    controls.slower = down(c.slower);
    controls.fire = down(c.fire);
    return controls;
}

}  // namespace

std::vector<BoundInput> twoPlayerBinding() {
    std::vector<BoundInput> binding;
    bindSharedKeys(binding);
    bindKeys(binding, GREEN_KEYS, Tank::Green);
    bindKeys(binding, BLUE_KEYS, Tank::Blue);
    bindPad(binding, 0, Tank::Green);
    bindPad(binding, 1, Tank::Blue);
    return binding;
}

// Both key sets land on the same five numbers. For Tank::Blue these are 7 to 11, while green's 2
// to 6 get no line.
std::vector<BoundInput> oneTankBinding(Tank tank) {
    std::vector<BoundInput> binding;
    bindSharedKeys(binding);
    bindKeys(binding, GREEN_KEYS, tank);
    bindKeys(binding, BLUE_KEYS, tank);
    for (int seat = 0; seat < PAD_SEAT_COUNT; ++seat) bindPad(binding, seat, tank);
    return binding;
}

std::vector<int> boundKeys(const std::vector<BoundInput>& binding) {
    std::vector<int> keys;
    for (const BoundInput& line : binding)
        for (int input : {line.input, line.withInput, line.withoutInput})
            if (input >= 0 && input < KEY_COUNT) keys.push_back(input);
    // std::unique drops only equal neighbours, so the sort has to come first.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

Controls readPlayControls() {
    Controls controls;
    controls.escape = controlDown(ESCAPE_CONTROL) == -1;
    if (controls.escape) return controls;
    // The lock is still held on return; playFrame draws under it and gives it up with
    // screenUnlock.
    screenLock();
    controls.green = readTank(Tank::Green);
    controls.blue = readTank(Tank::Blue);
    return controls;
}

Controls readRoundEndControls() {
    Controls controls;
    controls.escape = controlDown(ESCAPE_CONTROL) == -1;
    // With ESC held, space stays false even if SPACE is down too.
    if (!controls.escape) controls.space = down(SPACE_CONTROL);
    return controls;
}

Controls readOnlineControls() {
    Controls controls;
    // The first read samples; the lock holds that sample for the others.
    controls.escape = down(ESCAPE_CONTROL);
    screenLock();
    controls.space = down(SPACE_CONTROL);
    controls.green = readTank(Tank::Green);
    controls.blue = readTank(Tank::Blue);
    screenRelease();
    return controls;
}
