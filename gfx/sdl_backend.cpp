// The SDL2 window backend: the only file of the project that includes SDL.
//
// Everything happens on the game's thread (SDL's video and event functions
// belong to the thread that made the window). The picture is copied, scaled
// with nearest-neighbour sampling and centred between black bars, into the
// window's framebuffer, and only the rows that differ from what the display
// already shows are sent. On X11 that framebuffer is the window's own, which
// sends just the rectangles it is given and never waits for the vertical
// blank; Wayland has none, and SDL keeps one in a texture for us.
//
// Keys come from SDL's keyboard state and its key events (so a tap between
// two reads is reported too), gamepads through the GameController API. The
// close button is ignored. The display going away ends the process at once
// with status 1: Xlib's connection error handler on X11, SDL_QUIT on Wayland
// (SDL sends it there when the compositor's connection breaks, and, with the
// hint below, never for a close request). SDL installs no signal handlers,
// so SIGINT and SIGTERM end the process as usual.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/frame_diff.h"
#include "gfx/key_codes.h"
#include "gfx/pad_mapping.h"
#include "gfx/scaling.h"
#include "gfx/sdl_backend.h"

namespace {

constexpr uint32_t OPAQUE = 0xFF000000u;
// A compositing window manager may show a window afresh some time after the
// last event about it (a new pixmap after a resize, the window taken out of
// composition in full screen) and drop what was painted before. As only
// changed rows are sent, the picture could then stay black: so the whole
// picture is painted once more this long after the window's last event.
constexpr Uint64 SETTLE_REPAINT_MS = 300;

static_assert(SDL_CONTROLLER_BUTTON_MAX == PAD_BUTTON_COUNT &&
                  SDL_CONTROLLER_BUTTON_DPAD_LEFT == static_cast<int>(PadButton::DpadLeft) &&
                  SDL_CONTROLLER_BUTTON_TOUCHPAD == static_cast<int>(PadButton::Touchpad),
              "pad buttons are numbered as SDL numbers them");
static_assert(SDL_CONTROLLER_AXIS_MAX == PAD_AXIS_COUNT &&
                  SDL_CONTROLLER_AXIS_TRIGGERLEFT == static_cast<int>(PadAxis::LeftTrigger),
              "pad axes are numbered as SDL numbers them");

// Where the picture lands in the window framebuffer, and which source column
// each of its destination columns shows.
struct Placement {
    SDL_Rect area{0, 0, 0, 0};
    std::vector<int> sourceColumn;
};

// One open game controller and what it holds, as its events told.
struct OpenPad {
    SDL_GameController* controller;
    SDL_JoystickID id;
    PadState state;
};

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

// The display is gone: nothing of SDL or Xlib may run on after this, not
// even a destructor, as every call on the dead connection would fail or spin.
[[noreturn]] void endForLostDisplay(const char* what) {
    std::fprintf(stderr, "korvastrum: the connection to the %s was lost; the game ends\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

int onLostXConnection(Display*) {
    endForLostDisplay("X display");
}

// Whether a window manager runs on the X server: one that follows the
// desktop conventions marks the root window with its check window.
bool hasWindowManager(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                          XA_WINDOW, &type, &format, &count, &after, &value);
    const bool found = status == Success && type == XA_WINDOW && count == 1;
    if (value != nullptr) XFree(value);
    return found;
}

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
    void readInputs(bool held[INPUT_COUNT], bool pressed[INPUT_COUNT]) override;
    void wait(int ms) override { SDL_Delay(static_cast<Uint32>(std::max(ms, 0))); }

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
    void addPad(int deviceIndex);
    void removePad(SDL_JoystickID id);
    void seatPads();
    OpenPad* padWithId(SDL_JoystickID id);
    void changePad(SDL_JoystickID id, PadState state);
    void closePads();
    SDL_Surface* frameSurface();
    void layOut(int surfaceWidth, int surfaceHeight);
    int firstDestRow(int sourceRow) const;
    void paintRows(SDL_Surface* surface, int firstSource, int lastSource);
    void repaintWhole();
    void sendRows(const std::vector<SDL_Rect>& rects);

    SDL_Window* window_ = nullptr;
    bool videoStarted_ = false;
    bool padsStarted_ = false;
    XIOErrorHandler previousXHandler_ = nullptr;
    bool xHandlerSet_ = false;
    const char* displayKind_ = "display";  // for the player, when it goes away
    Display* bareX_ = nullptr;             // set on an X server without a window manager
    ::Window bareXWindow_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool fullScreen_ = false;
    bool needsRepaint_ = true;
    Uint64 settleRepaintAt_ = 0;  // SDL ticks of the repaint after the window settled; 0 for none
    std::string error_;
    std::vector<uint32_t> shown_;  // what the display shows, width_ x height_
    Placement placement_;
    int laidOutWidth_ = 0;  // the surface size placement_ was made for
    int laidOutHeight_ = 0;
    SDL_Surface* staging_ = nullptr;    // only when the framebuffer is not 32-bit XRGB
    std::vector<bool> ignoredUntilUp_;  // by scancode: held across a focus change
    bool hadFocus_ = false;
    bool closeRequested_ = false;  // within one pumpEvents: a close request came
    bool pressedSinceRead_[INPUT_COUNT] = {};  // by input, keys and pads alike
    std::vector<OpenPad> pads_;                      // in the order they arrived
    PadSeats seats_;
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
    shown_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), OPAQUE);
    ignoredUntilUp_.assign(SDL_NUM_SCANCODES, false);
    hadFocus_ = false;
    std::fill(std::begin(pressedSinceRead_), std::end(pressedSinceRead_), false);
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
        previousXHandler_ = XSetIOErrorHandler(onLostXConnection);
        xHandlerSet_ = true;
    }
    padsStarted_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    return true;
}

