// The browser backend (see gfx/web_backend.h) and the short pieces of its
// JavaScript glue; the long ones are the library gfx/web_backend.js.
//
// The glue keeps its state on the module object (Module.webScreen), so two
// instances of the program on one page, or one after another, never share a
// listener or a table. Keys are kept as USB HID usages, the numbering that
// KeyboardEvent.code names and that gfx/key_codes.h turns into set-1 codes,
// as for the SDL window.
#include "gfx/web_backend.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "gfx/frame_diff.h"
#include "gfx/key_codes.h"
#include "gfx/pad_mapping.h"

namespace {

constexpr int USAGE_COUNT = 256;

// The pads read at once, and what the glue reports of each: its id, then
// every button (0 or 1) and every axis in gfx/input.h's order.
constexpr int MAX_PADS = 8;
constexpr int PAD_RECORD = 1 + PAD_BUTTON_COUNT + PAD_AXIS_COUNT;

}  // namespace

// The two long pieces of glue are in the library gfx/web_backend.js.
extern "C" {
// Opens the canvas that `selector` finds: a width x height backing store,
// painted black, and the key listeners. captured[usage] != 0 marks the keys
// whose default action the page must not take. 0 when no such canvas or no
// 2D context exists.
int web_screen_open(const char* selector, int width, int height, const uint8_t* captured);
// The pads the page sees now that use the Gamepad API's standard mapping,
// at most `capacity`, as records of 1 + buttons + axes int32s at `out`: the
// pad's id, then its buttons and axes in SDL's order. Returns how many.
int web_screen_read_pads(int32_t* out, int capacity, int buttons, int axes);
// Hands control back to the browser for `ms` milliseconds, or less when the
// page calls Module.wakeSleep() (gfx/web_backend.h).
void web_screen_sleep(int ms);
}

// Removes every listener web_screen_open added and stops the browser's
// gamepad service if the pads were read; the canvas keeps its picture.
EM_JS(void, web_screen_close, (), {
    var screen = Module.webScreen;
    if (!screen) return;
    screen.listeners.forEach(function(l) { l[0].removeEventListener(l[1], l[2], true); });
    if (screen.padsRead) screen.stopPads();
    Module.webScreen = null;
});

EM_JS(void, web_screen_set_title, (const char* text), {
    document.title = UTF8ToString(text);
});

EM_JS(void, web_screen_hide_cursor, (), {
    if (Module.webScreen) Module.webScreen.canvas.style.cursor = "none";
});

// One more frame presented: Module.presentedFrames counts them, for the page;
// Module.onPresented, when the page set it, hears of it with the picture's
// digest.
EM_JS(void, web_screen_presented, (uint32_t digest), {
    Module.presentedFrames = (Module.presentedFrames || 0) + 1;
    if (Module.onPresented) Module.onPresented(digest >>> 0);
});

EM_JS(int, web_screen_wants_digest, (), {
    return Module.onPresented ? 1 : 0;
});

// Paints `rows` rows of RGBA bytes (`width` pixels each) at row `top`.
EM_JS(void, web_screen_paint, (const uint8_t* rgba, int width, int top, int rows), {
    var screen = Module.webScreen;
    if (!screen) return;
    var bytes = new Uint8ClampedArray(HEAPU8.buffer, rgba, width * rows * 4);
    screen.context.putImageData(new ImageData(bytes, width, rows), 0, top);
});

// held[usage] = 1 for every key held now; pressed[usage] = 1 for every key
// that went down since the last call, held still or not. Forgets the presses.
EM_JS(void, web_screen_read_keys, (uint8_t* held, uint8_t* pressed), {
    var screen = Module.webScreen;
    if (!screen) return;
    HEAPU8.set(screen.held, held);
    HEAPU8.set(screen.pressed, pressed);
    screen.pressed.fill(0);
});

namespace {

// A screen pixel (0xAARRGGBB) as canvas bytes R, G, B, A in memory, opaque:
// the canvas keeps premultiplied colour, and the screen's alpha means nothing
// for what is shown.
inline uint32_t canvasPixel(uint32_t pixel) {
    return 0xFF000000u | ((pixel >> 16) & 0xFFu) | (pixel & 0xFF00u) | ((pixel & 0xFFu) << 16);
}

class WebBackend final : public PlatformBackend {
public:
    WebBackend(std::string selector, std::span<const int> capturedKeys)
        : selector_(std::move(selector)), captured_(capturedKeys.begin(), capturedKeys.end()) {}
    ~WebBackend() override { close(); }

