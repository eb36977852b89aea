// Web Audio behind gfx/audio.h, for the game's page: each queued tick is an
// AudioBuffer played right after the one before (gfx/web_audio.js). The
// context starts with the player's first key or click, as browsers require,
// and is suspended while the game pauses it. The page's mute control is
// Module.soundMuted (true: muted); when the game mutes or unmutes, it calls
// Module.onSoundMuted(muted) when set.
#pragma once

#include <memory>

#include "gfx/audio.h"

// A closed Web Audio backend.
std::unique_ptr<AudioBackend> makeWebAudio();
