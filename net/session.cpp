#include "net/session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int64_t RESEND_US = 100'000;
constexpr int64_t CLOSING_US = 1'000'000;
constexpr int64_t MAX_ROUND_TRIP_US = 10'000'000;
constexpr int MAX_PACKETS_PER_POLL = 256;
// A packet a tick stays small (at 80 ms one way under 3 kB/s each way on
// the wire): one Inputs packet in FULL_INPUTS_EVERY carries every input the
// peer has not acknowledged, the others only the newest NEWEST_INPUTS of
// them, so that a lost packet is made good by the next one, two lost in a
// row by the next full one. Checksums ride in one Inputs packet in
// CHECKSUMS_EVERY, each until the peer holds it: past the round trip, so
// that each goes about once; a desync shows a few ticks later.
constexpr uint64_t FULL_INPUTS_EVERY = 4;
constexpr Tick NEWEST_INPUTS = 2;
constexpr uint64_t CHECKSUMS_EVERY = 8;

// FNV-1a over the saved bytes.
uint32_t hashBytes(const std::vector<uint8_t>& bytes) {
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
    return h;
}

uint32_t stamp(int64_t us) {
    const auto low = static_cast<uint32_t>(us);
    return low == 0 ? 1 : low;  // 0 means "no packet yet" in echoOf
}

int32_t clampToI32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

const char* endReasonName(EndReason reason) {
    switch (reason) {
        case EndReason::None: return "none";
        case EndReason::LocalLeft: return "localLeft";
        case EndReason::PeerLeft: return "peerLeft";
        case EndReason::PeerSilent: return "peerSilent";
        case EndReason::NoAnswer: return "noAnswer";
        case EndReason::Desync: return "desync";
        case EndReason::VersionMismatch: return "versionMismatch";
    }
    return "none";
}

Session::Session(const SessionConfig& config, GameCallbacks game, Transport& transport)
    : config_(config), game_(std::move(game)), transport_(transport) {
    if (config_.tickUs <= 0) {
        std::fprintf(stderr, "Session: SessionConfig::tickUs is %lld; the game must set its tick length\n",
                     static_cast<long long>(config_.tickUs));
        std::abort();
    }
    versions_ = Versions{PROTOCOL_VERSION, config_.gameVersion};
    delay_ = config_.fixedDelay >= 0 ? std::min(config_.fixedDelay, MAX_INPUT_DELAY) : 1;
    state_ = config_.role == Role::Host ? SessionState::Waiting : SessionState::Connecting;
    startedUs_ = lastHeardUs_ = now();
    if (config_.role == Role::Join) {
        sendVersions(PacketKind::Hello);
        lastResendUs_ = startedUs_;
    }
}

// ---- Receiving --------------------------------------------------------------

void Session::poll() {
    if (state_ == SessionState::Ended) return;
    uint8_t buffer[MAX_PACKET_BYTES];
    size_t size = 0;
    for (int i = 0; i < MAX_PACKETS_PER_POLL && state_ != SessionState::Ended &&
                    transport_.receive(buffer, sizeof buffer, &size);
         ++i) {
        ++stats_.packetsReceived;
        stats_.bytesReceived += size;
        Packet p;
        const PacketRefusal refusal =
            size > sizeof buffer ? PacketRefusal::TooLong : readPacket(buffer, size, &p);
        if (refusal != PacketRefusal::Accepted) {
            ++stats_.packetsRefused;
            stats_.lastRefusal = refusal;
            continue;
        }
        handle(p, now());
    }

    const int64_t at = now();
    switch (state_) {
        case SessionState::Waiting:
        case SessionState::Ended: break;
        case SessionState::Connecting:
            if (at - lastHeardUs_ > config_.silenceUs) {
                finish(config_.role == Role::Join && !heardPeer_ ? EndReason::NoAnswer : EndReason::PeerSilent);
            } else if (at - lastResendUs_ >= RESEND_US) {
                sendVersions(config_.role == Role::Join ? PacketKind::Hello : PacketKind::Start);
                lastResendUs_ = at;
            }
            break;
        case SessionState::Running:
            if (at - lastHeardUs_ > config_.silenceUs)
                finish(EndReason::PeerSilent);
            else if (at - lastSentUs_ >= config_.tickUs * 3 / 2)
                sendInputs();  // no tick for a while: the peer may lack our inputs
            break;
        case SessionState::Closing:
            if (at - closingSinceUs_ >= CLOSING_US) {
                state_ = SessionState::Ended;
            } else if (at - lastResendUs_ >= RESEND_US) {
                sendGoodbye();
                lastResendUs_ = at;
            }
            break;
    }
}

