// The watch stream: what a match's watchers are sent of it, and how they
// follow it. The host alone feeds it (WatchFeed); a watcher (WatchFollower)
// starts from the newest confirmed state it is sent and steps the confirmed
// ticks after it, so that what it shows is the match itself, never a guess,
// and its trace lines are the players' lines of the same ticks.
//
// Three kinds of record, each the bytes of one message (little-endian):
//   snapshot  u32 ticks confirmed, u32 round, u32 frames traced (FrameTrace's
//             counts after those ticks), then the PlayState's bytes
//             (game/play_state_bytes.h): the state after those ticks
//   inputs    u32 the first tick, u16 count (1..MAX_BATCH_TICKS), then per
//             tick the two players' input bytes (game/online_input.h)
//   end       the end's name as the host's session names it (endReasonName:
//             1..32 letters)
// Nothing in them is the room's code or anything else of the players' own.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "game/frame_trace.h"
#include "game/match.h"
#include "game/tank_controls.h"
#include "game/tick.h"
#include "net/sync_layer.h"

enum class WatchKind : uint8_t { Snapshot, Inputs, End };
// "snapshot", "inputs", "end": the kinds' names between the programs and the relay.
const char* watchKindName(WatchKind kind);
std::optional<WatchKind> watchKindOfName(const std::string& name);

inline constexpr uint16_t MAX_BATCH_TICKS = 1024;

// The host's side. Every confirmed tick goes into the next inputs record,
// sent every BATCH_TICKS ticks; when watchers have arrived since the last
// snapshot, one snapshot for all of them follows the record, of the state
// after every tick sent. So the host sends each tick once and at most one
// snapshot a batch, whatever the number of watchers and however often they
// come and go.
class WatchFeed {
public:
    using Send = std::function<void(WatchKind kind, const std::vector<uint8_t>& bytes)>;
    static constexpr int BATCH_TICKS = 4;

    // `start`: the state before the match's first tick.
    WatchFeed(const PlayState& start, Send send) : state_(start), send_(std::move(send)) {}

    // Tick `tick` (from 0, in order) confirmed with `controls`; `trace` holds
    // the counts after its frames. `watchersArrived`: watchers waiting for a
    // snapshot.
    void confirmed(Tick tick, const Controls& controls, const FrameTrace& trace, bool watchersArrived);
    // The match ended so (endReasonName): what is pending, then the end.
    void end(const std::string& reason);

private:
    void flush();

    PlayState state_;
    Send send_;
    Tick next_ = 0;       // the next tick to be confirmed
    Tick batchFrom_ = 0;  // the first tick in `batch_`
    std::vector<uint8_t> batch_;
    bool snapshotWanted_ = false;
    bool ended_ = false;
};

// A watcher's side: takes the records in the order sent and holds the
// confirmed ticks not yet stepped.
class WatchFollower {
public:
    // Takes one record: "" when taken, else why it is refused (a name):
    // badSnapshot (also a state no match can be in: a tank off the screen,
    // a heading past 359, a number that is no number, ...), badInputs,
    // badEnd, inputsOutOfStep (a gap or an overlap
    // with the ticks before), tooManyTicks (more than MAX_PENDING waiting).
    // Inputs before the first snapshot, and a snapshot once following, are
    // let go: they were meant for the watchers before this one.
    std::string take(WatchKind kind, const uint8_t* data, size_t size);

    static constexpr size_t MAX_PENDING = 1 << 16;

    bool started() const { return started_; }
    // The state shown: after `ticks()` confirmed ticks.
    const PlayState& state() const { return state_; }
    Tick ticks() const { return next_; }
    size_t pending() const { return pending_.size(); }
    // The players' end, once told and every tick before it stepped.
    const std::optional<std::string>& end() const { return end_; }
    bool finished() const { return end_.has_value() && (pending_.empty() || escaped_); }

    // Steps the oldest pending tick; `line` hears each of its frames' trace
    // lines (without the newline). False when none is pending or the match
    // ended at it (ESC).
    bool step(const std::function<void(const std::string& line, const std::optional<RoundOutcome>&)>& line);

private:
    bool started_ = false;
    bool escaped_ = false;
    PlayState state_{};
    FrameTrace trace_;
    Tick next_ = 0;  // the next tick to step
    std::deque<Controls> pending_;
    std::optional<std::string> end_;
};
