// Change tracking for the screen: which parts of it may differ from black and
// from what the display last showed, so that a clear touches only what was
// drawn and a presentation compares and sends only what may have changed.
//
// The screen is cut into spans of spanPixels columns (16 for a 640-wide
// screen: 40 spans, one 64-bit mask per row).
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/draw.h"

struct ChangeMap {
    int width = 0;
    int height = 0;
    int spanPixels = 16;
    std::vector<uint64_t> drawn;    // per row: spans that may hold other than the clear colour
    std::vector<uint64_t> changed;  // per row: spans written since the row was last presented
};

// An empty map for a width x height screen that holds only the clear colour.
void resetChangeMap(ChangeMap& map, int width, int height);

// Records that the pixels of rect (inside the screen) may have been written.
void markWritten(ChangeMap& map, PixelRect rect);

// Sets every drawn span back to colour, and records those spans as changed.
// Spans never drawn already hold colour and stay untouched.
void clearDrawn(ChangeMap& map, uint32_t* pixels, int pitchPixels, uint32_t colour);

// Rows firstRow..lastRow were presented: nothing in them is pending any more.
void forgetChanges(ChangeMap& map, int firstRow, int lastRow);

// A run of consecutive rows, first..last inclusive.
struct RowRun {
    int first;
    int last;
};

// Compares rows firstRow..lastRow of frame with shown (width pixels per row,
// shown packed), looking only at the spans marked in rowSpans (per row, spans
// of spanPixels columns; null means whole rows), copies what differs into
// shown and returns the runs of rows that differed, top to bottom.
std::vector<RowRun> takeChangedRows(const uint32_t* frame, int pitchPixels, uint32_t* shown,
                                    int width, int firstRow, int lastRow,
                                    const uint64_t* rowSpans, int spanPixels);