void Session::handle(const Packet& p, int64_t at) {
    const bool host = config_.role == Role::Host;
    if (state_ == SessionState::Waiting && p.kind != PacketKind::Hello) return;  // no peer yet
    lastHeardUs_ = at;
    heardPeer_ = true;
    const bool fresh = measure(p, at);
    switch (p.kind) {
        case PacketKind::Hello:
            if (host) handleHello(p);
            break;
        case PacketKind::Start:
            if (!host) handleStart(p, at);
            break;
        case PacketKind::StartAck:
            // The joiner began half a round trip ahead of now (handleStart).
            if (host && state_ == SessionState::Connecting) begin(at);
            break;
        case PacketKind::Inputs:
            // The joiner's first inputs stand for a StartAck that was lost:
            // its schedule then stood at scheduleUs, half a round trip ago.
            if (host && state_ == SessionState::Connecting) begin(at - (p.scheduleUs + rttUs_ / 2));
            if (state_ == SessionState::Running) handleInputs(p, at, fresh);
            break;
        case PacketKind::Goodbye: handleGoodbye(p); break;
        case PacketKind::GoodbyeAck:
            if (state_ == SessionState::Closing) state_ = SessionState::Ended;
            break;
    }
}

// Notes the peer's newest send time for the echo, and measures the round trip
// from the echo of ours. True when the packet is the newest the peer sent.
// Only such a packet measures: an older one arriving again (duplicated, or
// replayed) carries an echo as old as itself.
bool Session::measure(const Packet& p, int64_t at) {
    const bool fresh = newestPeerSentAt_ == 0 || static_cast<int32_t>(p.sentAt - newestPeerSentAt_) > 0;
    if (fresh) {
        newestPeerSentAt_ = p.sentAt;
        echoOf_ = p.sentAt;
        echoReceivedUs_ = at;
    }
    if (fresh && p.echoOf != 0) {
        const int64_t rtt = static_cast<int32_t>(stamp(at) - p.echoOf - p.echoHeld);
        if (rtt >= 0 && rtt <= MAX_ROUND_TRIP_US) {
            rttUs_ = rttSamples_ == 0 ? rtt : rttUs_ + (rtt - rttUs_) / 8;
            ++rttSamples_;
        }
    }
    return fresh;
}

void Session::handleHello(const Packet& p) {
    if (state_ != SessionState::Waiting && state_ != SessionState::Connecting) return;
    if (!(p.versions == versions_)) {
        refuseVersions(p.versions);
        return;
    }
    if (state_ == SessionState::Waiting) {
        state_ = SessionState::Connecting;
        startedUs_ = now();
    }
    sendVersions(PacketKind::Start);
    lastResendUs_ = now();
}

void Session::handleStart(const Packet& p, int64_t at) {
    const bool starting = state_ == SessionState::Connecting;
    if (starting) {
        if (!(p.versions == versions_)) {
            refuseVersions(p.versions);
            return;
        }
        // Tick 0 falls half a round trip from now, when the StartAck reaches
        // the host: both schedules start at the same moment, and neither
        // side has ticks already due when it begins.
        begin(at + rttUs_ / 2);
    }
    if (state_ != SessionState::Running) return;
    sendBare(PacketKind::StartAck);
    // The first inputs go out at once too: they stand for the StartAck when
    // that is lost, and carry the schedule the host then starts from.
    if (starting) sendInputs();
}

