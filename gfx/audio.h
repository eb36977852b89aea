// The one seam between the game's sound and whatever plays it.
//
// A backend plays 16-bit interleaved samples it is handed, in order, at the
// rate it was opened with, from a queue of its own, so that handing them over
// never waits for the device. The SDL2 device (gfx/sdl_audio.cpp) is the
// window's, Web Audio (gfx/web_audio.cpp) the page's.
// Every call comes from the game's thread.
#pragma once

#include <cstdint>
#include <string>

class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    // Opens the default device for `channels` channels at `rate` frames per
    // second, paused. False when there is none to be had, with the reason
    // left in openError(); nothing of the audio libraries is written on
    // stderr either way.
    virtual bool open(int rate, int channels) = 0;
    virtual std::string openError() const = 0;

    // Queues `frames` frames (frames * channels samples) after those queued
    // before; plays them once resumed.
    virtual void queue(const int16_t* samples, int frames) = 0;

    // Frames queued and not yet handed to the device.
    virtual int queuedFrames() = 0;

    // Pauses the device (it then asks for nothing and plays silence) or
    // resumes it.
    virtual void setPaused(bool paused) = 0;

    // Closes the device; nothing when none is open.
    virtual void close() = 0;

    // The platform's own mute control, where it has one (the page's
    // button): 1 while it says muted, 0 while not, -1 when there is none.
    virtual int mutedOutside() { return -1; }
    // Tells that control that the game muted (true) or unmuted the sound.
    virtual void tellMuted(bool muted) { (void)muted; }
};