void SdlBackend::stopSdl() {
    if (padsStarted_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    padsStarted_ = false;
    if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    videoStarted_ = false;
    if (xHandlerSet_) XSetIOErrorHandler(previousXHandler_);
    xHandlerSet_ = false;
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
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11 &&
        !hasWindowManager(info.info.x11.display)) {
        bareX_ = info.info.x11.display;
        bareXWindow_ = info.info.x11.window;
    }
    if (fullScreen_) placeWithoutWindowManager();
    return true;
}

// On an X server without a window manager the window's own place and size
// are all there is: the whole display in full screen, else 640 x 480 centred.
void SdlBackend::placeWithoutWindowManager() {
    if (bareX_ == nullptr) return;
    const int display = std::max(SDL_GetWindowDisplayIndex(window_), 0);
    SDL_Rect desktop{0, 0, 0, 0};
    if (SDL_GetDisplayBounds(display, &desktop) != 0) return;
    if (!fullScreen_) {
        desktop = SDL_Rect{desktop.x + (desktop.w - width_) / 2,
                           desktop.y + (desktop.h - height_) / 2, width_, height_};
    }
    XMoveResizeWindow(bareX_, bareXWindow_, desktop.x, desktop.y,
                      static_cast<unsigned>(desktop.w), static_cast<unsigned>(desktop.h));
    XFlush(bareX_);
}

