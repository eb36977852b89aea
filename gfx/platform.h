// The one seam between the screen layer and whatever shows its pixels.
//
// The layer (gfx/screen.cpp) owns the screen pixels, the lock flag, the key
// table and the controls; a backend only opens a display, shows rows it is
// handed, reports which inputs (keys and seated pads' buttons and axis ends,
// gfx/input.h) are held and which went down, and waits. The layer alone
// decides what keyDown and controlDown answer (a quick tap between two reads
// still counts once), so a backend keeps no input state for the game beyond
// the last report.
//
// Each backend is one file: the SDL2 window (gfx/sdl_backend.cpp, with its
// painting, pads and X11 parts beside it in gfx/sdl_*, the only files that
// include SDL), the headless twin (gfx/headless_screen.cpp) and the browser's
// canvas (gfx/web_backend.cpp). The layer knows none of them by name; a program
// installs one with installScreenBackend. Every call comes from the game's
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "gfx/input.h"

// The whole screen as the layer holds it; valid during a present call only.
struct FrameView {
    const uint32_t* pixels;
    int width;
    int height;
    int pitchPixels;               // 32-bit values from one row start to the next
    const uint64_t* changedSpans;  // per row: spans of spanPixels columns that may differ
    int spanPixels;
};

class PlatformBackend {
public:
    virtual ~PlatformBackend() = default;

    // Opens a width x height display (full screen where possible when asked).
    // False on failure, with the reason left in openError().
    virtual bool open(int width, int height, bool fullScreen) = 0;
    virtual std::string openError() const = 0;

    // Closes the display; the backend may be opened again afterwards.
    virtual void close() = 0;

    // The caption, already cut to the length the layer allows.
    virtual void setTitle(const char* text) = 0;
    virtual void hideCursor() = 0;

    // Shows the frame. Rows firstRow..lastRow (inclusive, already clamped)
    // may have changed since the last call, and within them only the spans
    // that changedSpans marks.
    virtual void present(const FrameView& frame, int firstRow, int lastRow) = 0;

    // Services the display (window events, repaints) without waiting.
    virtual void pumpEvents() = 0;

    // held[input] = true for every input (gfx/input.h) held now;
    // pressed[input] = true for every input that went down at least once
    // since the last call, whether it is still held or was released again (a
    // tap between two calls shows only here). Both arrays come in all false.
    virtual void readInputs(bool held[INPUT_COUNT], bool pressed[INPUT_COUNT]) = 0;

    // Whether a press that no read saw while it was held still counts once,
    // at the next read. Only a test's backend says no, to compare the game
    // against plain sampling.
    virtual bool remembersTaps() const { return true; }

    // Milliseconds on a clock that never goes back; how long ago a key was
    // released is measured on it.
    virtual uint64_t clockMs() {
        using namespace std::chrono;
        return static_cast<uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }

    // Called once when a sleep of `ms` milliseconds begins, before any slice.
    virtual void beginSleep(int ms) { (void)ms; }

    // One slice of the sleep that beginSleep announced: waits `ms`
    // milliseconds (the layer never asks for more than 10 at once), or, in a
    // backend that records every key event as it comes and is costly to wake
    // (the browser's), waits out the whole rest of the sleep at its first
    // slice and returns at once for the others. The keys are sampled after
    // every slice either way; a sleep ends when its slices add up to it.
    virtual void wait(int ms) = 0;
};

// Hands the layer the backend that the next openScreen opens (and every one
// after it, until another is installed). Installing closes an open screen
// first. Null uninstalls: openScreen then fails with a reason.
void installScreenBackend(std::unique_ptr<PlatformBackend> backend);
