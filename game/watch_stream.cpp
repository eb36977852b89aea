/*
 * Carries a match's confirmed ticks from the host to its watchers and replays them there. The feed
 * steps its own copy of the state with each confirmed tick, gathers the input bytes and sends them
 * in batches, with a snapshot behind a batch when one is wanted. The follower ignores inputs until
 * a snapshot gives it a state and a tick number, then queues each later batch and steps the queue
 * one tick per call. Both sides step with advanceTick, so equal inputs from an equal state keep
 * them together.
 */
#include "game/watch_stream.h"

#include <cctype>
#include <cmath>

#include "game/online_input.h"
#include "game/play_state_bytes.h"
#include "game/tank.h"
#include "net/wire_cursor.h"

namespace {

constexpr size_t MAX_END_NAME = 32;
constexpr const char* KIND_NAMES[] = {"snapshot", "inputs", "end"};

// Low byte first: 0x01020304 goes out as 04 03 02 01.
void appendU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool isEndName(const std::string& name) {
    if (name.empty() || name.size() > MAX_END_NAME) return false;
    // The cast matters: std::isalpha is undefined for a negative char, which a byte above 127 can
    // be.
    for (char c : name)
        if (!std::isalpha(static_cast<unsigned char>(c))) return false;
    return true;
}

// One tick's input bytes as both players' would be: green's tank from the
// first, blue's from the second, SPACE and ESC in both (tickControls).
NetInputs inputsOf(const Controls& c) {
    return {packInput(c.green, c.space, c.escape), packInput(c.blue, c.space, c.escape)};
}

bool within(double value, double low, double high) {
    return std::isfinite(value) && value >= low && value <= high;
}

// What a state of play can hold: the tanks on the screen, a speed near the
// limit (a step may pass it), headings in whole turns, the bullets' slots near it (a slot that expired keeps the place one
// step past a wall), a hit rule or none. A snapshot beyond that is no
// match's, and stepping or drawing it could go outside the field.
bool plausible(const PlayState& s) {
    constexpr double MARGIN = 64;
    for (const TankState* tank : {&s.green, &s.blue}) {
        if (!within(tank->x, 0, LAST_FIELD_COLUMN) || !within(tank->y, 0, 479) ||
            !within(tank->speed, -2 * SPEED_LIMIT, 2 * SPEED_LIMIT) || tank->heading < 0 || tank->heading > 359)
            return false;
    }
    for (const BulletSlots* slots : {&s.greenBullets, &s.blueBullets}) {
        for (const BulletSlot& slot : *slots) {
            if (!within(slot.x, -MARGIN, LAST_FIELD_COLUMN + MARGIN) || !within(slot.y, -MARGIN, 479 + MARGIN) ||
                slot.heading < 0 || slot.heading > 359 || slot.active > 1)
                return false;
        }
    }
    // One bit for each bullet slot; a moved bit above them belongs to no slot and refuses the
    // state.
    constexpr uint16_t SLOT_BITS = (1u << BULLET_SLOT_COUNT) - 1;
    return s.endRule <= 6 && (s.greenMoved & ~SLOT_BITS) == 0 && (s.blueMoved & ~SLOT_BITS) == 0;
}

}  // namespace

const char* watchKindName(WatchKind kind) {
    return KIND_NAMES[static_cast<int>(kind)];
}

std::optional<WatchKind> watchKindOfName(const std::string& name) {
    // The kind is the index into KIND_NAMES, so the table and WatchKind must keep the same order
    // and this count.
    for (int k = 0; k < 3; ++k)
        if (name == KIND_NAMES[k]) return static_cast<WatchKind>(k);
    return std::nullopt;
}

void WatchFeed::confirmed(Tick tick, const Controls& controls, const FrameTrace& trace, bool watchersArrived) {
    // Only the next tick in order is taken. A repeated one changes nothing, and after a gap the
    // feed waits at next_ for the missing tick.
    if (ended_ || tick != next_) return;
    const NetInputs inputs = inputsOf(controls);
    batch_.insert(batch_.end(), inputs.begin(), inputs.end());
    advanceTick(state_, controls);
    next_ = tick + 1;
    // Remembered until the batch is full, since the arrival may be reported in the middle of one.
    snapshotWanted_ = snapshotWanted_ || watchersArrived;
    if (next_ - batchFrom_ < BATCH_TICKS) return;
    // The batch goes out before the snapshot, so the next batch starts at the snapshot's tick.
    // After ticks 0 to 3 the record says first 0, count 4, the snapshot says 4, and the next
    // record begins at 4.
    flush();
    if (snapshotWanted_) {
        snapshotWanted_ = false;
        std::vector<uint8_t> snapshot;
        appendU32(snapshot, static_cast<uint32_t>(next_));
        appendU32(snapshot, static_cast<uint32_t>(trace.round));
        appendU32(snapshot, static_cast<uint32_t>(trace.frame));
        std::vector<uint8_t> state;
        savePlayState(state_, state);
        snapshot.insert(snapshot.end(), state.begin(), state.end());
        send_(WatchKind::Snapshot, snapshot);
    }
}

