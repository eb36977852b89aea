// The headless backend: no display, keys held by the caller, a virtual clock,
// and a shown copy kept the way a window keeps its framebuffer.
#include "gfx/headless_screen.h"

#include <algorithm>
#include <vector>

#include "gfx/frame_diff.h"

namespace {

// State shared by the headless functions and the backend. It lives outside the backend object, so
// keys and hooks can be set before a screen exists and the results read after it is closed.
struct HeadlessWorld {
    bool held[INPUT_COUNT] = {};
    bool pressed[INPUT_COUNT] = {};  // went down since the layer last read the inputs
    bool remembersTaps = true;
    std::function<void(int)> onSleep;
    std::function<void(const uint32_t*, int, int, int)> onPresent;
    uint64_t clockMs = 0;
    uint64_t presentCount = 0;
    std::string title;
};

// Built on first use, and one for the whole program: two backends would share the same clock, keys
// and hooks.
HeadlessWorld& world() {
    static HeadlessWorld w;
    return w;
}

constexpr uint32_t BLACK = 0xFF000000u;

// Holds only the screen size and the shown copy itself; everything a caller can set or query goes
// through world().
class HeadlessBackend final : public PlatformBackend {
public:
    // Restarts the clock, the present count, the title and the taps. Held keys, the hooks and
    // remembersTaps carry over from before.
    bool open(int width, int height, bool) override {
        world().clockMs = 0;
        world().presentCount = 0;
        // Keys held now count from the first sample; taps before the screen was open do not.
        std::fill(std::begin(world().pressed), std::end(world().pressed), false);
        world().title.clear();
        width_ = width;
        height_ = height;
        shown_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), BLACK);
        return true;
    }
    std::string openError() const override { return {}; }
    void close() override { shown_.clear(); }
    void setTitle(const char* text) override { world().title = text; }
    void hideCursor() override {}

    // The same rows and spans the window backend copies, into the same kind
    // of packed copy of what is shown.
    void present(const FrameView& frame, int firstRow, int lastRow) override {
        // A frame of another size would not match the packed layout of shown_, so it is dropped:
        // no count, no hook.
        if (frame.width != width_ || frame.height != height_) return;
        // The returned runs are not needed, only the copying into shown_. The count below rises
        // even when no row differed.
        takeChangedRows(frame.pixels, frame.pitchPixels, shown_.data(), width_, firstRow, lastRow,
                        frame.changedSpans, frame.spanPixels);
        HeadlessWorld& w = world();
        ++w.presentCount;
        // Copied so that the hook may replace itself through headlessOnPresent while it runs.
        auto hook = w.onPresent;
        if (hook) hook(shown_.data(), width_, height_, width_);
    }

    void pumpEvents() override {}

    void readInputs(bool held[INPUT_COUNT], bool pressed[INPUT_COUNT]) override {
        HeadlessWorld& w = world();
        std::copy(std::begin(w.held), std::end(w.held), held);
        std::copy(std::begin(w.pressed), std::end(w.pressed), pressed);
        // Each tap is reported once. A key that went down and up between two reads arrives as held
        // false, pressed true.
        std::fill(std::begin(w.pressed), std::end(w.pressed), false);
    }

    bool remembersTaps() const override { return world().remembersTaps; }

    uint64_t clockMs() override { return world().clockMs; }

    void beginSleep(int ms) override {
        // Copied first: the hook may replace itself.
        auto hook = world().onSleep;
        if (hook) hook(ms);
    }

    // Returns at once; apart from the reset in open, this is the only place the clock moves, so
    // time passes exactly as fast as the layer waits.
    void wait(int ms) override { world().clockMs += static_cast<uint64_t>(ms); }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint32_t> shown_;
};

}  // namespace

std::unique_ptr<PlatformBackend> makeHeadlessBackend() {
    return std::make_unique<HeadlessBackend>();
}

void useHeadlessScreen() {
    installScreenBackend(makeHeadlessBackend());
}

namespace {

// Only a change from up to down records a tap, so repeating held = true adds none, and a release
// leaves the tap for the next read. The index is not checked here; callers pass valid ones.
void setInput(int input, bool held) {
    HeadlessWorld& w = world();
    if (held && !w.held[input]) w.pressed[input] = true;
    w.held[input] = held;
}

}  // namespace

void headlessSetKey(int code, bool held) {
    if (code < 0 || code >= KEY_COUNT) return;
    setInput(keyInput(code), held);
}

// Sets the whole keyboard at once: keys not listed are released, while unknown codes and
// duplicates do no harm.
void headlessSetKeys(std::span<const int> codes) {
    bool wanted[KEY_COUNT] = {};
    for (int code : codes)
        if (code >= 0 && code < KEY_COUNT) wanted[code] = true;
    for (int code = 0; code < KEY_COUNT; ++code) headlessSetKey(code, wanted[code]);
}

// Like headlessSetKeys but by input index, so every input not listed is released, not just
// keyboard keys.
void headlessSetInputs(std::span<const int> inputs) {
    bool wanted[INPUT_COUNT] = {};
    for (int input : inputs)
        if (input >= 0 && input < INPUT_COUNT) wanted[input] = true;
    for (int input = 0; input < INPUT_COUNT; ++input) setInput(input, wanted[input]);
}

// Changes only what the backend answers; taps are recorded either way.
void headlessRememberTaps(bool remember) {
    world().remembersTaps = remember;
}

// An empty function removes the hook, since beginSleep tests it before calling.
void headlessOnSleep(std::function<void(int ms)> hook) {
    world().onSleep = std::move(hook);
}

// The hook gets a pointer into the backend's own copy, which later presents overwrite, so a hook
// that keeps a frame must copy it.
void headlessOnPresent(
    std::function<void(const uint32_t* pixels, int width, int height, int pitchPixels)> hook) {
    world().onPresent = std::move(hook);
}

uint64_t headlessClockMs() {
    return world().clockMs;
}

uint64_t headlessPresentCount() {
    return world().presentCount;
}

std::string headlessWindowTitle() {
    return world().title;
}
