// A small generator of our own, so that random scripts are the same with
// every standard library (splitmix64). Needs nothing of the program.
#pragma once

#include <cstdint>

struct SplitMix {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    bool chance(int percent) { return next() % 100 < static_cast<uint64_t>(percent); }
};
