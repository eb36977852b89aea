#include "net/sync_layer.h"

#include <algorithm>

namespace {

// FNV-1a over the saved bytes.
uint32_t hashBytes(const std::vector<uint8_t>& bytes) {
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
    return h;
}

}  // namespace

SyncLayer::SyncLayer(GameCallbacks game, int localPlayer) : game_(std::move(game)), localPlayer_(localPlayer) {}

void SyncLayer::begin() { save(0); }

bool SyncLayer::mayAdvance(Tick peerHolds) const {
    // Never predict further than the cap, and never let the input ring
    // overwrite an input the peer has not acknowledged.
    const bool capped = tick_ >= remoteCount_ + MAX_PREDICTION;
    const bool ringFull = localCount_ + 1 > peerHolds + (INPUT_RING - MAX_PREDICTION);
    return !capped && !ringFull;
}

void SyncLayer::addLocalInput(NetInput local, int delay) {
    // A delay that rose leaves a tick without a fresh input: it repeats the last.
    while (localCount_ < tick_ + static_cast<Tick>(delay)) {
        local_[localCount_ % INPUT_RING] = lastLocal_;
        ++localCount_;
    }
    local_[localCount_ % INPUT_RING] = local;
    lastLocal_ = local;
    ++localCount_;
}

void SyncLayer::addRemoteInputs(Tick first, const NetInput* inputs, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const Tick t = first + i;
        if (t < remoteCount_) continue;
        // A gap waits for the inputs before it; inputs far beyond any tick we
        // could reach are refused rather than stored.
        if (t > remoteCount_ || remoteCount_ >= tick_ + INPUT_HORIZON) break;
        remote_[t % INPUT_RING] = inputs[i];
        ++remoteCount_;
    }
}

void SyncLayer::advance() {
    if (fault_ != SyncFault::None) return;
    rollBackIfMispredicted();
    if (fault_ != SyncFault::None) return;
    advanceOne(tick_);
    ++tick_;
    verified_ = std::min(remoteCount_, tick_);
    confirmNewTicks();
}

NetInput SyncLayer::remoteInputFor(Tick t) const {
    if (t < remoteCount_) return remote_[t % INPUT_RING];
    return remoteCount_ == 0 ? NetInput{0} : remote_[(remoteCount_ - 1) % INPUT_RING];
}

NetInputs SyncLayer::inputsFor(Tick t) const {
    const NetInput ours = local_[t % INPUT_RING], theirs = remoteInputFor(t);
    return localPlayer_ == 0 ? NetInputs{ours, theirs} : NetInputs{theirs, ours};
}

void SyncLayer::save(Tick k) {
    SavedState& slot = states_[k % STATE_RING];
    game_.save(slot.bytes);
    slot.tick = k;
}

// The state after k ticks, or null (and the layer stopped) when its slot
// holds another tick's.
const std::vector<uint8_t>* SyncLayer::stateAfter(Tick k) {
    const SavedState& slot = states_[k % STATE_RING];
    if (slot.tick == k) return &slot.bytes;
    fault_ = SyncFault::StateNotKept;
    faultTick_ = k;
    return nullptr;
}

SyncFault SyncLayer::loadState(Tick k) {
    const std::vector<uint8_t>* state = stateAfter(k);
    if (state) game_.load(*state);
    return fault_;
}

void SyncLayer::advanceOne(Tick t) {
    used_[t % INPUT_RING] = remoteInputFor(t);
    game_.advance(t, inputsFor(t));
    save(t + 1);
}

// The first tick advanced with a prediction that the peer's real input now
// contradicts: back to the state before it, and forward again to the newest.
void SyncLayer::rollBackIfMispredicted() {
    Tick from = tick_;
    for (Tick t = verified_; t < tick_; ++t)
        if (used_[t % INPUT_RING] != remoteInputFor(t)) {
            from = t;
            break;
        }
    if (from == tick_) return;
    if (loadState(from) != SyncFault::None) return;
    const int depth = static_cast<int>(tick_ - from);
    ++stats_.rollbacks;
    stats_.deepestRollback = std::max(stats_.deepestRollback, depth);
    stats_.ticksResimulated += static_cast<uint64_t>(depth);
    for (Tick t = from; t < tick_; ++t) advanceOne(t);
}

void SyncLayer::confirmNewTicks() {
    for (Tick t = confirmed_; t < verified_; ++t) {
        const std::vector<uint8_t>* state = stateAfter(t + 1);
        if (!state) {
            confirmed_ = t;
            return;
        }
        ourSums_[t % CHECKSUM_RING] = checksumOf(*state);
        if (game_.confirmed) game_.confirmed(t, inputsFor(t), *state);
    }
    confirmed_ = std::max(confirmed_, verified_);
}

void SyncLayer::addPeerChecksums(Tick first, const uint32_t* sums, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const Tick t = first + i;
        if (t < peerSumCount_) continue;
        if (t >= compared_ + CHECKSUM_RING) break;
        if (t > peerSumCount_) peerSumFrom_ = t;  // the sender no longer had the ones between
        peerSums_[t % CHECKSUM_RING] = sums[i];
        peerSumCount_ = t + 1;
    }
}

std::optional<Tick> SyncLayer::compareChecksums() {
    const Tick upTo = std::min(confirmed_, peerSumCount_);
    for (Tick t = std::max(compared_, peerSumFrom_); t < upTo; ++t) {
        if (confirmed_ - t > CHECKSUM_RING) continue;  // ours is no longer kept
        if (ourSums_[t % CHECKSUM_RING] != peerSums_[t % CHECKSUM_RING]) {
            compared_ = t + 1;
            return t;
        }
    }
    compared_ = std::max(compared_, upTo);
    return std::nullopt;
}

uint32_t SyncLayer::checksumOf(const std::vector<uint8_t>& state) const {
    return game_.checksum ? game_.checksum(state) : hashBytes(state);
}
