// The browser backend (see gfx/web_backend.h): the screen's JavaScript glue.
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

// Opens the canvas that `selector` finds: a width x height backing store,
// painted black, and the key listeners. captured[usage] != 0 marks the keys
// whose default action the page must not take. 0 when no such canvas or no
// 2D context exists.
EM_JS(int, web_screen_open,
      (const char* selector, int width, int height, const uint8_t* captured), {
    var canvas = document.querySelector(UTF8ToString(selector));
    if (!canvas || !canvas.getContext) return 0;
    canvas.width = width;
    canvas.height = height;
    var context = canvas.getContext("2d", {alpha: false});
    if (!context) return 0;
    context.fillStyle = "#000";
    context.fillRect(0, 0, width, height);

    // KeyboardEvent.code to USB HID usage (keyboard page).
    var names = {
      Enter: 0x28, Escape: 0x29, Backspace: 0x2A, Tab: 0x2B, Space: 0x2C,
      Minus: 0x2D, Equal: 0x2E, BracketLeft: 0x2F, BracketRight: 0x30, Backslash: 0x31,
      IntlHash: 0x32, Semicolon: 0x33, Quote: 0x34, Backquote: 0x35, Comma: 0x36,
      Period: 0x37, Slash: 0x38, CapsLock: 0x39, PrintScreen: 0x46, ScrollLock: 0x47,
      Pause: 0x48, Insert: 0x49, Home: 0x4A, PageUp: 0x4B, Delete: 0x4C, End: 0x4D,
      PageDown: 0x4E, ArrowRight: 0x4F, ArrowLeft: 0x50, ArrowDown: 0x51, ArrowUp: 0x52,
      NumLock: 0x53, NumpadDivide: 0x54, NumpadMultiply: 0x55, NumpadSubtract: 0x56,
      NumpadAdd: 0x57, NumpadEnter: 0x58, NumpadDecimal: 0x63, IntlBackslash: 0x64,
      ContextMenu: 0x65, Power: 0x66, NumpadEqual: 0x67, NumpadComma: 0x85,
      IntlRo: 0x87, KanaMode: 0x88, IntlYen: 0x89, Convert: 0x8A, NonConvert: 0x8B,
      ControlLeft: 0xE0, ShiftLeft: 0xE1, AltLeft: 0xE2, MetaLeft: 0xE3,
      ControlRight: 0xE4, ShiftRight: 0xE5, AltRight: 0xE6, MetaRight: 0xE7
    };
    for (var i = 0; i < 26; i++) names["Key" + String.fromCharCode(65 + i)] = 0x04 + i;
    for (var d = 1; d <= 9; d++) names["Digit" + d] = 0x1E + d - 1;
    names.Digit0 = 0x27;
    for (var f = 1; f <= 12; f++) names["F" + f] = 0x3A + f - 1;
    for (var g = 13; g <= 24; g++) names["F" + g] = 0x68 + g - 13;
    for (var n = 1; n <= 9; n++) names["Numpad" + n] = 0x59 + n - 1;
    names.Numpad0 = 0x62;

    var screen = {
      canvas: canvas,
      context: context,
      held: new Uint8Array(256),
      pressed: new Uint8Array(256),  // went down since the last read
      captured: HEAPU8.slice(captured, captured + 256),
      listeners: []
    };
    function listen(target, type, handler) {
      target.addEventListener(type, handler, true);
      screen.listeners.push([target, type, handler]);
    }
    function key(down) {
      return function(event) {
        var usage = names[event.code];
        if (usage === undefined) return;
        if (down && !event.repeat) screen.pressed[usage] = 1;
        screen.held[usage] = down ? 1 : 0;
        if (screen.captured[usage]) event.preventDefault();
      };
    }
    function release() { screen.held.fill(0); }
    listen(window, "keydown", key(true));
    listen(window, "keyup", key(false));
    listen(window, "blur", release);
    listen(document, "visibilitychange", function() { if (document.hidden) release(); });
    screen.pads = [];     // by Gamepad.index: {name, id}
    screen.nextPadId = 0;
    Module.webScreen = screen;
    return 1;
});