void Session::handleInputs(const Packet& p, int64_t at, bool fresh) {
    // An acknowledgement of inputs or checksums never sent comes from no real
    // peer: taking it would stop the resends of what the peer lacks.
    if (p.inputAck > peerInputAck_ && p.inputAck <= localCount_) peerInputAck_ = p.inputAck;
    for (uint32_t i = 0; i < p.inputCount; ++i) {
        const Tick t = p.firstInput + i;
        if (t < remoteCount_) continue;
        // A gap waits for the inputs before it; inputs far beyond any tick we
        // could reach are refused rather than stored.
        if (t > remoteCount_ || remoteCount_ >= tick_ + INPUT_RING / 2) break;
        remote_[t % INPUT_RING] = p.inputs[i];
        ++remoteCount_;
    }

    if (p.checksumAck > peerSumAck_ && p.checksumAck <= confirmed_) peerSumAck_ = p.checksumAck;
    for (uint32_t i = 0; i < p.checksumCount; ++i) {
        const Tick t = p.firstChecksum + i;
        if (t < peerSumCount_) continue;
        if (t >= compared_ + CHECKSUM_RING) break;
        if (t > peerSumCount_) peerSumFrom_ = t;  // the sender no longer had the ones between
        peerSums_[t % CHECKSUM_RING] = p.checksums[i];
        peerSumCount_ = t + 1;
    }
    compareChecksums();

    if (fresh) {
        peerScheduleUs_ = p.scheduleUs;
        peerAdvantageUs_ = p.advantageUs;
        peerScheduleAtUs_ = at;
        peerScheduleKnown_ = true;
    }
}

void Session::handleGoodbye(const Packet& p) {
    sendBare(PacketKind::GoodbyeAck);
    if (state_ == SessionState::Ended) return;
    switch (p.reason) {
        case GoodbyeReason::Left: finish(EndReason::PeerLeft); break;
        case GoodbyeReason::Desync: finish(EndReason::Desync, p.tick); break;
        case GoodbyeReason::VersionMismatch:
            if (end_.reason == EndReason::None) end_.peers = p.versions;
            finish(EndReason::VersionMismatch);
            break;
    }
}

// ---- Starting and ending --------------------------------------------------

void Session::begin(int64_t t0) {
    state_ = SessionState::Running;
    t0_ = t0;
    chooseDelay();
    game_.save(states_[0]);
}

void Session::refuseVersions(const Versions& peers) {
    end_.peers = peers;
    close(GoodbyeReason::VersionMismatch, EndReason::VersionMismatch);
}

void Session::finish(EndReason reason, Tick tick) {
    if (end_.reason == EndReason::None) {
        end_.reason = reason;
        end_.tick = tick;
        end_.silentUs = now() - lastHeardUs_;
    }
    end_.ours = versions_;
    state_ = SessionState::Ended;
}

void Session::close(GoodbyeReason reason, EndReason why, Tick tick) {
    if (end_.reason == EndReason::None) {
        end_.reason = why;
        end_.tick = tick;
    }
    end_.ours = versions_;
    goodbye_ = reason;
    state_ = SessionState::Closing;
    closingSinceUs_ = lastResendUs_ = now();
    sendGoodbye();
}

void Session::leave() {
    if (state_ == SessionState::Closing || state_ == SessionState::Ended) return;
    if (state_ == SessionState::Waiting) {
        finish(EndReason::LocalLeft);
        return;
    }
    close(GoodbyeReason::Left, EndReason::LocalLeft);
}

// ---- Ticks --------------------------------------------------------------------

bool Session::tickDue() {
    if (state_ != SessionState::Running) return false;
    if (now() < deadlineUs(tick_)) return false;
    // Never predict further than the cap, and never let the input ring
    // overwrite an input the peer has not acknowledged.
    const bool capped = tick_ >= remoteCount_ + MAX_PREDICTION;
    const bool ringFull = localCount_ + 1 > peerInputAck_ + (INPUT_RING - MAX_PREDICTION);
    if (capped || ringFull) {
        if (!stalled_) ++stats_.stalls;
        stalled_ = true;
        return false;
    }
    return true;
}

