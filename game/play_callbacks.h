// The session's callbacks over one play state (net/session.h): what the
// online game lends its session, and what tests hand a session of their own.
#pragma once

#include <functional>

#include "game/match.h"
#include "net/session.h"

// playStateCallbacks: save and load `state` as bytes (game/play_state_bytes.h)
// and advance it a tick with both players' inputs (tickControls, advanceTick).
// `advanced`, when set, hears of every tick advanced, after it, and whether a
// round ended in it. No checksum (the session hashes the bytes) and no
// confirmed hook: those are the caller's to add.
using TickAdvanced = std::function<void(Tick tick, bool roundEnded)>;
GameCallbacks playStateCallbacks(PlayState& state, TickAdvanced advanced = {});
