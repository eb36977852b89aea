// A small generator of our own, so that random scripts are the same with
// every standard library (splitmix64, net/split_mix.h).
#pragma once

#include <cstdint>

#include "net/split_mix.h"

struct SplitMix {
    uint64_t state;
    uint64_t next() { return splitMixNext(state); }
    bool chance(int percent) { return next() % 100 < static_cast<uint64_t>(percent); }
};
