// The match's sound played: the mixer (game/sound.h) fed with each tick
// shown and its samples handed to an audio device (gfx/audio.h), and the M
// key that turns it off and on.
#pragma once

#include <memory>
#include <string>

#include "game/match.h"
#include "game/sound.h"
#include "gfx/audio.h"

// M turns the sound off and on; no tank's control and not SPACE or ESC.
inline constexpr int MUTE_KEY = 50;

// How the sound stands, as the test hook shows it (soundStateName).
enum class SoundMode : uint8_t {
    On,       // mixing and playing
    Muted,    // the player turned it off (--mute, M): nothing is mixed
    NoDevice, // no device could be opened: nothing is mixed, M does nothing
};

// "on", "muted", "off".
const char* soundModeName(SoundMode mode);

class SoundPlayer {
public:
    // Opens `device` (null: there is none) for the mixer's rate; `muted`
    // starts silent. When it cannot be opened the mode is NoDevice and
    // openError() says why.
    SoundPlayer(std::unique_ptr<AudioBackend> device, bool muted);

    SoundMode mode() const { return mode_; }
    const std::string& openError() const { return error_; }

    // tick: once for every tick shown, with the state shown. Reads the M
    // key (a press since the last read toggles, and the device's own mute
    // control is told) and follows that control where there is one (the
    // page's button: gfx/audio.h), then, when on, mixes the
    // tick and queues it; the device is paused while nothing sounds and
    // nothing is left to play, and resumed when something does.
    void tick(const PlayState& shown);

    // toggle: off when on, on when off (the mixer starting afresh from the
    // state shown last, so that nothing already flying sounds as new);
    // nothing without a device.
    void toggle();

private:
    void queueTick(const int16_t* samples);

    std::unique_ptr<AudioBackend> device_;
    SoundMode mode_ = SoundMode::NoDevice;
    std::string error_;
    SoundState sound_;
    PlayState lastShown_{};
    bool mHeld_ = false;
    bool paused_ = true;
};
