// One frame of play as one JSON line: the trace the replay tool prints for
// every frame and the page keeps for every confirmed tick of an online
// match, so that the two can be compared line for line.
//
//   {"line":L,"round":R,"frame":F,"green":T,"blue":T,
//    "greenBullets":[B...],"blueBullets":[B...],"outcome":O}
//
// L is the tick in effect (counted from 1), R the round from 1, F the frame
// from 1 over the whole run, T
// {"x":..,"y":..,"speed":..,"heading":..,"trackCounter":..}, B
// {"slot":i,"x":..,"y":..,"heading":..} for each flying slot in slot order,
// and O null or {"winner":1|2,"message":"..."}. Doubles are written in the
// shortest form that reads back to the same value (game/shortest_double.h),
// so the same frame gives the same bytes on every platform.
#pragma once

#include <optional>
#include <string>

#include "game/bullets.h"
#include "game/match.h"

// The counts a run's lines carry from one frame to the next.
struct FrameTrace {
    long long round = 1;  // the round the next frame belongs to
    long long frame = 0;  // frames traced so far
};

// The frame's line, ending in '\n'; counts the frame in `trace` and, when
// `outcome` ends the round, the round. `tick` is counted from 1.
std::string traceFrame(FrameTrace& trace, long long tick, const PlayState& state,
                       const std::optional<RoundOutcome>& outcome);
