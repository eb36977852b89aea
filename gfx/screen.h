// The screen, drawing, keyboard and timing layer under the game.
//
// One 640 x 480 screen of 32-bit pixels (0xAARRGGBB, origin top left, y down),
// puts of images onto it or onto other images, 8 x 8 text, the held state of
// every key as a PC set-1 scan code, and a sleep.
//
// The same operations run on any backend behind gfx/platform.h: the SDL2
// window for players (gfx/sdl_backend.h), the headless twin for tests and
// tools (gfx/headless_screen.h), the browser's canvas. The layer names none of
// them: each program's main installs one with installScreenBackend before
// openScreen. Game code cannot tell which one runs.
//
// Threading: everything, the platform included, runs on the caller's thread.
// The screen lock is a flag, not a count: between screenLock and screenUnlock
// nothing is presented and the key table does not change, so a frame is never
// shown half drawn and the keys read inside it are those sampled before it.
// Presentation happens in screenUnlock; events are pumped and keys sampled in
// slices of at most 10 ms inside sleepMs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "gfx/image.h"
#include "gfx/input.h"

enum class PutMode {
    Trans,  // skips source pixels whose low 24 bits are 0xFF00FF; writes the others with alpha 0
    Pset,   // copies all 32 bits of every source pixel
};

struct ScreenInfo {
    int width;
    int height;
    int bitsPerPixel;
    int bytesPerPixel;
    int pitch;
};

// openScreen: opens the screen (full screen where the display allows it when
// fullScreen is true, else a width x height window centred on the desktop),
// all pixels 0xFF000000, and samples the keyboard once before it returns.
// False when no screen can be opened (no backend installed, no display, a
// depth other than 32); then nothing is open, screenOpenError says why, and
// createImage keeps returning null. Must come before createImage.
bool openScreen(int width, int height, int depth, bool fullScreen);

// screenOpenError: why the last openScreen failed, as a sentence for the
// player (e.g. "no display: ..."); empty after a successful openScreen.
// The text stays valid until the next openScreen.
const char* screenOpenError();

// closeScreen: closes whatever openScreen opened; safe to call when nothing is open.
void closeScreen();

// screenIsOpen: true between a successful openScreen and closeScreen.
bool screenIsOpen();

// setWindowTitle: the caption; at most 127 bytes of text are used.
void setWindowTitle(const char* text);

// hideMouseCursor: the pointer is hidden over the screen.
void hideMouseCursor();

// screenLock: takes the screen lock; a second call while it is held does nothing.
void screenLock();

// screenUnlock: marks rows first (-1 = 0) to last (-1 = bottom row) changed,
// releases the lock and presents. Does nothing to the lock when it is not held
// apart from presenting the marked rows.
void screenUnlock(int first, int last);

// screenRelease: releases the lock without presenting or marking anything
// (for a read of several controls from one sample, outside any frame).
void screenRelease();

// clearScreen: every screen pixel 0xFF000000.
void clearScreen();

// createImage: a new width x height image at the screen's depth (4 bytes),
// laid out and filled as allocateImage (gfx/image.h) says, every slot
// fillColour, MASK_COLOUR when none is given.
// Null when no screen is open, and in every null case of allocateImage
// (width <= 0, height <= 0, a block too large, no memory).
Image* createImage(int width, int height, std::optional<uint32_t> fillColour = std::nullopt);

// createImageForOverwrite: createImage's block and null cases with the pixels
// left unset (allocateImageForOverwrite), for a producer that writes every
// pixel before the image is read or handed on (the JPEG reader).
Image* createImageForOverwrite(int width, int height);

// putImage: the whole source, top left at (x, y) rounded to whole pixels with
// halves away from zero, clipped to the target. Target null means the screen.
// A null source (or no open screen for a null target) draws nothing.
void putImage(Image* target, float x, float y, const Image* source, PutMode mode);

// drawText: one 8 x 8 cell per byte, 8 pixels apart, on the screen only;
// glyph pixels get colour exactly, others stay; clipped to the screen.
// Bytes outside printable ASCII draw as empty cells.
void drawText(float x, float y, std::string_view text, uint32_t colour);

// keyDown: -1 while the key with PC set-1 scan code `code` is held, else 0;
// 0 for codes outside 0..127. Outside a lock it samples the keyboard first;
// inside a lock it reads the table as sampled. A press that began and ended
// between two reads of the key still reads as held once, at the next read,
// when that read comes within 100 ms of the release; a press read while held
// is not read again once released.
int keyDown(int code);

// bindControls: the program's controls from now on (gfx/input.h): control c
// is held while any line binding it holds. Lines naming a control outside
// 0..CONTROL_COUNT-1 or an input outside 0..INPUT_COUNT-1 are left out.
// Every control starts up with no press remembered; the binding stays across
// openScreen and closeScreen. None is bound until this is called.
void bindControls(std::span<const BoundInput> binding);

// controlDown: keyDown's answer for control `control` of the binding: -1
// while it is held, or once for a press no read of it saw, under the same
// rules and at the same sampling points as a key; else 0, and 0 for a
// control outside 0..CONTROL_COUNT-1 or bound to nothing.
int controlDown(int control);

// dropUnreadPresses: forgets every press that no read has seen, of keys and
// controls alike, including those the backend has not handed over yet. Keys
// and controls held now still read as held. A program calls it when a new
// screen of its own begins, so that a tap made on the screen before, and
// seen by none of its reads, does not act on the next one. Outside a lock it
// samples the keyboard to do so; inside one the table's held state stays as
// sampled.
void dropUnreadPresses();

// sleepMs: suspends the caller for ms milliseconds, keeping the key table
// current and the window serviced meanwhile: events are pumped and keys
// sampled at least every MAX_SLEEP_SLICE_MS. sleepMs(0) pumps and samples
// once without waiting.
inline constexpr int MAX_SLEEP_SLICE_MS = 10;
void sleepMs(int ms);

// getScreenInfo: 640, 480, 32, 4, 2560 for the game's screen; all zero when
// no screen is open.
ScreenInfo getScreenInfo();

// convertPixelRow: count source pixels of srcBits (24) into destination
// pixels of dstBits (32). With rgbOrder each 3-byte pixel b0 b1 b2 becomes
// 0xFF000000 | b0 << 16 | b1 << 8 | b2; without it b2 << 16 | b1 << 8 | b0.
// Other depth pairs write nothing.
void convertPixelRow(const uint8_t* src, int srcBits, uint8_t* dst, int dstBits, int count,
                     bool rgbOrder);
