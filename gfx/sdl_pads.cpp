/*
 * Turns SDL's controller events into held and pressed inputs. Each event handed to handleEvent
 * updates the stored state of one open pad, and change compares the inputs held before and after
 * to collect new presses in a table all pads share. The reader gets held inputs from the stored
 * states through addHeld and drains the presses with takePresses. A pad without a seat stays open
 * and its state is followed, but it contributes no input.
 */
#include "gfx/sdl_pads.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace {

// SDL's button and axis numbers index PadState directly in stateNow and handleEvent, so a
// differing numbering must stop the build.
static_assert(SDL_CONTROLLER_BUTTON_MAX == PAD_BUTTON_COUNT &&
                  SDL_CONTROLLER_BUTTON_DPAD_LEFT == static_cast<int>(PadButton::DpadLeft) &&
                  SDL_CONTROLLER_BUTTON_TOUCHPAD == static_cast<int>(PadButton::Touchpad),
              "pad buttons are numbered as SDL numbers them");
static_assert(SDL_CONTROLLER_AXIS_MAX == PAD_AXIS_COUNT &&
                  SDL_CONTROLLER_AXIS_TRIGGERLEFT == static_cast<int>(PadAxis::LeftTrigger),
              "pad axes are numbered as SDL numbers them");

// What a pad holds now, as SDL last read it.
PadState stateNow(SDL_GameController* controller) {
    PadState state;
    for (int b = 0; b < PAD_BUTTON_COUNT; ++b)
        state.buttons[static_cast<size_t>(b)] =
            SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(b)) != 0;
    for (int a = 0; a < PAD_AXIS_COUNT; ++a)
        state.axes[static_cast<size_t>(a)] =
            SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(a));
    return state;
}

}  // namespace

void SdlPads::start() {
    // A repeated start must not raise SDL's subsystem count again, because stop lowers it only
    // once.
    if (!started_) started_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

void SdlPads::stop() {
    // Controllers are closed while their subsystem still runs. A second stop finds no pads and
    // started_ false, so it quits nothing twice.
    for (const OpenPad& pad : pads_) SDL_GameControllerClose(pad.controller);
    pads_.clear();
    seats_ = PadSeats{};
    forgetPresses();
    if (started_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    started_ = false;
}

void SdlPads::handleEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED:
        // For an added device `which` is a device index; for a removed one it is the instance id.
        add(event.cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        remove(event.cdevice.which);
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        if (OpenPad* pad = withId(event.cbutton.which);
            pad != nullptr && event.cbutton.button < PAD_BUTTON_COUNT) {
            // Edited as a copy: change still needs the old state in the pad to compare with.
            PadState state = pad->state;
            state.buttons[event.cbutton.button] = event.cbutton.state == SDL_PRESSED;
            change(pad->id, state);
        }
        break;
    case SDL_CONTROLLERAXISMOTION:
        if (OpenPad* pad = withId(event.caxis.which);
            pad != nullptr && event.caxis.axis < PAD_AXIS_COUNT) {
            PadState state = pad->state;
            state.axes[event.caxis.axis] = event.caxis.value;
            change(pad->id, state);
        }
        break;
    default:
        break;
    }
}

void SdlPads::addHeld(bool held[INPUT_COUNT]) const {
    for (const OpenPad& pad : pads_)
        if (const std::optional<int> seat = padSeat(seats_, pad.id)) padHeldInputs(pad.state, *seat, held);
}

void SdlPads::takePresses(bool pressed[INPUT_COUNT]) {
    // Merged, so key presses already in the table survive.
    for (int input = 0; input < INPUT_COUNT; ++input) pressed[input] = pressed[input] || pressed_[input];
    forgetPresses();
}

void SdlPads::forgetPresses() {
    std::fill(std::begin(pressed_), std::end(pressed_), false);
}

void SdlPads::add(int deviceIndex) {
    SDL_GameController* controller = SDL_GameControllerOpen(deviceIndex);
    if (controller == nullptr) return;
    const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    if (withId(id) != nullptr) {
        SDL_GameControllerClose(controller);  // opened twice; one reference is enough
        return;
    }
    pads_.push_back(OpenPad{controller, id, PadState{}});
    // Seated before change runs, so that buttons already down on connection count as presses
    // against the blank state.
    seatWaiting();
    change(id, stateNow(controller));
}

void SdlPads::remove(SDL_JoystickID id) {
    const auto gone = std::find_if(pads_.begin(), pads_.end(),
                                   [id](const OpenPad& pad) { return pad.id == id; });
    if (gone == pads_.end()) return;
    SDL_GameControllerClose(gone->controller);
    pads_.erase(gone);
    leavePadSeat(seats_, id);
    // The freed seat is offered in the order the pads were opened. Buttons a newly seated pad
    // already holds read as held, without a press.
    seatWaiting();
}

void SdlPads::seatWaiting() {
    for (const OpenPad& pad : pads_) takePadSeat(seats_, pad.id);
}

SdlPads::OpenPad* SdlPads::withId(SDL_JoystickID id) {
    for (OpenPad& pad : pads_)
        if (pad.id == id) return &pad;
    return nullptr;
}

// A pad's new state; every input it holds now and did not hold before was pressed.
void SdlPads::change(SDL_JoystickID id, const PadState& state) {
    OpenPad* pad = withId(id);
    if (pad == nullptr) return;
    if (const std::optional<int> seat = padSeat(seats_, id)) {
        bool before[INPUT_COUNT] = {};
        bool after[INPUT_COUNT] = {};
        padHeldInputs(pad->state, *seat, before);
        padHeldInputs(state, *seat, after);
        // An input held both before and after is no new press, and a release leaves pressed_ set,
        // so a tap between two reads is kept.
        for (int input = 0; input < INPUT_COUNT; ++input)
            if (after[input] && !before[input]) pressed_[input] = true;
    }
    pad->state = state;
}
