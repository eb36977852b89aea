// The screen layer's state and operations, the same for every backend.
//
// The layer owns the screen pixels (an image block of the screen's size), the
// lock flag, the 128-entry key table and the bound controls' table. Backends
// (gfx/platform.h) are told when to show a frame and asked which inputs are
// held and which went down; the tables change only at the sampling points:
// openScreen, each slice of sleepMs, keyDown and controlDown outside a lock,
// and dropUnreadPresses, and never while the lock is held.
//
// No press is lost: a key (or control) pressed and released again between
// two reads of it reads as held once, at the next read, when that read comes
// at most TAP_MEMORY_MS after the sample that saw it released, and no
// dropUnreadPresses came between.
#include "gfx/screen.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gfx/draw.h"
#include "gfx/frame_diff.h"
#include "gfx/platform.h"

namespace {

constexpr uint32_t BLACK = 0xFF000000u;
constexpr size_t MAX_TITLE_BYTES = 127;
constexpr uint64_t TAP_MEMORY_MS = 100;

// One entry of the key table or of the controls' table.
struct KeyEntry {
    bool held = false;         // as last sampled
    bool unreadPress = false;  // went down since its last read, and no read saw it held
    uint64_t releasedAtMs = 0; // when a sample first found that press released
};

// A sample of one key or control: whether it is held, and whether it went
// down since the sample before (perhaps released again already).
void takeSample(KeyEntry& entry, bool held, bool pressed, uint64_t now) {
    const bool wentDown = pressed || (held && !entry.held);
    if (wentDown) entry.unreadPress = true;
    if (entry.unreadPress && !held && (wentDown || entry.held)) entry.releasedAtMs = now;
    entry.held = held;
}

// The backend's report of every input.
struct InputReport {
    bool held[INPUT_COUNT] = {};
    bool pressed[INPUT_COUNT] = {};
};

// Whether one binding line holds its control in the report, and whether it
// went down (its companion input held then, or tapped with it).
bool withoutHeld(const BoundInput& line, const InputReport& r) {
    return line.withoutInput == NO_INPUT || !r.held[line.withoutInput];
}
bool lineHeld(const BoundInput& line, const InputReport& r) {
    const bool with = line.withInput == NO_INPUT || r.held[line.withInput];
    return r.held[line.input] && with && withoutHeld(line, r);
}
bool linePressed(const BoundInput& line, const InputReport& r) {
    const bool with = line.withInput == NO_INPUT || r.held[line.withInput] || r.pressed[line.withInput];
    return r.pressed[line.input] && with && withoutHeld(line, r);
}

struct ScreenState {
    std::unique_ptr<PlatformBackend> backend;
    Image* pixels = nullptr;  // the screen itself, laid out like any image
    ChangeMap changes;        // what was drawn since the last clear and present
    bool locked = false;
    KeyEntry keys[KEY_COUNT] = {};
    std::vector<BoundInput> binding;
    KeyEntry controls[CONTROL_COUNT] = {};
    std::string openError;
};

ScreenState& state() {
    static ScreenState s;
    return s;
}

// Takes the backend's report into both tables.
void takeReport(ScreenState& s, const InputReport& r) {
    const uint64_t now = s.backend->clockMs();
    for (int code = 0; code < KEY_COUNT; ++code)
        takeSample(s.keys[code], r.held[keyInput(code)], r.pressed[keyInput(code)], now);
    bool held[CONTROL_COUNT] = {};
    bool pressed[CONTROL_COUNT] = {};
    for (const BoundInput& line : s.binding) {
        held[line.control] = held[line.control] || lineHeld(line, r);
        pressed[line.control] = pressed[line.control] || linePressed(line, r);
    }
    for (int c = 0; c < CONTROL_COUNT; ++c) takeSample(s.controls[c], held[c], pressed[c], now);
}

void sampleKeys(ScreenState& s) {
    s.backend->pumpEvents();
    if (s.locked) return;
    InputReport report;
    s.backend->readInputs(report.held, report.pressed);
    takeReport(s, report);
}

// A read of one key or control: held, or a press no read has seen yet that
// ended recently enough. Either way the press has been read.
bool readEntry(ScreenState& s, KeyEntry& entry) {
    const bool tapped = entry.unreadPress && s.backend->remembersTaps() &&
                        s.backend->clockMs() - entry.releasedAtMs <= TAP_MEMORY_MS;
    entry.unreadPress = false;
    return entry.held || tapped;
}

void forgetKeys(ScreenState& s) {
    std::fill(std::begin(s.keys), std::end(s.keys), KeyEntry{});
    std::fill(std::begin(s.controls), std::end(s.controls), KeyEntry{});
}

void forgetUnreadPresses(KeyEntry* entries, int count) {
    for (int i = 0; i < count; ++i) entries[i].unreadPress = false;
}

void present(ScreenState& s, int first, int last) {
    const ImageHeader& h = s.pixels->header;
    const FrameView frame{imagePixels(s.pixels, 0), h.width,
                          h.height,                 h.pitch / IMAGE_BPP,
                          s.changes.changed.data(), s.changes.spanPixels};
    s.backend->present(frame, first, last);
    forgetChanges(s.changes, first, last);
}

}  // namespace

