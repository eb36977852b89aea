// Painting for the SDL window backend.
//
// The picture is copied, scaled with nearest-neighbour sampling and centred
// between black bars, into the window's framebuffer, and only the rows that
// differ from what the display already shows are sent. On X11 that
// framebuffer is the window's own, which sends just the rectangles it is
// given and never waits for the vertical blank; Wayland has none, and SDL
// keeps one in a texture for us. Only korvastrum_sdl's files include this.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "gfx/platform.h"

class SdlPainter {
public:
    SdlPainter() = default;
    SdlPainter(const SdlPainter&) = delete;
    SdlPainter& operator=(const SdlPainter&) = delete;
    ~SdlPainter() { stop(); }

    // Paints `window` from now on, for a width x height picture that is all
    // black. False when the window has no framebuffer (SDL_GetError says why).
    bool start(SDL_Window* window, int width, int height);
    void stop();

    // Takes the frame's changed rows into the shown picture and paints and
    // sends what differs (or everything, when a repaint is due).
    void present(const FrameView& frame, int firstRow, int lastRow);

    // The window was shown, resized or exposed: the whole picture is painted
    // at the next chance.
    void repaintSoon() { needsRepaint_ = true; }
    // The window had an event: the whole picture is painted once more a
    // while after the last one, for a compositor that shows it afresh late.
    void settleAfterEvent();
    // Paints what is due; called whenever the window's events are pumped.
    void paintDue();

private:
    SDL_Surface* frameSurface();
    void layOut(int surfaceWidth, int surfaceHeight);
    int firstDestRow(int sourceRow) const;
    void paintRows(SDL_Surface* surface, int firstSource, int lastSource);
    void repaintWhole();
    void sendRows(const std::vector<SDL_Rect>& rects);

    // Where the picture lands in the window framebuffer, and which source
    // column each of its destination columns shows.
    struct Placement {
        SDL_Rect area{0, 0, 0, 0};
        std::vector<int> sourceColumn;
    };

    SDL_Window* window_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    bool needsRepaint_ = true;
    Uint64 settleRepaintAt_ = 0;  // SDL ticks of the repaint after the window settled; 0 for none
    std::vector<uint32_t> shown_;  // what the display shows, width_ x height_
    Placement placement_;
    int laidOutWidth_ = 0;  // the surface size placement_ was made for
    int laidOutHeight_ = 0;
    SDL_Surface* staging_ = nullptr;  // only when the framebuffer is not 32-bit XRGB
};
