// Gamepads for the SDL window backend, through SDL's GameController API.
//
// Every controller SDL recognises (by its own list or SDL_GAMECONTROLLERCONFIG)
// is opened as it arrives and takes the first free seat, or waits for one; a
// pad that leaves frees its seat for the next one waiting. What a seated pad
// holds is reported as its seat's inputs (gfx/pad_mapping.h), and every
// input that went down since the last report as pressed, so a quick press
// between two reads is not lost. Only korvastrum_sdl's files include this.
#pragma once

#include <SDL.h>

#include <vector>

#include "gfx/pad_mapping.h"

class SdlPads {
public:
    SdlPads() = default;
    SdlPads(const SdlPads&) = delete;
    SdlPads& operator=(const SdlPads&) = delete;
    ~SdlPads() { stop(); }

    // Starts SDL's game controller subsystem; the game plays on without it.
    void start();
    // Closes every pad and stops the subsystem; safe when never started.
    void stop();

    // Takes a controller event (arrival, removal, button, axis); any other
    // event is left alone.
    void handleEvent(const SDL_Event& event);

    // Sets held[input] for every input the seated pads hold now.
    void addHeld(bool held[INPUT_COUNT]) const;
    // Sets pressed[input] for every pad input that went down since the last
    // call, and forgets those presses.
    void takePresses(bool pressed[INPUT_COUNT]);
    // Forgets the presses not yet taken.
    void forgetPresses();

private:
    struct OpenPad {
        SDL_GameController* controller;
        SDL_JoystickID id;
        PadState state;
    };

    void add(int deviceIndex);
    void remove(SDL_JoystickID id);
    void seatWaiting();
    OpenPad* withId(SDL_JoystickID id);
    void change(SDL_JoystickID id, const PadState& state);

    bool started_ = false;
    std::vector<OpenPad> pads_;  // in the order they arrived
    PadSeats seats_;
    bool pressed_[INPUT_COUNT] = {};
};