void installScreenBackend(std::unique_ptr<PlatformBackend> backend) {
    closeScreen();
    state().backend = std::move(backend);
}

bool openScreen(int width, int height, int depth, bool fullScreen) {
    ScreenState& s = state();
    closeScreen();
    if (!s.backend) {
        s.openError = "no screen backend was installed";
        return false;
    }
    if (depth != 32) {
        s.openError = "only 32-bit screens are supported, " + std::to_string(depth) + " was asked";
        return false;
    }
    Image* pixels = allocateImage(width, height, BLACK);
    if (pixels == nullptr) {
        s.openError = "a " + std::to_string(width) + " x " + std::to_string(height) +
                      " screen cannot be made";
        return false;
    }
    if (!s.backend->open(width, height, fullScreen)) {
        s.openError = s.backend->openError();
        destroyImage(pixels);
        return false;
    }
    s.pixels = pixels;
    resetChangeMap(s.changes, width, height);
    s.locked = false;
    s.openError.clear();
    forgetKeys(s);
    sampleKeys(s);
    return true;
}

const char* screenOpenError() {
    return state().openError.c_str();
}

void closeScreen() {
    ScreenState& s = state();
    if (s.pixels && s.backend) s.backend->close();
    destroyImage(s.pixels);
    s.pixels = nullptr;
    s.locked = false;
    forgetKeys(s);
}

bool screenIsOpen() {
    return state().pixels != nullptr;
}

Image* createImage(int width, int height, std::optional<uint32_t> fillColour) {
    if (!screenIsOpen()) return nullptr;
    return allocateImage(width, height, fillColour.value_or(MASK_COLOUR));
}

Image* createImageForOverwrite(int width, int height) {
    if (!screenIsOpen()) return nullptr;
    return allocateImageForOverwrite(width, height);
}

void setWindowTitle(const char* text) {
    ScreenState& s = state();
    if (!s.pixels || text == nullptr) return;
    std::string title(text, strnlen(text, MAX_TITLE_BYTES));
    // Do not leave half a UTF-8 sequence at the cut.
    if (title.size() == MAX_TITLE_BYTES && text[MAX_TITLE_BYTES] != '\0') {
        size_t end = title.size();
        size_t start = end;
        while (start > 0 && (static_cast<unsigned char>(title[start - 1]) & 0xC0) == 0x80) --start;
        if (start > 0 && static_cast<unsigned char>(title[start - 1]) >= 0xC0) {
            const auto lead = static_cast<unsigned char>(title[start - 1]);
            const size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (end - (start - 1) < needed) title.resize(start - 1);
        }
    }
    s.backend->setTitle(title.c_str());
}

void hideMouseCursor() {
    ScreenState& s = state();
    if (s.pixels) s.backend->hideCursor();
}