    bool open(int width, int height, bool fullScreen) override;
    std::string openError() const override { return error_; }
    void close() override;
    void setTitle(const char* text) override { web_screen_set_title(text); }
    void hideCursor() override { web_screen_hide_cursor(); }
    void present(const FrameView& frame, int firstRow, int lastRow) override;
    void pumpEvents() override {}  // the browser delivers events during waits
    void readInputs(bool held[INPUT_COUNT], bool pressed[INPUT_COUNT]) override;
    uint64_t clockMs() override { return static_cast<uint64_t>(emscripten_get_now()); }
    void beginSleep(int ms) override;
    void wait(int ms) override;

private:
    struct Pad {
        int64_t id;
        PadState state;
    };
    void readPads();
    void changePad(Pad& pad, const PadState& state);

    std::string selector_;
    std::vector<int> captured_;
    bool open_ = false;
    int width_ = 0;
    int height_ = 0;
    std::string error_;
    std::vector<uint32_t> shown_;  // what the canvas shows, as screen pixels
    std::optional<uint32_t> digest_;  // pictureDigest(shown_), once worked out
    std::vector<uint32_t> rgba_;   // rows on their way to the canvas
    double sleepEnd_ = 0;          // when the current sleep is over
    bool handedBack_ = false;      // the current sleep has waited already
    std::vector<Pad> pads_;        // in the order they arrived
    PadSeats seats_;
    bool padPressed_[INPUT_COUNT] = {};  // went down since the last read
};

bool WebBackend::open(int width, int height, bool) {
    close();
    uint8_t captured[USAGE_COUNT] = {};
    for (int usage = 0; usage < USAGE_COUNT; ++usage) {
        const int code = set1CodeForUsbUsage(usage);
        captured[usage] = code != 0 && std::find(captured_.begin(), captured_.end(), code) !=
                                           captured_.end();
    }
    if (!web_screen_open(selector_.c_str(), width, height, captured)) {
        error_ = "the page has no canvas \"" + selector_ + "\" to draw on";
        return false;
    }
    width_ = width;
    height_ = height;
    shown_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFF000000u);
    digest_.reset();
    rgba_.resize(shown_.size());
    open_ = true;
    error_.clear();
    return true;
}

void WebBackend::close() {
    if (!open_) return;
    web_screen_close();
    open_ = false;
    shown_.clear();
    rgba_.clear();
    pads_.clear();
    seats_ = PadSeats{};
    std::fill(std::begin(padPressed_), std::end(padPressed_), false);
}

// FNV-1a over the picture shown: equal pictures, equal digests.
uint32_t pictureDigest(const std::vector<uint32_t>& pixels) {
    uint32_t digest = 2166136261u;
    for (uint32_t pixel : pixels) digest = (digest ^ pixel) * 16777619u;
    return digest;
}

void WebBackend::present(const FrameView& frame, int firstRow, int lastRow) {
    if (!open_ || frame.width != width_ || frame.height != height_) return;
    const std::vector<RowRun> runs =
        takeChangedRows(frame.pixels, frame.pitchPixels, shown_.data(), width_, firstRow, lastRow,
                        frame.changedSpans, frame.spanPixels);
    for (const RowRun& run : runs) {
        const size_t begin = static_cast<size_t>(run.first) * static_cast<size_t>(width_);
        const size_t end = static_cast<size_t>(run.last + 1) * static_cast<size_t>(width_);
        for (size_t i = begin; i < end; ++i) rgba_[i] = canvasPixel(shown_[i]);
        web_screen_paint(reinterpret_cast<const uint8_t*>(rgba_.data() + begin), width_, run.first,
                         run.last - run.first + 1);
    }
    // A picture that did not change keeps its digest: standing still, none
    // is worked out again.
    if (!runs.empty()) digest_.reset();
    if (web_screen_wants_digest() && !digest_) digest_ = pictureDigest(shown_);
    web_screen_presented(digest_.value_or(0));
}

void WebBackend::readInputs(bool held[INPUT_COUNT], bool pressed[INPUT_COUNT]) {
    if (!open_) return;
    uint8_t heldUsages[USAGE_COUNT] = {};
    uint8_t pressedUsages[USAGE_COUNT] = {};
    web_screen_read_keys(heldUsages, pressedUsages);
    for (int usage = 0; usage < USAGE_COUNT; ++usage) {
        if (heldUsages[usage] == 0 && pressedUsages[usage] == 0) continue;
        const int code = set1CodeForUsbUsage(usage);
        if (code <= 0 || code >= KEY_COUNT) continue;
        held[keyInput(code)] = held[keyInput(code)] || heldUsages[usage] != 0;
        pressed[keyInput(code)] = pressed[keyInput(code)] || pressedUsages[usage] != 0;
    }
    readPads();
    for (const Pad& pad : pads_)
        if (const std::optional<int> seat = padSeat(seats_, pad.id)) padHeldInputs(pad.state, *seat, held);
    for (int input = 0; input < INPUT_COUNT; ++input) pressed[input] = pressed[input] || padPressed_[input];
    std::fill(std::begin(padPressed_), std::end(padPressed_), false);
}

