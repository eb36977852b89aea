// The SDL2 audio device behind gfx/audio.h, for the game's window. Like
// gfx/sdl_backend.h this header includes nothing of SDL.
#pragma once

#include <memory>

#include "gfx/audio.h"

// A closed SDL audio backend.
std::unique_ptr<AudioBackend> makeSdlAudio();
