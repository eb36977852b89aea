/*
 * Binds one play state to the session's callbacks. They hold a reference to it, so it must outlive
 * them, and saving, loading and advancing act on the same object.
 */
#include "game/play_callbacks.h"

#include "game/online_input.h"
#include "game/play_state_bytes.h"
#include "game/tick.h"

GameCallbacks playStateCallbacks(PlayState& state, TickAdvanced advanced) {
    GameCallbacks g;
    g.save = [&state](std::vector<uint8_t>& out) { savePlayState(state, out); };
    g.load = [&state](const std::vector<uint8_t>& bytes) { loadPlayState(state, bytes); };
    g.advance = [&state, advanced = std::move(advanced)](Tick tick, const NetInputs& inputs) {
        bool roundEnded = false;
        advanceTick(state, tickControls(inputs), [&roundEnded](const PlayState&, const std::optional<RoundOutcome>& o) {
            // Once true it stays true, so a later call without an outcome cannot clear it.
            roundEnded = roundEnded || o.has_value();
        });
        if (advanced) advanced(tick, roundEnded);
    };
    return g;
}
