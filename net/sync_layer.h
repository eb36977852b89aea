// SyncLayer: the rollback of one side of a match. It keeps the rings of both
// players' inputs and of the game's saved states, advances the newest tick,
// rolls back where the peer's real input contradicts what was predicted,
// confirms the ticks whose inputs are all known, and compares the checksums
// of confirmed ticks with the peer's.
//
// It knows no clock and no packets: the session hands it the local input
// when a tick is due, the peer's inputs and checksums as they arrive, and
// asks it whether the next tick may run; the sync layer calls the game's
// save, load and advance. Every ring is sized from MAX_PREDICTION and
// MAX_INPUT_DELAY below, and each saved state carries the tick it is the
// state after: a load of a slot that holds another tick is a fault
// (SyncFault), never a wrong state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

using NetInput = uint8_t;
using NetInputs = std::array<NetInput, 2>;  // [0] the host's, [1] the joiner's
using Tick = uint32_t;

inline constexpr int MAX_PREDICTION = 8;
inline constexpr int MAX_INPUT_DELAY = 8;

// What the session asks of the game. All calls are made from inside poll()
// or tick(); none of them may call back into the session.
struct GameCallbacks {
    // The whole state that decides the next tick, into `out` (replace its
    // contents; the session reuses the vector).
    std::function<void(std::vector<uint8_t>& out)> save;
    // Back to a state that save gave.
    std::function<void(const std::vector<uint8_t>& state)> load;
    // Steps tick `tick` with both players' inputs. Draws nothing: the game
    // shows its state after tick() returns.
    std::function<void(Tick tick, const NetInputs& inputs)> advance;
    // Optional: a checksum of a saved state; without it the session hashes the
    // saved bytes, so save must then give equal bytes for equal states.
    std::function<uint32_t(const std::vector<uint8_t>& state)> checksum;
    // Optional: tick `tick` is confirmed, with these inputs and this state
    // after it. Called once per tick, in tick order (for recordings and for
    // whatever the game shows only once it is certain).
    std::function<void(Tick tick, const NetInputs& inputs, const std::vector<uint8_t>& stateAfter)> confirmed;
};

// Why the sync layer stopped; None while it runs.
enum class SyncFault : uint8_t {
    None,
    StateNotKept,  // a state was asked of the ring whose slot holds another tick's
};

struct SyncStats {
    uint64_t rollbacks = 0;
    int deepestRollback = 0;  // ticks re-advanced in one rollback
    uint64_t ticksResimulated = 0;
};

class SyncLayer {
public:
    // Inputs of both players by tick t at t % INPUT_RING; the states after k
    // ticks at k % STATE_RING; our checksums of confirmed ticks and the
    // peer's at t % CHECKSUM_RING. The peer's inputs are taken up to
    // INPUT_HORIZON ticks past the newest tick, no further.
    static constexpr size_t INPUT_RING = 128;
    static constexpr size_t STATE_RING = 16;
    static constexpr size_t CHECKSUM_RING = 128;
    static constexpr Tick INPUT_HORIZON = INPUT_RING / 2;

    // A tick runs at most MAX_PREDICTION ticks past the peer's inputs, so a
    // rollback, and a confirmation, reaches back that far: those states are
    // still kept.
    static_assert(STATE_RING > MAX_PREDICTION);
    // Every input an honest peer can have sent is taken: it runs at most
    // MAX_PREDICTION ticks past our inputs, which reach MAX_INPUT_DELAY past
    // our newest tick, and its own reach MAX_INPUT_DELAY past its tick.
    static_assert(INPUT_HORIZON >= MAX_PREDICTION + 2 * MAX_INPUT_DELAY);
    // The peer's inputs up to the horizon never overwrite one still read:
    // those of the ticks a rollback or a confirmation reaches back to (one
    // more than MAX_PREDICTION behind the newest tick); nor do our own, which
    // reach no further than MAX_INPUT_DELAY, within the horizon.
    static_assert(INPUT_HORIZON + MAX_PREDICTION + 1 <= INPUT_RING);
    // The local ring stops a tick short of MAX_PREDICTION free slots before
    // an input the peer lacks; one tick adds its own input and one for each
    // tick the delay rose by: those fit in the room left.
    static_assert(MAX_INPUT_DELAY <= MAX_PREDICTION);

    // localPlayer: 0 on the host's side, 1 on the joiner's.
    SyncLayer(GameCallbacks game, int localPlayer);

    // The match begins: the state before tick 0 is saved.
    void begin();

