// The play state as bytes, for the online session's save and load: field by
// field (no padding), so that equal states give equal bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "game/match.h"

// savePlayState replaces `out` with the state's bytes. loadPlayState takes
// only what savePlayState gave: false, and `state` unchanged, for bytes of
// another length.
void savePlayState(const PlayState& state, std::vector<uint8_t>& out);
bool loadPlayState(PlayState& state, const std::vector<uint8_t>& bytes);
