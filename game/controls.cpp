/*
 * Builds the lists that tie keys and pad inputs to numbered controls, and reads those controls
 * back as a Controls value. Binding and reading both number a tank's controls through
 * controlNumber, which keeps the two in step. The readers differ in what they read and in whether
 * the screen is still locked when they return, so each suits one kind of tick.
 */
#include "game/controls.h"

#include <algorithm>

#include "gfx/screen.h"

namespace {

int firstControlOf(Tank tank) {
    return tank == Tank::Green ? GREEN_CONTROLS : BLUE_CONTROLS;
}

// The layer's number of one of a tank's controls.
int controlNumber(Tank tank, TankControl control) {
    // ESC is 0 and SPACE 1, so with five controls a tank green has 2 to 6 and blue 7 to 11.
    return firstControlOf(tank) + controlIndex(control);
}

// Adds lines without replacing earlier ones, so oneTankBinding can call this twice for one tank
// and give each control two keys.
void bindKeys(std::vector<BoundInput>& binding, const TankKeys& keys, Tank tank) {
    for (TankControl control : TANK_CONTROL_LIST)
        binding.push_back(BoundInput{controlNumber(tank, control), keyInput(keys[control])});
}

void bindPad(std::vector<BoundInput>& binding, int seat, Tank tank) {
    const auto button = [seat](PadButton b) { return padButtonInput(seat, b); };
    const auto axis = [seat](PadAxis a, AxisEnd end) { return padAxisInput(seat, a, end); };
    const int left = controlNumber(tank, TankControl::TurnLeft);
    const int right = controlNumber(tank, TankControl::TurnRight);
    const int faster = controlNumber(tank, TankControl::Faster);
    const int slower = controlNumber(tank, TankControl::Slower);
    const int fire = controlNumber(tank, TankControl::Fire);
    // Several lines may name one control, each being another way to hold it. The low end of LeftY
    // is the stick pushed up, hence faster.
    const BoundInput lines[] = {
        {left, button(PadButton::DpadLeft)},   {left, axis(PadAxis::LeftX, AxisEnd::Low)},
        {right, button(PadButton::DpadRight)}, {right, axis(PadAxis::LeftX, AxisEnd::High)},
        {faster, button(PadButton::DpadUp)},   {faster, axis(PadAxis::LeftY, AxisEnd::Low)},
        {faster, axis(PadAxis::RightTrigger, AxisEnd::High)},
        {slower, button(PadButton::DpadDown)}, {slower, axis(PadAxis::LeftY, AxisEnd::High)},
        {slower, axis(PadAxis::LeftTrigger, AxisEnd::High)},
        {fire, button(PadButton::A)},          {fire, button(PadButton::RightShoulder)},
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
        // After the control come the input, the input that must be held with it and the one that
        // must not be. Start with Back is therefore ESC, and Start without Back is SPACE; lacking
        // that last condition, leaving by pad would press SPACE too.
        binding.push_back(BoundInput{ESCAPE_CONTROL, start, back});
        binding.push_back(BoundInput{SPACE_CONTROL, start, NO_INPUT, back});
    }
}

// Takes any nonzero answer as held, whereas the ESC tests of local play accept -1 alone.
bool down(int control) {
    return controlDown(control) != 0;
}

TankControls readTank(Tank tank) {
    TankControls controls;
    for (TankControl control : TANK_CONTROL_LIST) controls[control] = down(controlNumber(tank, control));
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

std::vector<BoundInput> oneTankBinding(Tank tank) {
    std::vector<BoundInput> binding;
    bindSharedKeys(binding);
    bindKeys(binding, GREEN_KEYS, tank);
    bindKeys(binding, BLUE_KEYS, tank);
    for (int seat = 0; seat < PAD_SEAT_COUNT; ++seat) bindPad(binding, seat, tank);
    return binding;
}

std::vector<BoundInput> sharedKeysBinding() {
    std::vector<BoundInput> binding;
    bindSharedKeys(binding);
    return binding;
}

std::vector<int> boundKeys(const std::vector<BoundInput>& binding) {
    std::vector<int> keys;
    // Looks at the conditions as well as the main input, since a key could be named in any of the
    // three. The range test keeps scan codes only.
    for (const BoundInput& line : binding)
        for (int input : {line.input, line.withInput, line.withoutInput})
            if (input >= 0 && input < KEY_COUNT) keys.push_back(input);
    // std::unique removes only neighbouring repeats, so the sort has to come first.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

Controls readPlayControls() {
    Controls controls;
    controls.escape = controlDown(ESCAPE_CONTROL) == -1;
    if (controls.escape) return controls;
    // Still held on return: the caller draws the frame under this lock, and playFrame gives it up
    // when it presents.
    screenLock();
    controls.green = readTank(Tank::Green);
    controls.blue = readTank(Tank::Blue);
    return controls;
}

Controls readRoundEndControls() {
    Controls controls;
    controls.escape = controlDown(ESCAPE_CONTROL) == -1;
    // With ESC held, space stays false, so one poll cannot both leave and start a round.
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
    // Nothing was drawn under this lock, so it is released without the presenting that
    // screenUnlock does.
    screenRelease();
    return controls;
}
