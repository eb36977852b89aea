// The SDL2 window backend: the window, its events and the keyboard. Its
// painting (gfx/sdl_paint.h), its gamepads (gfx/sdl_pads.h) and what it
// needs of X11 (gfx/sdl_x11.h) are files of their own in the same library,
// korvastrum_sdl, the only one that includes SDL.
//
// Everything happens on the game's thread (SDL's video and event functions
// belong to the thread that made the window). Keys come from SDL's keyboard
// state and its key events (so a tap between two reads is reported too). The
// close button is ignored. The display going away ends the process at once
// with status 1: Xlib's connection error handler on X11, SDL_QUIT on Wayland
// (SDL sends it there when the compositor's connection breaks, and, with the
// hint below, never for a close request). SDL installs no signal handlers,
// so SIGINT and SIGTERM end the process as usual.
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/key_codes.h"
#include "gfx/sdl_backend.h"
#include "gfx/sdl_paint.h"
#include "gfx/sdl_pads.h"
#include "gfx/sdl_x11.h"

namespace {

bool isSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0';
}

// Why no driver that shows pictures could start, in the player's terms.
std::string noDisplayReason() {
    if (isSet("DISPLAY"))
        return std::string("the X display \"") + std::getenv("DISPLAY") + "\" cannot be reached";
    if (isSet("WAYLAND_DISPLAY"))
        return std::string("the Wayland display \"") + std::getenv("WAYLAND_DISPLAY") +
               "\" cannot be reached";
    return "no display to show the game on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
}

// SDL falls back on drivers that show nothing; a game nobody can see is no
// screen at all.
bool showsNothing(std::string_view driver) {
    return driver == "offscreen" || driver == "dummy" || driver == "evdev";
}

// Whether looking for a Wayland display can find one. The Wayland library
// writes to stderr when it has nowhere to look, so the game does not ask it
// then: without a socket handed over, an absolute display path or a runtime
// folder there is no Wayland display.
bool waylandMayBeThere() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return isSet("WAYLAND_SOCKET") || (display != nullptr && display[0] == '/') ||
           (runtime != nullptr && runtime[0] == '/');
}

// Starts SDL's video on the first driver, in SDL's order, that shows
// pictures and can start. A driver the player chose (SDL_VIDEODRIVER) is the
// only one tried.
bool startVideo() {
    if (isSet("SDL_VIDEODRIVER")) return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const std::string_view driver = SDL_GetVideoDriver(i);
        if (showsNothing(driver) || (driver == "wayland" && !waylandMayBeThere())) continue;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, SDL_GetVideoDriver(i));
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    }
    return false;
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
    void present(const FrameView& frame, int firstRow, int lastRow) override {
        painter_.present(frame, firstRow, lastRow);
    }
    void pumpEvents() override;
    void readInputs(bool held[INPUT_COUNT], bool pressed[INPUT_COUNT]) override;
    // No wait at all for 0: SDL_Delay(0) would still give up the processor.
    void wait(int ms) override {
        if (ms > 0) SDL_Delay(static_cast<Uint32>(ms));
    }

private:
    bool startSdl();
    void stopSdl();
    bool createWindow(bool fullScreen);
    void handleEvent(const SDL_Event& event);
    void handleKey(const SDL_KeyboardEvent& key);
    void handleWindowEvent(const SDL_WindowEvent& event);
    void toggleFullScreen();
    void placeWithoutWindowManager();
    void forgetHeldKeys();

    SDL_Window* window_ = nullptr;
    bool videoStarted_ = false;
    XConnectionWatch xWatch_;
    const char* displayKind_ = "display";  // for the player, when it goes away
    BareXWindow bareX_;                    // set on an X server without a window manager
    int width_ = 0;
    int height_ = 0;
    bool fullScreen_ = false;
    std::string error_;
    SdlPainter painter_;
    SdlPads pads_;
    std::vector<bool> ignoredUntilUp_;  // by scancode: held across a focus change
    bool hadFocus_ = false;
    bool closeRequested_ = false;          // within one pumpEvents: a close request came
    bool keysPressed_[KEY_COUNT] = {};     // by scan code, since the last read
};

bool SdlBackend::open(int width, int height, bool fullScreen) {
    close();
    width_ = width;
    height_ = height;
    if (!startSdl()) {
        close();
        return false;
    }
    if (!createWindow(fullScreen)) {
        error_ = std::string("no window could be opened: ") + SDL_GetError();
        close();
        return false;
    }
    ignoredUntilUp_.assign(SDL_NUM_SCANCODES, false);
    hadFocus_ = false;
    std::fill(std::begin(keysPressed_), std::end(keysPressed_), false);
    SDL_RaiseWindow(window_);
    if (!painter_.start(window_, width, height)) {
        error_ = std::string("the window has no framebuffer: ") + SDL_GetError();
        close();
        return false;
    }
    return true;
}

// Video on a driver that shows pictures, the X connection watched, and
// gamepads when SDL can read them (the game plays without).
bool SdlBackend::startSdl() {
    // SIGINT and SIGTERM keep their default meaning: end the process.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Stay on screen when another window takes the focus.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // A close request is a window event only; SDL_QUIT then means the display
    // went away. (SDL before 2.0.22 knows no such hint and sends SDL_QUIT
    // right after the close request's window event: pumpEvents tells them apart.)
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (!startVideo()) {
        error_ = noDisplayReason();
        return false;
    }
    videoStarted_ = true;
    const std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (showsNothing(driver)) {
        error_ = noDisplayReason();
        return false;
    }
    displayKind_ = driver == "x11" ? "X display" : driver == "wayland" ? "Wayland display" : "display";
    if (driver == "x11") {
        // The window's own framebuffer: exactly the rectangles sent, no wait for the vertical blank.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        xWatch_.start();
    }
    pads_.start();
    return true;
}

