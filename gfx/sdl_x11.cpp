/*
 * Ends the process when the X connection breaks, and finds and places windows on X servers without
 * a window manager. While an XConnectionWatch is started, Xlib's I/O error handler leads to
 * endForLostDisplay, which runs the stored last words and exits. Separately, bareXWindowOf gives
 * placeBareXWindow a window to move, or an empty one that it ignores.
 */
#include "gfx/sdl_x11.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>

#include <cstdio>
#include <cstdlib>

#include "gfx/sdl_backend.h"

namespace {

void (*lostDisplayWords)() = nullptr;

int onLostXConnection(Display*) {
    endForLostDisplay("X display");
}

// Whether a window manager runs on the X server: one that follows the
// desktop conventions marks the root window with its check window.
bool hasWindowManager(Display* display) {
    // True asks only for an existing atom: None means no client has named it, so no root window
    // carries it.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                          XA_WINDOW, &type, &format, &count, &after, &value);
    // A missing property also returns Success, but with type None and count 0.
    const bool found = status == Success && type == XA_WINDOW && count == 1;
    if (value != nullptr) XFree(value);
    return found;
}

}  // namespace

void endForLostDisplay(const char* what) {
    std::fprintf(stderr, "korvastrum: the connection to the %s was lost; the game ends\n", what);
    std::fflush(stderr);
    if (void (*words)() = lostDisplayWords) {
        // Cleared first, so words that lead back here are not run twice.
        lostDisplayWords = nullptr;
        words();
    }
    std::_Exit(1);
}

void setLostDisplayWords(void (*lastWords)()) { lostDisplayWords = lastWords; }

void XConnectionWatch::start() {
    // A second start would save this file's own handler as previous_, losing the one to restore.
    if (started_) return;
    previous_ = XSetIOErrorHandler(onLostXConnection);
    started_ = true;
}

void XConnectionWatch::stop() {
    if (started_) XSetIOErrorHandler(previous_);
    started_ = false;
}

BareXWindow bareXWindowOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL reads this version before it fills in the rest.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11 ||
        hasWindowManager(info.info.x11.display))
        return BareXWindow{};
    return BareXWindow{info.info.x11.display, info.info.x11.window};
}

void placeBareXWindow(const BareXWindow& bare, const SDL_Rect& area) {
    if (!bare) return;
    XMoveResizeWindow(bare.display, bare.window, area.x, area.y, static_cast<unsigned>(area.w),
                      static_cast<unsigned>(area.h));
    // Xlib buffers requests; the flush sends the move now.
    XFlush(bare.display);
}
