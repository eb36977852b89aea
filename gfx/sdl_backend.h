// The SDL2 window backend: what the game's main installs with
// installScreenBackend (gfx/platform.h). Its library, korvastrum_sdl, is the
// only one that links SDL, and its files (gfx/sdl_*) the only ones that
// include it; this header includes none of it.
#pragma once

#include <memory>

#include "gfx/platform.h"

// A closed SDL window backend; openScreen opens it.
std::unique_ptr<PlatformBackend> makeSdlBackend();

// When the display goes away the game ends at once with status 1; before it
// does, `lastWords` (null: none) runs once on the game's thread, with SDL
// and Xlib no longer usable: time enough to send a datagram, not to draw.
void setLostDisplayWords(void (*lastWords)());