void Session::tick(NetInput local) {
    if (!tickDue()) return;
    const int64_t at = now();
    if (stalled_) {
        // The schedule moves by the time spent waiting, so that the ticks
        // missed are not rushed through afterwards.
        const int64_t late = at - deadlineUs(tick_);
        if (late > 0) {
            t0_ += late;
            stats_.waitedUs += late;
        }
        stalled_ = false;
    }
    chooseDelay();
    // A delay that rose leaves a tick without a fresh input: it repeats the last.
    while (localCount_ < tick_ + static_cast<Tick>(delay_)) {
        local_[localCount_ % INPUT_RING] = lastLocal_;
        ++localCount_;
    }
    local_[localCount_ % INPUT_RING] = local;
    lastLocal_ = local;
    ++localCount_;

    rollBackIfMispredicted();
    advanceOne(tick_);
    ++tick_;
    verified_ = std::min(remoteCount_, tick_);
    confirmNewTicks();
    if (state_ != SessionState::Running) return;
    keepTime(at);
    sendInputs();
}

NetInput Session::remoteInputFor(Tick t) const {
    if (t < remoteCount_) return remote_[t % INPUT_RING];
    return remoteCount_ == 0 ? NetInput{0} : remote_[(remoteCount_ - 1) % INPUT_RING];
}

NetInputs Session::inputsFor(Tick t) const {
    const NetInput ours = local_[t % INPUT_RING], theirs = remoteInputFor(t);
    return config_.role == Role::Host ? NetInputs{ours, theirs} : NetInputs{theirs, ours};
}

void Session::advanceOne(Tick t) {
    used_[t % INPUT_RING] = remoteInputFor(t);
    game_.advance(t, inputsFor(t));
    game_.save(states_[(t + 1) % STATE_RING]);
}

// The first tick advanced with a prediction that the peer's real input now
// contradicts: back to the state before it, and forward again to the newest.
void Session::rollBackIfMispredicted() {
    Tick from = tick_;
    for (Tick t = verified_; t < tick_; ++t)
        if (used_[t % INPUT_RING] != remoteInputFor(t)) {
            from = t;
            break;
        }
    if (from == tick_) return;
    game_.load(states_[from % STATE_RING]);
    const int depth = static_cast<int>(tick_ - from);
    ++stats_.rollbacks;
    stats_.deepestRollback = std::max(stats_.deepestRollback, depth);
    stats_.ticksResimulated += static_cast<uint64_t>(depth);
    for (Tick t = from; t < tick_; ++t) advanceOne(t);
}

void Session::confirmNewTicks() {
    for (Tick t = confirmed_; t < verified_; ++t) {
        const std::vector<uint8_t>& state = states_[(t + 1) % STATE_RING];
        ourSums_[t % CHECKSUM_RING] = checksumOf(state);
        if (game_.confirmed) game_.confirmed(t, inputsFor(t), state);
    }
    confirmed_ = std::max(confirmed_, verified_);
    compareChecksums();
}

void Session::compareChecksums() {
    const Tick upTo = std::min(confirmed_, peerSumCount_);
    for (Tick t = std::max(compared_, peerSumFrom_); t < upTo; ++t) {
        if (confirmed_ - t > CHECKSUM_RING) continue;  // ours is no longer kept
        if (ourSums_[t % CHECKSUM_RING] != peerSums_[t % CHECKSUM_RING]) {
            compared_ = t + 1;
            close(GoodbyeReason::Desync, EndReason::Desync, t);
            return;
        }
    }
    compared_ = std::max(compared_, upTo);
}

uint32_t Session::checksumOf(const std::vector<uint8_t>& state) const {
    return game_.checksum ? game_.checksum(state) : hashBytes(state);
}

// How far our schedule runs ahead of the peer's, as we see it now.
int64_t Session::advantageUs(int64_t at) const {
    if (!peerScheduleKnown_) return 0;
    // Schedules travel as their low 32 bits (71 minutes); the difference of
    // two is exact while they lie within half of that of each other.
    const int64_t peerNow = peerScheduleUs_ + rttUs_ / 2 + (at - peerScheduleAtUs_);
    return static_cast<int32_t>(static_cast<uint32_t>((at - t0_) - peerNow));
}

