// The SDL2 window backend.
#include <SDL.h>

#include "gfx/platform.h"

namespace {

class SdlBackend final : public PlatformBackend {
public:
    bool open(int, int, bool) override { return false; }
    std::string openError() const override { return "the window backend is not available yet"; }
    void close() override {}
    void setTitle(const char*) override {}
    void hideCursor() override {}
    void present(const uint32_t*, int, int, int, int, int) override {}
    void pumpEvents() override {}
    void readKeys(bool[BACKEND_KEY_COUNT]) override {}
    void wait(int ms) override { SDL_Delay(static_cast<Uint32>(ms)); }
};

}  // namespace

std::unique_ptr<PlatformBackend> makeSdlBackend() {
    return std::make_unique<SdlBackend>();
}
