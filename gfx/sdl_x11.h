// The X11 side of the SDL window backend: the end of the game when the
// display goes away, whether a window manager runs, and the window's own
// place and size where none does. Only korvastrum_sdl's files include this.
#pragma once

#include <SDL.h>
#include <X11/Xlib.h>

// The display is gone: says so on stderr and ends the process at once with
// status 1. Nothing of SDL or Xlib may run on after this, not even a
// destructor, as every call on the dead connection would fail or spin.
[[noreturn]] void endForLostDisplay(const char* what);

// While started, Xlib's connection error handler ends the game (an X server
// that goes away would otherwise end it with Xlib's own message, or hang).
class XConnectionWatch {
public:
    void start();
    void stop();  // puts the handler that was there back

private:
    XIOErrorHandler previous_ = nullptr;
    bool started_ = false;
};

// An SDL window on an X server without a window manager: nothing but the
// game places it. Both fields are empty for any other window.
struct BareXWindow {
    Display* display = nullptr;
    ::Window window = 0;

    explicit operator bool() const { return display != nullptr; }
};

// The window as a BareXWindow: set when it is an X11 window and no window
// manager runs on its server (none marks the root window as the desktop
// conventions ask).
BareXWindow bareXWindowOf(SDL_Window* window);

// Moves and sizes a bare window to `area` (in the display's pixels).
void placeBareXWindow(const BareXWindow& bare, const SDL_Rect& area);
