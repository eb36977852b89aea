// The layer's 8 x 8 text font: printable ASCII (32..126) in a console style,
// capitals and digits 5 pixels wide and 7 high in columns 1..5 and rows 0..6,
// descenders in row 7, so that glyphs 8 pixels apart leave clear gaps.
#pragma once

#include <cstdint>

inline constexpr int GLYPH_SIZE = 8;

// The 8 rows of the glyph for byte c, top row first; in each row bit 7 is the
// leftmost pixel. Bytes outside printable ASCII give an empty glyph.
const uint8_t* glyphRows(unsigned char c);
