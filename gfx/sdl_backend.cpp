// The SDL2 window backend: the only file of the project that includes SDL.
//
// Everything happens on the game's thread (SDL's video and event functions
// belong to the thread that made the window). The picture is copied, scaled
// with nearest-neighbour sampling and centred between black bars, into the
// window's own framebuffer, and only the rows that differ from what the
// display already shows are sent; presenting never waits for the vertical
// blank. The close button is ignored, and SDL installs no signal handlers, so
// SIGINT and SIGTERM end the process as usual.
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/frame_diff.h"
#include "gfx/key_codes.h"
#include "gfx/sdl_backend.h"
#include "gfx/scaling.h"

namespace {

constexpr uint32_t OPAQUE = 0xFF000000u;

// Where the picture lands in the window framebuffer, and which source column
// each of its destination columns shows.
struct Placement {
    SDL_Rect area{0, 0, 0, 0};
    std::vector<int> sourceColumn;
};

// Why no driver that shows pictures could start, in the player's terms.
std::string noDisplayReason() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (x11 != nullptr && x11[0] != '\0')
        return std::string("the X display \"") + x11 + "\" cannot be reached";
    if (wayland != nullptr && wayland[0] != '\0')
        return std::string("the Wayland display \"") + wayland + "\" cannot be reached";
    return "no display to show the game on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
}

class SdlBackend final : public PlatformBackend {
public:
    ~SdlBackend() override { close(); }

    bool open(int width, int height, bool fullScreen) override;
    std::string openError() const override { return error_; }
    void close() override;
    void setTitle(const char* text) override {
        if (window_) SDL_SetWindowTitle(window_, text);
    }
    void hideCursor() override { SDL_ShowCursor(SDL_DISABLE); }
    void present(const FrameView& frame, int firstRow, int lastRow) override;
    void pumpEvents() override;
    void readKeys(bool held[BACKEND_KEY_COUNT]) override;
    void wait(int ms) override { SDL_Delay(static_cast<Uint32>(std::max(ms, 0))); }

private:
    void handleEvent(const SDL_Event& event);
    void toggleFullScreen();
    void forgetHeldKeys();
    SDL_Surface* frameSurface();
    void layOut(int surfaceWidth, int surfaceHeight);
    int firstDestRow(int sourceRow) const;
    void paintRows(SDL_Surface* surface, int firstSource, int lastSource);
    void repaintWhole();
    void sendRows(const std::vector<SDL_Rect>& rects);

    SDL_Window* window_ = nullptr;
    bool videoStarted_ = false;
    int width_ = 0;
    int height_ = 0;
    bool fullScreen_ = false;
    bool needsRepaint_ = true;
    std::string error_;
    std::vector<uint32_t> shown_;   // what the display shows, width_ x height_
    Placement placement_;
    int laidOutWidth_ = 0;  // the surface size placement_ was made for
    int laidOutHeight_ = 0;
    SDL_Surface* staging_ = nullptr;  // only when the framebuffer is not 32-bit XRGB
    std::vector<bool> ignoredUntilUp_;  // held across a focus change
    bool hadFocus_ = false;
};

bool SdlBackend::open(int width, int height, bool fullScreen) {
    close();
    width_ = width;
    height_ = height;
    // SIGINT and SIGTERM keep their default meaning: end the process.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Stay on screen when another window takes the focus.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // The platform's own framebuffer sends just the rectangles it is given
    // and never waits for the vertical blank.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error_ = std::string("no display could be opened: ") + SDL_GetError();
        return false;
    }
    videoStarted_ = true;
    // SDL falls back on drivers that show nothing; a game nobody can see is
    // no screen at all.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (driver == "offscreen" || driver == "dummy" || driver == "evdev") {
        error_ = noDisplayReason();
        close();
        return false;
    }

    // Full screen is a borderless window over the whole desktop that also asks
    // the window manager for the full-screen state; without a window manager
    // the window's own size and place already cover the display.
    const Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_ALLOW_HIGHDPI;
    SDL_Rect desktop{0, 0, 0, 0};
    if (fullScreen && SDL_GetDisplayBounds(0, &desktop) == 0) {
        window_ = SDL_CreateWindow("", desktop.x, desktop.y, desktop.w, desktop.h,
                                   flags | SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN_DESKTOP);
        fullScreen_ = window_ != nullptr;
    }
    if (window_ == nullptr) {
        window_ = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                   height, flags);
    }
    if (window_ == nullptr) {
        error_ = std::string("no window could be opened: ") + SDL_GetError();
        close();
        return false;
    }
    shown_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), OPAQUE);
    ignoredUntilUp_.assign(SDL_NUM_SCANCODES, false);
    hadFocus_ = false;
    SDL_RaiseWindow(window_);
    needsRepaint_ = true;
    if (frameSurface() == nullptr) {
        error_ = std::string("the window has no framebuffer: ") + SDL_GetError();
        close();
        return false;
    }
    repaintWhole();
    return true;
}

