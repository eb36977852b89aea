// The headless twin of the screen layer, for tests and tools.
//
// Install it with useHeadlessScreen() before openScreen; from then on the
// operations of gfx/screen.h behave exactly as on the real window (same lock
// flag, same key-table sampling points, and a shown picture that changes only
// where the layer hands over changed rows and spans, as a window's does),
// except that:
//   - keys and pads are "pressed" by the caller with headlessSetKey /
//     headlessSetKeys / headlessSetInputs;
//     the layer samples them at the same moments the real layer samples the
//     keyboard (openScreen, each slice of sleepMs, keyDown outside a lock);
//   - sleepMs advances a virtual clock without waiting;
//   - every presentation (each screenUnlock) can be observed and captured.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "gfx/platform.h"

// A closed headless backend, for installScreenBackend.
std::unique_ptr<PlatformBackend> makeHeadlessBackend();

// installScreenBackend(makeHeadlessBackend()): the next openScreen opens the
// headless screen.
void useHeadlessScreen();

// Sets which keys are physically held: every code in `codes` is held, every
// other key is up. Codes outside 0..127 are ignored. A key that goes down
// here counts as pressed for the layer even when it is up again before the
// layer samples the keys, as a tap on a real keyboard does.
void headlessSetKeys(std::span<const int> codes);
void headlessSetKey(int code, bool held);

// Sets which inputs (keys and seated pads' buttons and axis ends,
// gfx/input.h) are held: every input in `inputs`, and no other. Inputs
// outside 0..INPUT_COUNT-1 are ignored; what goes down here counts as
// pressed, as for headlessSetKeys.
void headlessSetInputs(std::span<const int> inputs);

// With false, a press that no read saw while it was held is lost, as under
// plain sampling of the held state; true, the default, keeps such taps as
// every real backend does. The setting outlasts openScreen and closeScreen.
void headlessRememberTaps(bool remember);

// Called at the start of every sleepMs with its argument, before the keys are
// sampled for that sleep; a hook may change the held keys (or end the run).
void headlessOnSleep(std::function<void(int ms)> hook);

// Called at every presentation with the whole picture as it is shown after
// it: the twin's own copy, updated only from the rows and spans the layer
// handed over (what a window would have been sent), `width` x `height` pixels,
// `pitchPixels` 32-bit values from one row start to the next. A pixel written
// into the screen without being marked changed stays as it was shown before.
// The pointer is valid only during the call.
void headlessOnPresent(
    std::function<void(const uint32_t* pixels, int width, int height, int pitchPixels)> hook);

// Milliseconds slept since the headless screen was opened.
uint64_t headlessClockMs();

// Number of presentations since the headless screen was opened.
uint64_t headlessPresentCount();

// The caption as the layer handed it on (after its 127-byte cut); empty
// until setWindowTitle is called on an open headless screen.
std::string headlessWindowTitle();