void screenLock() {
    ScreenState& s = state();
    if (s.pixels) s.locked = true;
}

void screenUnlock(int first, int last) {
    ScreenState& s = state();
    if (!s.pixels) return;
    s.locked = false;
    const int bottom = s.pixels->header.height - 1;
    first = first == -1 ? 0 : std::clamp(first, 0, bottom);
    last = last == -1 ? bottom : std::clamp(last, 0, bottom);
    present(s, first, last);
}

void screenRelease() {
    state().locked = false;
}

void clearScreen() {
    ScreenState& s = state();
    if (!s.pixels) return;
    // Pixels outside the drawn spans are black already.
    clearDrawn(s.changes, imagePixels(s.pixels, 0), s.pixels->header.pitch / IMAGE_BPP, BLACK);
}

void putImage(Image* target, float x, float y, const Image* source, PutMode mode) {
    ScreenState& s = state();
    Image* into = target != nullptr ? target : s.pixels;
    int64_t px = 0;
    int64_t py = 0;
    if (into == nullptr || source == nullptr || !roundToPixel(x, &px) || !roundToPixel(y, &py))
        return;
    const PixelRect written = blitImage(into, px, py, source, mode);
    if (into == s.pixels) markWritten(s.changes, written);
}

void drawText(float x, float y, std::string_view text, uint32_t colour) {
    ScreenState& s = state();
    int64_t px = 0;
    int64_t py = 0;
    if (!s.pixels || !roundToPixel(x, &px) || !roundToPixel(y, &py)) return;
    markWritten(s.changes, drawTextInto(s.pixels, px, py, text, colour));
}

int keyDown(int code) {
    ScreenState& s = state();
    if (!s.pixels || code < 0 || code >= KEY_COUNT) return 0;
    if (!s.locked) sampleKeys(s);
    return readEntry(s, s.keys[code]) ? -1 : 0;
}

void bindControls(std::span<const BoundInput> binding) {
    ScreenState& s = state();
    const auto valid = [](int input) { return input >= 0 && input < INPUT_COUNT; };
    s.binding.clear();
    for (const BoundInput& line : binding) {
        if (line.control < 0 || line.control >= CONTROL_COUNT || !valid(line.input)) continue;
        if (line.withInput != NO_INPUT && !valid(line.withInput)) continue;
        if (line.withoutInput != NO_INPUT && !valid(line.withoutInput)) continue;
        s.binding.push_back(line);
    }
    std::fill(std::begin(s.controls), std::end(s.controls), KeyEntry{});
}

int controlDown(int control) {
    ScreenState& s = state();
    if (!s.pixels || control < 0 || control >= CONTROL_COUNT) return 0;
    if (!s.locked) sampleKeys(s);
    return readEntry(s, s.controls[control]) ? -1 : 0;
}

void dropUnreadPresses() {
    ScreenState& s = state();
    if (!s.pixels) return;
    s.backend->pumpEvents();
    InputReport report;
    s.backend->readInputs(report.held, report.pressed);
    if (!s.locked) {
        // What is held now counts as held, not as a new press.
        std::fill(std::begin(report.pressed), std::end(report.pressed), false);
        takeReport(s, report);
    }
    forgetUnreadPresses(s.keys, KEY_COUNT);
    forgetUnreadPresses(s.controls, CONTROL_COUNT);
}

void sleepMs(int ms) {
    ScreenState& s = state();
    if (!s.pixels) return;
    ms = std::max(ms, 0);
    s.backend->beginSleep(ms);
    int left = ms;
    do {
        const int slice = std::min(left, MAX_SLEEP_SLICE_MS);
        s.backend->wait(slice);
        sampleKeys(s);
        left -= slice;
    } while (left > 0);
}

ScreenInfo getScreenInfo() {
    const ScreenState& s = state();
    if (!s.pixels) return ScreenInfo{0, 0, 0, 0, 0};
    const ImageHeader& h = s.pixels->header;
    return ScreenInfo{h.width, h.height, h.bpp * 8, h.bpp, h.pitch};
}

