#include "game/sound_player.h"

#include <vector>

#include "gfx/screen.h"

namespace {

// The device's queue is kept between these (frames): at least one tick
// ahead, so that a late tick of the loop does not leave a gap, and at most
// a few, so that the sound stays with the picture. Ticks of the loop run a
// little longer than their 30 ms (the frame's work comes on top of the
// pause): a tick queued when the queue runs low is stretched by one frame
// in STRETCH_EVERY, one queued when it runs full shrunk as much.
constexpr int LOW_FRAMES = SOUND_FRAMES_PER_TICK;
constexpr int HIGH_FRAMES = 4 * SOUND_FRAMES_PER_TICK;
constexpr int STRETCH_EVERY = 30;

}  // namespace

const char* soundModeName(SoundMode mode) {
    switch (mode) {
        case SoundMode::On: return "on";
        case SoundMode::Muted: return "muted";
        case SoundMode::NoDevice: return "off";
    }
    return "off";
}

SoundPlayer::SoundPlayer(std::unique_ptr<AudioBackend> device, bool muted) : device_(std::move(device)) {
    if (!device_) {
        error_ = "no audio device";
        return;
    }
    if (!device_->open(SOUND_RATE, SOUND_CHANNELS)) {
        error_ = device_->openError();
        device_.reset();
        return;
    }
    mode_ = muted ? SoundMode::Muted : SoundMode::On;
}

void SoundPlayer::toggle() {
    if (mode_ == SoundMode::NoDevice) return;
    if (mode_ == SoundMode::On) {
        mode_ = SoundMode::Muted;
        return;
    }
    mode_ = SoundMode::On;
    sound_ = SoundState{};
    sound_.shown = lastShown_;
}

void SoundPlayer::tick(const PlayState& shown) {
    const bool mHeld = keyDown(MUTE_KEY) != 0;
    if (mHeld && !mHeld_ && mode_ != SoundMode::NoDevice) {
        toggle();
        device_->tellMuted(mode_ == SoundMode::Muted);
    }
    mHeld_ = mHeld;
    if (device_) {
        const int outside = device_->mutedOutside();
        if (outside >= 0 && (outside == 1) != (mode_ == SoundMode::Muted)) toggle();
    }
    lastShown_ = shown;
    if (mode_ != SoundMode::On) {
        if (!paused_) {
            device_->setPaused(true);
            paused_ = true;
        }
        return;
    }
    const bool wasSilent = soundIsSilent(sound_);
    int16_t samples[SOUND_SAMPLES_PER_TICK];
    mixShownTick(sound_, shown, samples);
    bool silentTick = wasSilent;
    if (silentTick) {
        for (int16_t s : samples) {
            if (s != 0) {
                silentTick = false;
                break;
            }
        }
    }
    if (silentTick) {
        if (!paused_ && device_->queuedFrames() == 0) {
            device_->setPaused(true);
            paused_ = true;
        }
        if (paused_) return;
    }
    if (paused_) {
        // A tick of silence ahead of the first one: the cushion.
        const std::vector<int16_t> cushion(SOUND_SAMPLES_PER_TICK, 0);
        device_->queue(cushion.data(), SOUND_FRAMES_PER_TICK);
        device_->setPaused(false);
        paused_ = false;
    }
    queueTick(samples);
}

void SoundPlayer::queueTick(const int16_t* samples) {
    const int queued = device_->queuedFrames();
    if (queued >= LOW_FRAMES && queued <= HIGH_FRAMES) {
        device_->queue(samples, SOUND_FRAMES_PER_TICK);
        return;
    }
    const bool stretch = queued < LOW_FRAMES;
    std::vector<int16_t> fitted;
    fitted.reserve(SOUND_SAMPLES_PER_TICK + SOUND_SAMPLES_PER_TICK / STRETCH_EVERY + SOUND_CHANNELS);
    for (int f = 0; f < SOUND_FRAMES_PER_TICK; ++f) {
        const int16_t* frame = samples + f * SOUND_CHANNELS;
        const bool marked = f % STRETCH_EVERY == STRETCH_EVERY - 1;
        if (marked && !stretch) continue;
        fitted.insert(fitted.end(), frame, frame + SOUND_CHANNELS);
        if (marked) fitted.insert(fitted.end(), frame, frame + SOUND_CHANNELS);
    }
    device_->queue(fitted.data(), static_cast<int>(fitted.size() / SOUND_CHANNELS));
}
