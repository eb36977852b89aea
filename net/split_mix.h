// splitmix64: a small, fast 64-bit generator that gives the same numbers with
// every compiler and standard library. The link pair's simulated faults and
// the computer's choices draw from it; so do the tests' random scripts.
#pragma once

#include <cstdint>

// The generator's step: what it adds to its state before each number.
inline constexpr uint64_t SPLIT_MIX_GAMMA = 0x9E3779B97F4A7C15ull;

// The generator's finish: mixes the bits of one 64-bit value.
inline uint64_t splitMixFinish(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// splitMixNext: advances `state` and returns the next number.
inline uint64_t splitMixNext(uint64_t& state) {
    return splitMixFinish(state += SPLIT_MIX_GAMMA);
}
