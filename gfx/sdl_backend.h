// The SDL2 window backend: what the game's main installs with
// installScreenBackend (gfx/platform.h). Its one source file is the only place
// that includes SDL, and its library is the only one that links it.
#pragma once

#include <memory>

#include "gfx/platform.h"

// A closed SDL window backend; openScreen opens it.
std::unique_ptr<PlatformBackend> makeSdlBackend();