// The side ahead waits: half the difference of the two sides' views (which
// cancels an uneven split of the round trip), a quarter of it per tick and
// at most a tenth of a tick, so that the schedules meet without jumps.
void Session::keepTime(int64_t at) {
    if (!peerScheduleKnown_) return;
    const int64_t ahead = (advantageUs(at) - peerAdvantageUs_) / 2;
    if (ahead <= 1000) return;
    const int64_t wait = std::min(ahead / 4, config_.tickUs / 10);
    t0_ += wait;
    stats_.waitedUs += wait;
}

void Session::chooseDelay() {
    if (config_.fixedDelay >= 0 || delay_ >= 2 || rttSamples_ == 0) return;
    if (rttUs_ / 2 > LONG_ONE_WAY_US) delay_ = 2;
}

// ---- Sending ----------------------------------------------------------------

Packet Session::header(PacketKind kind) const {
    Packet p;
    const int64_t at = now();
    p.kind = kind;
    p.sentAt = stamp(at);
    p.echoOf = echoOf_;
    p.echoHeld = echoOf_ == 0 ? 0 : static_cast<uint32_t>(std::clamp<int64_t>(at - echoReceivedUs_, 0, UINT32_MAX));
    return p;
}

void Session::send(const Packet& p) {
    uint8_t buffer[MAX_PACKET_BYTES];
    const size_t size = writePacket(p, buffer, sizeof buffer);
    if (size == 0) return;
    transport_.send(buffer, size);
    ++stats_.packetsSent;
    stats_.bytesSent += size;
    lastSentUs_ = now();
}

void Session::sendVersions(PacketKind kind) {
    Packet p = header(kind);
    p.versions = versions_;
    send(p);
}

void Session::sendBare(PacketKind kind) { send(header(kind)); }

void Session::sendGoodbye() {
    Packet p = header(PacketKind::Goodbye);
    p.reason = goodbye_;
    p.tick = end_.tick;
    p.versions = versions_;
    send(p);
}

void Session::sendInputs() {
    Packet p = header(PacketKind::Inputs);
    p.inputAck = remoteCount_;
    const bool fullInputs = inputPackets_ % FULL_INPUTS_EVERY == 0;
    p.firstInput = fullInputs ? peerInputAck_
                              : std::max(peerInputAck_, localCount_ > NEWEST_INPUTS ? localCount_ - NEWEST_INPUTS : 0);
    p.inputCount = static_cast<uint8_t>(std::min<Tick>(localCount_ - p.firstInput, MAX_INPUTS_PER_PACKET));
    for (uint32_t i = 0; i < p.inputCount; ++i) p.inputs[i] = local_[(p.firstInput + i) % INPUT_RING];

    p.checksumAck = peerSumCount_;
    const Tick oldestKept = confirmed_ > CHECKSUM_RING ? confirmed_ - CHECKSUM_RING : 0;
    p.firstChecksum = std::max(peerSumAck_, oldestKept);
    const bool withSums = inputPackets_++ % CHECKSUMS_EVERY == 0;
    p.checksumCount = withSums ? static_cast<uint8_t>(std::min<Tick>(confirmed_ - p.firstChecksum,
                                                                     MAX_CHECKSUMS_PER_PACKET))
                               : 0;
    for (uint32_t i = 0; i < p.checksumCount; ++i)
        p.checksums[i] = ourSums_[(p.firstChecksum + i) % CHECKSUM_RING];

    const int64_t at = now();
    p.scheduleUs = static_cast<int32_t>(static_cast<uint32_t>(at - t0_));
    p.advantageUs = clampToI32(advantageUs(at));
    send(p);
}

int64_t Session::waitUs() {
    if (state_ == SessionState::Ended) return 0;
    // Waiting for a datagram (the handshake, a stall, the goodbye): one
    // that arrives wakes the caller sooner.
    if (state_ != SessionState::Running || stalled_) return config_.tickUs;
    const int64_t due = deadlineUs(tick_) - now();
    return std::clamp<int64_t>(due, 0, config_.tickUs);
}