void SdlBackend::close() {
    if (staging_) SDL_FreeSurface(staging_);
    staging_ = nullptr;
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
    if (videoStarted_) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // Nothing else of SDL in use: release what it holds besides (its
        // message-bus connection among others).
        if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
    }
    videoStarted_ = false;
    shown_.clear();
}

// The surface the picture is painted into: the window's framebuffer when it
// holds 32-bit XRGB pixels, else a staging copy that is converted on send.
SDL_Surface* SdlBackend::frameSurface() {
    SDL_Surface* window = SDL_GetWindowSurface(window_);
    if (window == nullptr) return nullptr;
    if (window->w != laidOutWidth_ || window->h != laidOutHeight_) needsRepaint_ = true;
    const Uint32 format = window->format->format;
    if (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) {
        if (staging_) SDL_FreeSurface(staging_);
        staging_ = nullptr;
        return window;
    }
    if (staging_ == nullptr || staging_->w != window->w || staging_->h != window->h) {
        if (staging_) SDL_FreeSurface(staging_);
        staging_ = SDL_CreateRGBSurfaceWithFormat(0, window->w, window->h, 32,
                                                  SDL_PIXELFORMAT_RGB888);
        needsRepaint_ = true;
    }
    return staging_;
}

// The largest picture of the screen's aspect that fits the surface, centred.
void SdlBackend::layOut(int surfaceWidth, int surfaceHeight) {
    const PictureBox box = fitPicture(width_, height_, surfaceWidth, surfaceHeight);
    laidOutWidth_ = surfaceWidth;
    laidOutHeight_ = surfaceHeight;
    placement_.area = SDL_Rect{box.x, box.y, box.width, box.height};
    placement_.sourceColumn.resize(static_cast<size_t>(box.width));
    for (int dx = 0; dx < box.width; ++dx)
        placement_.sourceColumn[static_cast<size_t>(dx)] = sourceIndexFor(dx, box.width, width_);
}

// The first destination row that shows source row `sourceRow` (for
// sourceRow == height_, the row just below the picture).
int SdlBackend::firstDestRow(int sourceRow) const {
    return placement_.area.y + firstDestIndexFor(sourceRow, placement_.area.h, height_);
}

void SdlBackend::paintRows(SDL_Surface* surface, int firstSource, int lastSource) {
    const SDL_Rect& a = placement_.area;
    const int top = firstDestRow(firstSource);
    const int bottom = firstDestRow(lastSource + 1);
    auto* base = static_cast<uint8_t*>(surface->pixels);
    for (int dy = top; dy < bottom; ++dy) {
        const int sy = sourceIndexFor(dy - a.y, a.h, height_);
        const uint32_t* from = shown_.data() + static_cast<size_t>(sy) * static_cast<size_t>(width_);
        auto* to = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(dy) * surface->pitch) + a.x;
        if (a.w == width_) {
            for (int dx = 0; dx < a.w; ++dx) to[dx] = from[dx] | OPAQUE;
        } else {
            const int* column = placement_.sourceColumn.data();
            for (int dx = 0; dx < a.w; ++dx) to[dx] = from[column[dx]] | OPAQUE;
        }
    }
}

void SdlBackend::repaintWhole() {
    SDL_Surface* surface = frameSurface();
    if (surface == nullptr) return;
    layOut(surface->w, surface->h);
    SDL_LockSurface(surface);
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    paintRows(surface, 0, height_ - 1);
    SDL_UnlockSurface(surface);
    needsRepaint_ = false;
    sendRows({SDL_Rect{0, 0, surface->w, surface->h}});
}

