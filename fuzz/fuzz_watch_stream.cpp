// Fuzz target: any bytes as the records a watcher hears of a match.
//
// The bytes are cut into records, each a kind byte (its value modulo 3:
// snapshot, inputs, end), a 16-bit little-endian length and that many bytes
// (fewer at the end of the input). Every record goes to one WatchFollower,
// which steps every tick it holds after each: it may refuse a record, but
// must never read outside a buffer, hold more ticks than its bound, step
// back or fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "game/watch_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WatchFollower follower;
    size_t at = 0;
    while (at + 3 <= size) {
        const auto kind = static_cast<WatchKind>(data[at] % 3);
        const size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        at += 3;
        const Tick before = follower.ticks();
        follower.take(kind, data + at, length);
        at += length;
        if (follower.pending() > WatchFollower::MAX_PENDING) std::abort();
        size_t lines = 0;
        while (follower.step([&lines](const std::string& line, const std::optional<RoundOutcome>&) {
            if (line.empty()) std::abort();
            ++lines;
        })) {
        }
        if (follower.started() && follower.ticks() < before) std::abort();
    }
    return 0;
}