void WatchFeed::flush() {
    if (next_ > batchFrom_) {
        std::vector<uint8_t> record;
        appendU32(record, static_cast<uint32_t>(batchFrom_));
        const auto count = static_cast<uint16_t>(next_ - batchFrom_);
        record.push_back(static_cast<uint8_t>(count));
        record.push_back(static_cast<uint8_t>(count >> 8));
        record.insert(record.end(), batch_.begin(), batch_.end());
        send_(WatchKind::Inputs, record);
    }
    batch_.clear();
    batchFrom_ = next_;
}

void WatchFeed::end(const std::string& reason) {
    if (ended_) return;
    // Sends a last batch that may be shorter than BATCH_TICKS, so no confirmed tick is missing
    // when the end arrives.
    flush();
    ended_ = true;
    send_(WatchKind::End, std::vector<uint8_t>(reason.begin(), reason.end()));
}

std::string WatchFollower::take(WatchKind kind, const uint8_t* data, size_t size) {
    WireReader in(data, size);
    if (kind == WatchKind::End) {
        const std::string name(reinterpret_cast<const char*>(data), size);
        if (!isEndName(name)) return "badEnd";
        end_ = name;
        return "";
    }
    uint32_t first = 0;
    if (kind == WatchKind::Snapshot) {
        uint32_t round = 0, frame = 0;
        if (!in.u32(&first) || !in.u32(&round) || !in.u32(&frame) || round == 0) return "badSnapshot";
        const uint8_t* bytes = nullptr;
        const size_t length = in.remaining();
        in.bytes(length, &bytes);
        PlayState state;
        if (!loadPlayState(state, std::vector<uint8_t>(bytes, bytes + length)) || !plausible(state))
            return "badSnapshot";
        // Checked only after validation, so a malformed snapshot is refused even by a watcher that
        // is already following.
        if (started_) return "";
        started_ = true;
        state_ = state;
        next_ = first;
        trace_.round = round;
        trace_.frame = frame;
        return "";
    }
    uint16_t count = 0;
    // The size must match exactly: count 4 needs 8 bytes after the header, and fewer or more are
    // refused.
    if (!in.u32(&first) || !in.u16(&count) || count == 0 || count > MAX_BATCH_TICKS || in.remaining() != 2u * count)
        return "badInputs";
    if (!started_) return "";
    // With next_ at 4 and 8 ticks pending, only a record starting at 12 fits.
    if (first != next_ + pending_.size()) return "inputsOutOfStep";
    // Tested before the loop, so a record is queued whole or not at all.
    if (pending_.size() + count > MAX_PENDING) return "tooManyTicks";
    for (uint16_t i = 0; i < count; ++i) {
        NetInputs inputs{};
        in.u8(&inputs[0]);
        in.u8(&inputs[1]);
        pending_.push_back(tickControls(inputs));
    }
    return "";
}

bool WatchFollower::step(const std::function<void(const std::string&, const std::optional<RoundOutcome>&)>& line) {
    if (pending_.empty() || escaped_) return false;
    const Controls controls = pending_.front();
    pending_.pop_front();
    // The ESC tick is neither stepped nor counted in ticks(), and whatever was queued behind it is
    // dropped.
    if (controls.escape) {
        escaped_ = true;
        pending_.clear();
        return false;
    }
    // next_ has already moved on when the frames are traced; the trace numbers ticks from 1, so
    // tick 0 is written as 1.
    const Tick tick = next_++;
    advanceTick(state_, controls, [&](const PlayState& after, const std::optional<RoundOutcome>& outcome) {
        std::string text = traceFrame(trace_, static_cast<long long>(tick) + 1, after, outcome);
        text.pop_back();
        if (line) line(text, outcome);
    });
    return true;
}