// The pads the page sees now that use the Gamepad API's standard mapping
// (others have no known layout, and are left alone as the desktop leaves a
// device that is no game controller), at most `capacity`, as records of
// PAD_RECORD int32s at `out`: the pad's id, then its buttons and axes in
// SDL's order. An id is given when a pad first shows at an index and kept
// while it stays; a pad that comes back gets a new one. Returns how many.
//
// The standard mapping numbers buttons 0 A (south), 1 B, 2 X, 3 Y, 4 and 5
// the shoulders, 6 and 7 the triggers (with a value from 0 to 1), 8 back,
// 9 start, 10 and 11 the sticks' clicks, 12 to 15 the d-pad up, down,
// left, right, 16 guide; its axes 0 to 3 are the sticks, -1 to 1, negative
// left or up. Triggers become 0..32767 and sticks -32768..32767, as SDL
// reports them, so the same thresholds apply.
EM_JS(int, web_screen_read_pads, (int32_t* out, int capacity), {
    var screen = Module.webScreen;
    var found = navigator.getGamepads ? navigator.getGamepads() : [];
    if (!screen || !found) return 0;
    // SDL's buttons A .. DpadRight, as standard buttons; Misc1 and after have none.
    var BUTTONS = [0, 1, 2, 3, 8, 16, 9, 10, 11, 4, 5, 12, 13, 14, 15];
    var BUTTON_COUNT = 21;
    function stick(value) {
        var v = Number(value) || 0;
        return Math.max(-32768, Math.min(32767, Math.round(v < 0 ? v * 32768 : v * 32767)));
    }
    function trigger(button) {
        var v = button ? Number(button.value) || 0 : 0;
        return Math.max(0, Math.min(32767, Math.round(v * 32767)));
    }
    var present = [];
    var count = 0;
    for (var i = 0; i < found.length; i++) {
        var pad = found[i];
        if (!pad || !pad.connected || pad.mapping !== "standard") continue;
        var known = screen.pads[pad.index];
        if (!known || known.name !== pad.id) {
            known = {name: pad.id, id: screen.nextPadId++};
            screen.pads[pad.index] = known;
        }
        present[pad.index] = true;
        if (count >= capacity) continue;
        var at = (out >> 2) + count * (1 + BUTTON_COUNT + 6);
        HEAP32[at] = known.id;
        for (var b = 0; b < BUTTON_COUNT; b++) {
            var button = b < BUTTONS.length ? pad.buttons[BUTTONS[b]] : undefined;
            HEAP32[at + 1 + b] = button && button.pressed ? 1 : 0;
        }
        var axes = at + 1 + BUTTON_COUNT;
        for (var a = 0; a < 4; a++) HEAP32[axes + a] = stick(pad.axes[a]);
        HEAP32[axes + 4] = trigger(pad.buttons[6]);
        HEAP32[axes + 5] = trigger(pad.buttons[7]);
        count++;
    }
    for (var index in screen.pads) if (!present[index]) delete screen.pads[index];
    return count;
});

// Removes every listener web_screen_open added; the canvas keeps its picture.
EM_JS(void, web_screen_close, (), {
    var screen = Module.webScreen;
    if (!screen) return;
    screen.listeners.forEach(function(l) { l[0].removeEventListener(l[1], l[2], true); });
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
    web_screen_presented(web_screen_wants_digest() ? pictureDigest(shown_) : 0);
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
    const int count = std::clamp(web_screen_read_pads(records, MAX_PADS), 0, MAX_PADS);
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
// the program costs the whole browser more than the frame's own work.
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
    emscripten_sleep(left > 0 ? static_cast<unsigned>(left + 0.5) : 0);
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