void SdlBackend::sendRows(const std::vector<SDL_Rect>& rects) {
    if (rects.empty()) return;
    if (staging_) {
        SDL_Surface* window = SDL_GetWindowSurface(window_);
        if (window == nullptr) return;
        for (SDL_Rect r : rects) SDL_BlitSurface(staging_, &r, window, &r);
    }
    SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
}

void SdlBackend::present(const FrameView& frame, int firstRow, int lastRow) {
    if (window_ == nullptr || frame.width != width_ || frame.height != height_) return;
    const std::vector<RowRun> runs =
        takeChangedRows(frame.pixels, frame.pitchPixels, shown_.data(), width_, firstRow, lastRow,
                        frame.changedSpans, frame.spanPixels);

    SDL_Surface* surface = frameSurface();
    if (surface == nullptr) return;
    if (needsRepaint_) {
        repaintWhole();
        return;
    }
    if (runs.empty()) return;
    std::vector<SDL_Rect> rects;
    SDL_LockSurface(surface);
    for (auto [first, last] : runs) {
        paintRows(surface, first, last);
        const int top = firstDestRow(first);
        const int bottom = firstDestRow(last + 1);
        if (bottom > top)
            rects.push_back(SDL_Rect{placement_.area.x, top, placement_.area.w, bottom - top});
    }
    SDL_UnlockSurface(surface);
    sendRows(rects);
}

void SdlBackend::pumpEvents() {
    if (window_ == nullptr) return;
    SDL_Event event;
    while (SDL_PollEvent(&event)) handleEvent(event);
    if (needsRepaint_) repaintWhole();
}

void SdlBackend::handleEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT:
        break;  // the close button does not end the game
    case SDL_KEYDOWN: {
        const SDL_Scancode key = event.key.keysym.scancode;
        if ((key == SDL_SCANCODE_RETURN || key == SDL_SCANCODE_KP_ENTER) &&
            (event.key.keysym.mod & KMOD_ALT) != 0 && event.key.repeat == 0)
            toggleFullScreen();
        break;
    }
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_SHOWN:
            needsRepaint_ = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            // The first focus is the game starting: keys already held count.
            if (hadFocus_) forgetHeldKeys();
            hadFocus_ = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            forgetHeldKeys();
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}

void SdlBackend::toggleFullScreen() {
    if (fullScreen_) {
        SDL_SetWindowFullscreen(window_, 0);
        SDL_SetWindowBordered(window_, SDL_TRUE);
        SDL_SetWindowSize(window_, width_, height_);
        SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        fullScreen_ = false;
    } else {
        SDL_Rect desktop{0, 0, 0, 0};
        const int display = std::max(SDL_GetWindowDisplayIndex(window_), 0);
        if (SDL_GetDisplayBounds(display, &desktop) == 0) {
            SDL_SetWindowBordered(window_, SDL_FALSE);
            SDL_SetWindowPosition(window_, desktop.x, desktop.y);
            SDL_SetWindowSize(window_, desktop.w, desktop.h);
            if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) {
                fullScreen_ = true;
            } else {
                SDL_SetWindowBordered(window_, SDL_TRUE);
                SDL_SetWindowSize(window_, width_, height_);
                SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
            }
        }
    }
    needsRepaint_ = true;
}

// A change of focus sets every key up: keys held across it count again only
// once they have been released.
void SdlBackend::forgetHeldKeys() {
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    for (int i = 0; i < count && i < static_cast<int>(ignoredUntilUp_.size()); ++i)
        ignoredUntilUp_[static_cast<size_t>(i)] = state[i] != 0;
}

void SdlBackend::readKeys(bool held[BACKEND_KEY_COUNT]) {
    if (window_ == nullptr) return;
    const bool focused = SDL_GetKeyboardFocus() == window_;
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    count = std::min(count, static_cast<int>(ignoredUntilUp_.size()));
    for (int i = 0; i < count; ++i) {
        const int code = set1CodeForUsbUsage(i);
        if (code == 0) continue;
        const bool down = focused && state[i] != 0;
        if (!down) {
            ignoredUntilUp_[static_cast<size_t>(i)] = false;
        } else if (!ignoredUntilUp_[static_cast<size_t>(i)]) {
            held[code] = true;
        }
    }
}

}  // namespace

std::unique_ptr<PlatformBackend> makeSdlBackend() {
    return std::make_unique<SdlBackend>();
}
