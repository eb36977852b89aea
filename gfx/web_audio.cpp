/*
 * Passes the game's sound to the page's JavaScript functions. The flag open_ keeps the result of
 * the last open: while it is false, queue and setPaused do nothing and queuedFrames gives 0, but
 * the mute calls go through all the same.
 */
#include "gfx/web_audio.h"

#include <cstdint>

// gfx/web_audio.js
extern "C" {
int korvastrum_audio_open(int rate, int channels);
void korvastrum_audio_queue(const int16_t* samples, int frames);
int korvastrum_audio_queued();
void korvastrum_audio_pause(int paused);
void korvastrum_audio_close();
int korvastrum_audio_muted();
void korvastrum_audio_tell_muted(int muted);
}

namespace {

class WebAudio : public AudioBackend {
public:
    ~WebAudio() override { close(); }

    bool open(int rate, int channels) override {
        open_ = korvastrum_audio_open(rate, channels) != 0;
        return open_;
    }
    // Goes by open_ alone, so the message is also given before the first open and after a close.
    std::string openError() const override { return open_ ? "" : "this browser has no Web Audio"; }
    void queue(const int16_t* samples, int frames) override {
        if (open_) korvastrum_audio_queue(samples, frames);
    }
    int queuedFrames() override { return open_ ? korvastrum_audio_queued() : 0; }
    void setPaused(bool paused) override {
        if (open_) korvastrum_audio_pause(paused ? 1 : 0);
    }
    // Clearing open_ makes a repeated close harmless, such as the destructor's after an explicit
    // one.
    void close() override {
        if (open_) korvastrum_audio_close();
        open_ = false;
    }
    int mutedOutside() override { return korvastrum_audio_muted(); }
    void tellMuted(bool muted) override { korvastrum_audio_tell_muted(muted ? 1 : 0); }

private:
    bool open_ = false;
};

}  // namespace

std::unique_ptr<AudioBackend> makeWebAudio() {
    return std::make_unique<WebAudio>();
}