// The Gamepad API is read, not told: each read takes the pads as they are
// now. A pad that is gone frees its seat; pads take free seats in the order
// they arrived, as on the desktop; then each pad's new state is taken.
void WebBackend::readPads() {
    int32_t records[MAX_PADS * PAD_RECORD] = {};
    const int count = std::clamp(web_screen_read_pads(records, MAX_PADS, PAD_BUTTON_COUNT, PAD_AXIS_COUNT), 0, MAX_PADS);
    const auto present = [&](int64_t id) {
        for (int i = 0; i < count; ++i)
            if (records[i * PAD_RECORD] == id) return true;
        return false;
    };
    std::erase_if(pads_, [&](const Pad& pad) {
        if (present(pad.id)) return false;
        leavePadSeat(seats_, pad.id);
        return true;
    });
    for (int i = 0; i < count; ++i) {
        const int64_t id = records[i * PAD_RECORD];
        if (std::none_of(pads_.begin(), pads_.end(), [id](const Pad& pad) { return pad.id == id; }))
            pads_.push_back(Pad{id, PadState{}});
    }
    for (const Pad& pad : pads_) takePadSeat(seats_, pad.id);
    for (int i = 0; i < count; ++i) {
        const int32_t* record = records + i * PAD_RECORD;
        PadState state;
        for (int b = 0; b < PAD_BUTTON_COUNT; ++b) state.buttons[static_cast<size_t>(b)] = record[1 + b] != 0;
        for (int a = 0; a < PAD_AXIS_COUNT; ++a)
            state.axes[static_cast<size_t>(a)] = static_cast<int16_t>(
                std::clamp(record[1 + PAD_BUTTON_COUNT + a], padAxisMinimum(static_cast<PadAxis>(a)), PAD_AXIS_MAXIMUM));
        for (Pad& pad : pads_)
            if (pad.id == record[0]) changePad(pad, state);
    }
}

// A pad's new state; every input it holds now and did not hold before was pressed.
void WebBackend::changePad(Pad& pad, const PadState& state) {
    if (const std::optional<int> seat = padSeat(seats_, pad.id)) {
        bool before[INPUT_COUNT] = {};
        bool after[INPUT_COUNT] = {};
        padHeldInputs(pad.state, *seat, before);
        padHeldInputs(state, *seat, after);
        for (int input = 0; input < INPUT_COUNT; ++input)
            if (after[input] && !before[input]) padPressed_[input] = true;
    }
    pad.state = state;
}

// A sleep hands control to the browser once, for the whole of it: the
// first slice waits until the sleep's end and the others find it over. Keys
// need no sampling in between (the page records every press and release as
// it comes, and the layer reads them all), and each time the browser wakes
// the program costs the whole browser more than the frame's own work. The
// page may end that wait early (Module.wakeSleep): the sleep is then over.
void WebBackend::beginSleep(int ms) {
    sleepEnd_ = emscripten_get_now() + ms;
    handedBack_ = false;
}

void WebBackend::wait(int) {
    if (handedBack_) return;
    handedBack_ = true;
    // Even a sleep that is over already hands control back: only then do the
    // page's events and painting run.
    const double left = sleepEnd_ - emscripten_get_now();
    web_screen_sleep(left > 0 ? static_cast<int>(left + 0.5) : 0);
}

}  // namespace

std::unique_ptr<PlatformBackend> makeWebBackend(std::string canvasSelector,
                                                std::span<const int> capturedKeys) {
    return std::make_unique<WebBackend>(std::move(canvasSelector), capturedKeys);
}

EM_JS(void, web_page_set, (const char* name, double value), { Module[UTF8ToString(name)] = value; });
EM_JS(void, web_page_call, (const char* hook, const char* json), {
    var f = Module[UTF8ToString(hook)];
    if (typeof f === "function") f(JSON.parse(UTF8ToString(json)));
});

void setPageValue(const char* name, double value) {
    web_page_set(name, value);
}

void callPageHook(const char* hook, const std::string& json) {
    web_page_call(hook, json.c_str());
}