void SdlBackend::stopSdl() {
    pads_.stop();
    if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    videoStarted_ = false;
    xWatch_.stop();
    // Nothing else of SDL in use: release what it holds besides (its
    // message-bus connection among others).
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

// The window is made 640 x 480 and centred, which is what SDL restores when
// full screen ends, and asks for full screen at once when it is wanted. A
// window manager then sizes it and, after Alt+Enter, decorates it again.
// With none, nothing honours the request, so the game places the window
// itself (see placeWithoutWindowManager).
bool SdlBackend::createWindow(bool fullScreen) {
    const Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_ALLOW_HIGHDPI;
    if (fullScreen) {
        window_ = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width_,
                                   height_, flags | SDL_WINDOW_FULLSCREEN_DESKTOP);
        fullScreen_ = window_ != nullptr;
    }
    if (window_ == nullptr) {
        window_ = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width_,
                                   height_, flags);
    }
    if (window_ == nullptr) return false;
    bareX_ = bareXWindowOf(window_);
    if (fullScreen_) placeWithoutWindowManager();
    return true;
}

// On an X server without a window manager the window's own place and size
// are all there is: the whole display in full screen, else 640 x 480 centred.
void SdlBackend::placeWithoutWindowManager() {
    if (!bareX_) return;
    const int display = std::max(SDL_GetWindowDisplayIndex(window_), 0);
    SDL_Rect desktop{0, 0, 0, 0};
    if (SDL_GetDisplayBounds(display, &desktop) != 0) return;
    if (!fullScreen_) {
        desktop = SDL_Rect{desktop.x + (desktop.w - width_) / 2,
                           desktop.y + (desktop.h - height_) / 2, width_, height_};
    }
    placeBareXWindow(bareX_, desktop);
}

void SdlBackend::close() {
    pads_.stop();
    painter_.stop();
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
    bareX_ = BareXWindow{};
    stopSdl();
}

void SdlBackend::pumpEvents() {
    if (window_ == nullptr) return;
    SDL_Event event;
    closeRequested_ = false;
    while (SDL_PollEvent(&event)) handleEvent(event);
    closeRequested_ = false;
    painter_.paintDue();
}

void SdlBackend::handleEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT:
        // A close request, as an SDL without the hint above follows it with one.
        if (closeRequested_) break;
        endForLostDisplay(displayKind_);
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        handleKey(event.key);
        break;
    case SDL_WINDOWEVENT:
        handleWindowEvent(event.window);
        break;
    default:
        pads_.handleEvent(event);
        break;
    }
}

void SdlBackend::handleKey(const SDL_KeyboardEvent& key) {
    const SDL_Scancode scancode = key.keysym.scancode;
    if (scancode < 0 || scancode >= static_cast<int>(ignoredUntilUp_.size())) return;
    if (key.type == SDL_KEYUP) {
        ignoredUntilUp_[scancode] = false;
        return;
    }
    if (key.repeat != 0) return;
    if ((scancode == SDL_SCANCODE_RETURN || scancode == SDL_SCANCODE_KP_ENTER) &&
        (key.keysym.mod & KMOD_ALT) != 0)
        toggleFullScreen();
    const int code = set1CodeForUsbUsage(scancode);
    if (code != 0 && !ignoredUntilUp_[scancode]) keysPressed_[code] = true;
}

void SdlBackend::handleWindowEvent(const SDL_WindowEvent& event) {
    painter_.settleAfterEvent();
    switch (event.event) {
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_SHOWN:
        painter_.repaintSoon();
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        // The first focus is the game starting: keys already held count.
        if (hadFocus_) forgetHeldKeys();
        hadFocus_ = true;
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        forgetHeldKeys();
        break;
    case SDL_WINDOWEVENT_CLOSE:
        closeRequested_ = true;  // and ignored: ESC ends the game
        break;
    default:
        break;
    }
}

// Alt+Enter. The full-screen state is asked of the window manager, which
// keeps the decorations. Leaving it, the window is given its 640 x 480 size
// and a centred place besides: some window managers remember no windowed
// size for a window that was born full screen.
void SdlBackend::toggleFullScreen() {
    const bool wanted = !fullScreen_;
    if (SDL_SetWindowFullscreen(window_, wanted ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0)
        fullScreen_ = wanted;
    if (!fullScreen_ && !bareX_) {
        SDL_SetWindowSize(window_, width_, height_);
        SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    placeWithoutWindowManager();
    painter_.repaintSoon();
    painter_.settleAfterEvent();
}

// A change of focus sets every key up: keys held across it count again only
// once they have been released, and taps before it are forgotten.
void SdlBackend::forgetHeldKeys() {
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    for (int i = 0; i < count && i < static_cast<int>(ignoredUntilUp_.size()); ++i)
        ignoredUntilUp_[static_cast<size_t>(i)] = state[i] != 0;
    std::fill(std::begin(keysPressed_), std::end(keysPressed_), false);
    pads_.forgetPresses();
}

void SdlBackend::readInputs(bool held[INPUT_COUNT], bool pressed[INPUT_COUNT]) {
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
            held[keyInput(code)] = true;
        }
    }
    // Pads play while the window has the focus, as the keyboard does.
    if (focused) {
        pads_.addHeld(held);
        for (int code = 0; code < KEY_COUNT; ++code) pressed[keyInput(code)] = keysPressed_[code];
        pads_.takePresses(pressed);
    } else {
        pads_.forgetPresses();
    }
    std::fill(std::begin(keysPressed_), std::end(keysPressed_), false);
}

}  // namespace

std::unique_ptr<PlatformBackend> makeSdlBackend() {
    return std::make_unique<SdlBackend>();
}
