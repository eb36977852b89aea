// The SDL2 window backend: what the game's main installs with
// installScreenBackend (gfx/platform.h). Its library, korvastrum_sdl, is the
// only one that links SDL, and its files (gfx/sdl_*) the only ones that
// include it; this header includes none of it.
#pragma once

#include <memory>

#include "gfx/platform.h"

// A closed SDL window backend; openScreen opens it.
std::unique_ptr<PlatformBackend> makeSdlBackend();
