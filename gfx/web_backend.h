// The browser backend: the screen on a page's <canvas>, the keys from the
// page's keyboard events, the waits handed back to the browser. Built only
// with emscripten, with -sASYNCIFY: the game's loops stay blocking and every
// wait is the one place where the browser runs (events, painting).
//
// What the page sees:
//   - the canvas (found by a CSS selector when the screen opens) gets a
//     backing store of the screen's size; only changed rows are painted, all
//     opaque, and nothing at all when nothing changed;
//   - keys come from KeyboardEvent.code, the physical key whatever the
//     layout, as PC set-1 codes, held and pressed since the last read (the
//     layer turns a quick tap into a press the game sees); the page's own
//     handling of a key is suppressed only for the captured codes given here;
//   - when the page loses the focus or is hidden, every key goes up;
//   - gamepads come from the Gamepad API, those with its standard mapping:
//     each read takes their state then, as the SDL window's pads give theirs
//     (gfx/pad_mapping.h), seated in the order they showed up; an input
//     that went down between two reads is reported pressed. The pads are
//     read while one is there and for 10 s after the screen opened, a key,
//     a click, the page focused or shown again, or the last pad gone; in
//     between nothing is read, so that the browser's gamepad service stops
//     polling (a pad is picked up at the press of one of its buttons while
//     the page reads: the browser shows none before such a press);
//   - a sleep hands control to the browser once, until its end or until
//     something on the page calls Module.wakeSleep() (the browser
//     transport does when a datagram arrives), which ends that sleep;
//   - Module.presentedFrames counts the frames presented; Module.onPresented,
//     when set, is called with a digest of each presented picture;
//   - closing the screen removes every listener it added.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "gfx/platform.h"

// A closed browser backend drawing on the canvas that canvasSelector finds
// (e.g. "#screen"); capturedKeys are the PC set-1 codes whose keys the page
// should not act on while the game runs.
std::unique_ptr<PlatformBackend> makeWebBackend(std::string canvasSelector,
                                                std::span<const int> capturedKeys);

// The page's side of the program: Module[name] = value, and Module[hook](value)
// when the page set that hook, value being JSON text.
void setPageValue(const char* name, double value);
void callPageHook(const char* hook, const std::string& json);