void SdlBackend::close() {
    closePads();
    if (staging_) SDL_FreeSurface(staging_);
    staging_ = nullptr;
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
    bareX_ = nullptr;
    bareXWindow_ = 0;
    stopSdl();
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
    closeRequested_ = false;
    while (SDL_PollEvent(&event)) handleEvent(event);
    closeRequested_ = false;
    if (settleRepaintAt_ != 0 && SDL_GetTicks64() >= settleRepaintAt_) {
        settleRepaintAt_ = 0;
        needsRepaint_ = true;
    }
    if (needsRepaint_) repaintWhole();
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
    case SDL_CONTROLLERDEVICEADDED:
        addPad(event.cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        removePad(event.cdevice.which);
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        if (OpenPad* pad = padWithId(event.cbutton.which);
            pad != nullptr && event.cbutton.button < PAD_BUTTON_COUNT) {
            PadState state = pad->state;
            state.buttons[event.cbutton.button] = event.cbutton.state == SDL_PRESSED;
            changePad(pad->id, state);
        }
        break;
    case SDL_CONTROLLERAXISMOTION:
        if (OpenPad* pad = padWithId(event.caxis.which);
            pad != nullptr && event.caxis.axis < PAD_AXIS_COUNT) {
            PadState state = pad->state;
            state.axes[event.caxis.axis] = event.caxis.value;
            changePad(pad->id, state);
        }
        break;
    default:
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
    if (code != 0 && !ignoredUntilUp_[scancode]) pressedSinceRead_[keyInput(code)] = true;
}

void SdlBackend::handleWindowEvent(const SDL_WindowEvent& event) {
    settleRepaintAt_ = SDL_GetTicks64() + SETTLE_REPAINT_MS;
    switch (event.event) {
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
    if (!fullScreen_ && bareX_ == nullptr) {
        SDL_SetWindowSize(window_, width_, height_);
        SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    placeWithoutWindowManager();
    needsRepaint_ = true;
    settleRepaintAt_ = SDL_GetTicks64() + SETTLE_REPAINT_MS;
}

// A change of focus sets every key up: keys held across it count again only
// once they have been released, and taps before it are forgotten.
void SdlBackend::forgetHeldKeys() {
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    for (int i = 0; i < count && i < static_cast<int>(ignoredUntilUp_.size()); ++i)
        ignoredUntilUp_[static_cast<size_t>(i)] = state[i] != 0;
    std::fill(std::begin(pressedSinceRead_), std::end(pressedSinceRead_), false);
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
        for (const OpenPad& pad : pads_)
            if (const std::optional<int> seat = padSeat(seats_, pad.id))
                padHeldInputs(pad.state, *seat, held);
        std::copy(std::begin(pressedSinceRead_), std::end(pressedSinceRead_), pressed);
    }
    std::fill(std::begin(pressedSinceRead_), std::end(pressedSinceRead_), false);
}

// A controller SDL recognises (by its own list or SDL_GAMECONTROLLERCONFIG)
// arrived: it takes the first free seat, or waits for one.
void SdlBackend::addPad(int deviceIndex) {
    SDL_GameController* controller = SDL_GameControllerOpen(deviceIndex);
    if (controller == nullptr) return;
    const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    if (padWithId(id) != nullptr) {
        SDL_GameControllerClose(controller);  // opened twice; one reference is enough
        return;
    }
    pads_.push_back(OpenPad{controller, id, PadState{}});
    seatPads();
    changePad(id, stateNow(controller));
}

// A pad that leaves frees its seat for the next pad waiting.
void SdlBackend::removePad(SDL_JoystickID id) {
    const auto gone = std::find_if(pads_.begin(), pads_.end(),
                                   [id](const OpenPad& pad) { return pad.id == id; });
    if (gone == pads_.end()) return;
    SDL_GameControllerClose(gone->controller);
    pads_.erase(gone);
    leavePadSeat(seats_, id);
    seatPads();
}

void SdlBackend::seatPads() {
    for (const OpenPad& pad : pads_) takePadSeat(seats_, pad.id);
}

OpenPad* SdlBackend::padWithId(SDL_JoystickID id) {
    for (OpenPad& pad : pads_)
        if (pad.id == id) return &pad;
    return nullptr;
}

// A pad's new state; every input it holds now and did not hold before was pressed.
void SdlBackend::changePad(SDL_JoystickID id, PadState state) {
    OpenPad* pad = padWithId(id);
    if (pad == nullptr) return;
    if (const std::optional<int> seat = padSeat(seats_, id)) {
        bool before[INPUT_COUNT] = {};
        bool after[INPUT_COUNT] = {};
        padHeldInputs(pad->state, *seat, before);
        padHeldInputs(state, *seat, after);
        for (int input = 0; input < INPUT_COUNT; ++input)
            if (after[input] && !before[input]) pressedSinceRead_[input] = true;
    }
    pad->state = state;
}

void SdlBackend::closePads() {
    for (const OpenPad& pad : pads_) SDL_GameControllerClose(pad.controller);
    pads_.clear();
    seats_ = PadSeats{};
}

}  // namespace

std::unique_ptr<PlatformBackend> makeSdlBackend() {
    return std::make_unique<SdlBackend>();
}
