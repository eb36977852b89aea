#include "gfx/sdl_audio.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// stderr goes to /dev/null while it lives: the audio libraries SDL loads
// (ALSA, PulseAudio, PipeWire) write their own complaints there when they
// find no device, and the game says what it has to in one line of its own.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

class SdlAudio : public AudioBackend {
public:
    ~SdlAudio() override { close(); }

    bool open(int rate, int channels) override {
        close();
        const QuietStderr quiet;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error_ = SDL_GetError();
            return false;
        }
        started_ = true;
        SDL_AudioSpec want{};
        want.freq = rate;
        want.format = AUDIO_S16SYS;
        want.channels = static_cast<Uint8>(channels);
        // 256 frames: 32 ms at 8000 Hz, about one tick of the game.
        want.samples = 256;
        want.callback = nullptr;  // queued: SDL_QueueAudio
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (device_ == 0) {
            error_ = SDL_GetError();
            close();
            return false;
        }
        frameBytes_ = 2 * channels;
        error_.clear();
        return true;
    }

    std::string openError() const override { return error_; }

    void queue(const int16_t* samples, int frames) override {
        if (device_ != 0) SDL_QueueAudio(device_, samples, static_cast<Uint32>(frames * frameBytes_));
    }

    int queuedFrames() override {
        return device_ == 0 ? 0 : static_cast<int>(SDL_GetQueuedAudioSize(device_) / static_cast<Uint32>(frameBytes_));
    }

    void setPaused(bool paused) override {
        if (device_ != 0) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
    }

    void close() override {
        if (device_ != 0) SDL_CloseAudioDevice(device_);
        device_ = 0;
        if (started_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        started_ = false;
        if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
    }

private:
    SDL_AudioDeviceID device_ = 0;
    bool started_ = false;
    int frameBytes_ = 4;
    std::string error_;
};

}  // namespace

std::unique_ptr<AudioBackend> makeSdlAudio() {
    return std::make_unique<SdlAudio>();
}
