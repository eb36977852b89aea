#include "gfx/sdl_paint.h"

#include "gfx/frame_diff.h"
#include "gfx/scaling.h"

namespace {

constexpr uint32_t OPAQUE = 0xFF000000u;
// A compositing window manager may show a window afresh some time after the
// last event about it (a new pixmap after a resize, the window taken out of
// composition in full screen) and drop what was painted before. As only
// changed rows are sent, the picture could then stay black: so the whole
// picture is painted once more this long after the window's last event.
constexpr Uint64 SETTLE_REPAINT_MS = 300;

}  // namespace

bool SdlPainter::start(SDL_Window* window, int width, int height) {
    stop();
    window_ = window;
    width_ = width;
    height_ = height;
    shown_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), OPAQUE);
    needsRepaint_ = true;
    if (frameSurface() == nullptr) {
        stop();
        return false;
    }
    repaintWhole();
    return true;
}

void SdlPainter::stop() {
    if (staging_) SDL_FreeSurface(staging_);
    staging_ = nullptr;
    window_ = nullptr;
    shown_.clear();
    laidOutWidth_ = 0;
    laidOutHeight_ = 0;
    settleRepaintAt_ = 0;
}

void SdlPainter::settleAfterEvent() {
    settleRepaintAt_ = SDL_GetTicks64() + SETTLE_REPAINT_MS;
}

void SdlPainter::paintDue() {
    if (window_ == nullptr) return;
    if (settleRepaintAt_ != 0 && SDL_GetTicks64() >= settleRepaintAt_) {
        settleRepaintAt_ = 0;
        needsRepaint_ = true;
    }
    if (needsRepaint_) repaintWhole();
}

// The surface the picture is painted into: the window's framebuffer when it
// holds 32-bit XRGB pixels, else a staging copy that is converted on send.
SDL_Surface* SdlPainter::frameSurface() {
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
void SdlPainter::layOut(int surfaceWidth, int surfaceHeight) {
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
int SdlPainter::firstDestRow(int sourceRow) const {
    return placement_.area.y + firstDestIndexFor(sourceRow, placement_.area.h, height_);
}

void SdlPainter::paintRows(SDL_Surface* surface, int firstSource, int lastSource) {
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

void SdlPainter::repaintWhole() {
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

void SdlPainter::sendRows(const std::vector<SDL_Rect>& rects) {
    if (rects.empty()) return;
    if (staging_) {
        SDL_Surface* window = SDL_GetWindowSurface(window_);
        if (window == nullptr) return;
        for (SDL_Rect r : rects) SDL_BlitSurface(staging_, &r, window, &r);
    }
    SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
}

void SdlPainter::present(const FrameView& frame, int firstRow, int lastRow) {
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