    // True unless the next tick would predict further than MAX_PREDICTION
    // ticks past the peer's last known input, or the next local input would
    // leave the ring too full to keep those the peer does not hold yet
    // (peerHolds: it holds ours of ticks 0..peerHolds-1).
    bool mayAdvance(Tick peerHolds) const;

    // The local player's input read at the newest tick: the input of tick
    // newest + delay. A delay that rose leaves a tick without a fresh input:
    // it repeats the last.
    void addLocalInput(NetInput local, int delay);

    // The peer's inputs of ticks first..first+count-1. Those after the ones
    // known are taken without a gap and up to the horizon; the rest are left.
    void addRemoteInputs(Tick first, const NetInput* inputs, uint32_t count);

    // Rolls back and advances again where the peer's inputs turned out
    // different, then advances the newest tick and confirms what can be.
    // Does nothing once a fault happened.
    void advance();

    // The peer's checksums of its confirmed ticks first..first+count-1.
    void addPeerChecksums(Tick first, const uint32_t* sums, uint32_t count);
    // Compares the checksums of ticks confirmed on both sides not compared
    // yet: the first tick whose two differ, if any (then later ones are left).
    std::optional<Tick> compareChecksums();
    // A rebuilt side (the session's resume): the checksums of ticks before
    // t count as compared, and the peer's as held, so that those it sends
    // from t on are taken and compared.
    void checksumsComparedTo(Tick t) { compared_ = peerSumCount_ = peerSumFrom_ = t; }

    // Back to the state after k ticks. StateNotKept (and nothing loaded, and
    // the layer stopped) when its slot holds another tick's.
    SyncFault loadState(Tick k);

    Tick tick() const { return tick_; }                 // ticks advanced
    Tick localCount() const { return localCount_; }     // local inputs known: ticks 0..localCount()-1
    Tick remoteCount() const { return remoteCount_; }   // peer's inputs known without a gap
    Tick confirmed() const { return confirmed_; }       // ticks 0..confirmed()-1 are confirmed
    Tick peerChecksumCount() const { return peerSumCount_; }  // the peer's checksums held, without a gap
    // The local input of tick t, while the ring holds it (t < localCount()).
    NetInput localInput(Tick t) const { return local_[t % INPUT_RING]; }
    // The peer's input of tick t, while the ring holds it (t < remoteCount()).
    NetInput remoteInput(Tick t) const { return remote_[t % INPUT_RING]; }
    // Our checksum of confirmed tick t, for t from oldestChecksumKept() on.
    uint32_t checksum(Tick t) const { return ourSums_[t % CHECKSUM_RING]; }
    Tick oldestChecksumKept() const { return confirmed_ > CHECKSUM_RING ? confirmed_ - CHECKSUM_RING : 0; }

    SyncFault fault() const { return fault_; }
    Tick faultTick() const { return faultTick_; }  // StateNotKept: the tick whose state was asked
    const SyncStats& stats() const { return stats_; }

private:
    // The state after `tick` ticks, as save gave it.
    struct SavedState {
        Tick tick = UINT32_MAX;  // none yet
        std::vector<uint8_t> bytes;
    };

    NetInput remoteInputFor(Tick t) const;
    NetInputs inputsFor(Tick t) const;
    void save(Tick k);
    const std::vector<uint8_t>* stateAfter(Tick k);
    void advanceOne(Tick t);
    void rollBackIfMispredicted();
    void confirmNewTicks();
    uint32_t checksumOf(const std::vector<uint8_t>& state) const;

    GameCallbacks game_;
    int localPlayer_;

    Tick tick_ = 0;        // ticks advanced
    Tick localCount_ = 0;  // local inputs known: ticks 0..localCount_-1
    Tick remoteCount_ = 0; // remote inputs known without a gap
    Tick verified_ = 0;    // ticks advanced with the peer's real inputs
    Tick confirmed_ = 0;   // ticks confirmed and reported
    NetInput lastLocal_ = 0;
    std::array<NetInput, INPUT_RING> local_{}, remote_{}, used_{};
    std::array<SavedState, STATE_RING> states_;

    // Checksums of confirmed ticks, ours and the peer's.
    std::array<uint32_t, CHECKSUM_RING> ourSums_{}, peerSums_{};
    Tick peerSumCount_ = 0;   // the peer's checksums held, without a gap
    Tick peerSumFrom_ = 0;    // the peer's checksums held start here
    Tick compared_ = 0;       // ticks whose checksums were compared

    SyncFault fault_ = SyncFault::None;
    Tick faultTick_ = 0;
    SyncStats stats_;
};
