#include "net/session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "net/hmac_sha256.h"

namespace {

constexpr int64_t RESEND_US = 100'000;
constexpr int64_t CLOSING_US = 1'000'000;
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
// A joiner that hears nothing from the host gives its connection up and
// tries a fresh one this often (the old one may be dead: it may have moved);
// not while the host answers on the fresh one (a proof under way).
constexpr int64_t SEEK_EVERY_US = 1'000'000;
// The role byte a proof starts with: the prover's.
constexpr uint8_t HOST_PROVES = 0, JOINER_PROVES = 1;

[[noreturn]] void configFault(const char* what) {
    std::fprintf(stderr, "Session: %s\n", what);
    std::abort();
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
        case EndReason::HostBusy: return "hostBusy";
        case EndReason::NoProgress: return "noProgress";
    }
    return "none";
}

const char* resumeProblem(const SessionResume& kept) {
    // Both hold the ticks up to the shorter; past them this side sends at
    // most MAX_PREDICTION + MAX_INPUT_DELAY ahead of the peer's inputs, and
    // the ring takes the peer's up to INPUT_HORIZON ahead.
    const size_t both = std::min(kept.local.size(), kept.remote.size());
    if (kept.local.size() - both > static_cast<size_t>(MAX_PREDICTION + MAX_INPUT_DELAY) + 1) return "localTooFarAhead";
    if (kept.remote.size() - both > SyncLayer::INPUT_HORIZON) return "remoteTooFarAhead";
    return nullptr;
}

Session::Session(const SessionConfig& config, GameCallbacks game, Transport& transport)
    : config_(config),
      sync_(std::move(game), config.role == Role::Host ? 0 : 1),
      time_(config.tickUs, config.fixedDelay),
      transport_(transport) {
    if (config_.tickUs <= 0) {
        std::fprintf(stderr, "Session: SessionConfig::tickUs is %lld; the game must set its tick length\n",
                     static_cast<long long>(config_.tickUs));
        std::abort();
    }
    if (config_.dropLimitUs <= 0) configFault("SessionConfig::dropLimitUs is not set; the game must set it");
    if (config_.resume) {
        if (const char* problem = resumeProblem(*config_.resume)) {
            std::fprintf(stderr, "Session: SessionConfig::resume cannot be rebuilt: %s\n", problem);
            std::abort();
        }
        secret_ = config_.resume->secret;
        secretKnown_ = true;
    } else if (config_.role == Role::Join) {
        if (!config_.random || !config_.random(secret_.data(), secret_.size()))
            configFault("the system gave no random bytes for the match's secret");
        secretKnown_ = true;
    }
    versions_ = Versions{PROTOCOL_VERSION, config_.gameVersion};
    state_ = config_.role == Role::Host ? SessionState::Waiting : SessionState::Connecting;
    startedUs_ = lastHeardUs_ = now();
    if (config_.resume) {
        state_ = SessionState::Reconnecting;
        rebuildDue_ = rebuilt_ = true;
        lastSeekUs_ = startedUs_ - SEEK_EVERY_US;
        transport_.openSeat(true);
    } else if (config_.role == Role::Join) {
        sendVersions(PacketKind::Hello);
        lastResendUs_ = startedUs_;
    }
}

// ---- Receiving --------------------------------------------------------------

void Session::poll() {
    if (state_ == SessionState::Ended) return;
    if (rebuildDue_) rebuild();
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
        const PeerId who = transport_.sender();
        if (who == THE_PEER)
            handle(p, now());
        else
            handleNewcomer(who, p, now());
    }

    const int64_t at = now();
    switch (state_) {
        case SessionState::Waiting:
        case SessionState::Ended: break;
        case SessionState::Connecting:
            if (config_.role == Role::Join && transport_.refusal() == TransportRefusal::PeerBusy) {
                finish(EndReason::HostBusy);
            } else if (at - lastHeardUs_ > config_.silenceUs) {
                finish(config_.role == Role::Join && !heardPeer_ ? EndReason::NoAnswer : EndReason::PeerSilent);
            } else if (at - lastResendUs_ >= RESEND_US) {
                sendVersions(config_.role == Role::Join ? PacketKind::Hello : PacketKind::Start);
                lastResendUs_ = at;
            }
            break;
        case SessionState::Running: pollRunning(at); break;
        case SessionState::Reconnecting: pollReconnecting(at); break;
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

void Session::pollRunning(int64_t at) {
    if (sync_.confirmed() != confirmedSeen_) {
        confirmedSeen_ = sync_.confirmed();
        lastProgressUs_ = at;
    }
    if (at - lastHeardUs_ > PEER_GONE_US)
        goneAt(at);
    else if (at - lastProgressUs_ > config_.dropLimitUs)
        finish(EndReason::NoProgress);
    else if (at - lastSentUs_ >= config_.tickUs * 3 / 2)
        sendInputs();  // no tick for a while: the peer may lack our inputs
}

void Session::goneAt(int64_t at) {
    state_ = SessionState::Reconnecting;
    lastSeekUs_ = at - SEEK_EVERY_US;  // the joiner seeks at once
    transport_.openSeat(true);
}

// The kept ticks stepped again, as they were confirmed; the inputs past them
// wait in the rings as if just sent or received.
void Session::rebuild() {
    rebuildDue_ = false;
    const SessionResume& kept = *config_.resume;
    const Tick local = static_cast<Tick>(kept.local.size()), remote = static_cast<Tick>(kept.remote.size());
    const Tick both = std::min(local, remote);
    sync_.begin();
    for (Tick t = 0; t < both && sync_.fault() == SyncFault::None; ++t) {
        sync_.addRemoteInputs(t, &kept.remote[t], 1);
        sync_.addLocalInput(kept.local[t], 0);
        sync_.advance();
    }
    for (Tick t = both; t < local; ++t) sync_.addLocalInput(kept.local[t], 0);
    if (remote > both) sync_.addRemoteInputs(both, kept.remote.data() + both, remote - both);
    confirmedSeen_ = sync_.confirmed();
    // Those of the ticks kept that it still holds are compared again.
    sync_.checksumsComparedTo(both > SyncLayer::CHECKSUM_RING ? both - SyncLayer::CHECKSUM_RING : 0);
    lastProgressUs_ = lastHeardUs_ = now();
}

// The peer is gone: the host keeps telling the old channel its inputs (a
// joiner still on it comes back by them), the joiner asks to be let back in,
// on a fresh connection every SEEK_EVERY_US.
void Session::pollReconnecting(int64_t at) {
    if (at - lastHeardUs_ > config_.dropLimitUs) {
        finish(EndReason::PeerSilent);
        return;
    }
    for (size_t i = newcomers_.size(); i-- > 0;)
        if (at - newcomers_[i].sinceUs > PROOF_WAIT_US) refuseNewcomer(i, NewcomerRefusal::NoProof);
    if (config_.role == Role::Join && at - lastSeekUs_ >= SEEK_EVERY_US && at - lastHeardUs_ >= SEEK_EVERY_US) {
        transport_.seekPeer();
        lastSeekUs_ = at;
    }
    if (at - lastResendUs_ >= RESEND_US) {
        if (returner())
            sendBare(PacketKind::Rejoin);
        else
            sendInputs();
        lastResendUs_ = at;
    }
}

// The peer is back: tick `sync_.tick()` is due at nextDueUs, and nothing of
// the old schedule is owed.
void Session::resume(int64_t nextDueUs) {
    state_ = SessionState::Running;
    time_.restart(nextDueUs, sync_.tick());
    lastProgressUs_ = now();
    ++stats_.resumes;
    transport_.openSeat(false);
    for (size_t i = newcomers_.size(); i-- > 0;) refuseNewcomer(i, NewcomerRefusal::SeatTaken);
    sendInputs();
}

void Session::handle(const Packet& p, int64_t at) {
    const bool host = config_.role == Role::Host;
    if (state_ == SessionState::Waiting && p.kind != PacketKind::Hello) return;  // no peer yet
    lastHeardUs_ = at;
    heardPeer_ = true;
    const bool fresh = time_.measure(p, at);
    if (state_ == SessionState::Reconnecting) {
        // Heard again on the same channel: the same player. A joiner's
        // Rejoin is answered with inputs half a round trip before the host's
        // next tick; the host's inputs reach a joiner as that tick falls due.
        if (host && (p.kind == PacketKind::Rejoin || p.kind == PacketKind::Inputs))
            resume(at + time_.roundTripUs() / 2);
        else if (!host && p.kind == PacketKind::Inputs)
            resume(at);
    }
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
            if (host && state_ == SessionState::Connecting) begin(at - (p.scheduleUs + time_.roundTripUs() / 2));
            if (state_ == SessionState::Running) handleInputs(p, at, fresh);
            break;
        case PacketKind::Goodbye: handleGoodbye(p); break;
        case PacketKind::GoodbyeAck:
            if (state_ == SessionState::Closing) state_ = SessionState::Ended;
            break;
        case PacketKind::Rejoin:
            if (host && state_ == SessionState::Running) sendInputs();
            break;
        case PacketKind::Challenge:
            if (returner()) handleChallenge(p);
            break;
        case PacketKind::Proof: break;  // asked of newcomers only
    }
}

Proof Session::proofFor(uint8_t proverRole, const std::array<uint8_t, NONCE_BYTES>& nonce) const {
    uint8_t message[1 + NONCE_BYTES];
    message[0] = proverRole;
    std::copy(nonce.begin(), nonce.end(), message + 1);
    return hmacSha256(secret_.data(), secret_.size(), message, sizeof message);
}

// The other side asks this one, back on a new connection, to prove itself.
void Session::handleChallenge(const Packet& p) {
    if (!secretKnown_ || (state_ != SessionState::Running && state_ != SessionState::Reconnecting)) return;
    Packet answer = header(PacketKind::Proof);
    answer.nonce = p.nonce;
    answer.proof = proofFor(config_.role == Role::Host ? HOST_PROVES : JOINER_PROVES, p.nonce);
    answer.inputAck = sync_.remoteCount();
    send(answer);
}

// A newcomer's datagram (while the seat is open): a Rejoin is given a
// challenge, a Proof is checked against the other role's byte; nothing else
// of his is taken.
void Session::handleNewcomer(PeerId who, const Packet& p, int64_t at) {
    auto found = std::find_if(newcomers_.begin(), newcomers_.end(), [who](const Newcomer& n) { return n.who == who; });
    if (state_ != SessionState::Reconnecting) {
        transport_.refuseNewcomer(who, NewcomerRefusal::SeatTaken);
        if (found != newcomers_.end()) newcomers_.erase(found);
        ++stats_.newcomersRefused;
        stats_.lastNewcomerRefusal = NewcomerRefusal::SeatTaken;
        return;
    }
    if (found == newcomers_.end()) {
        if (newcomers_.size() >= MAX_NEWCOMERS) {
            transport_.refuseNewcomer(who, NewcomerRefusal::NoProof);
            ++stats_.newcomersRefused;
            stats_.lastNewcomerRefusal = NewcomerRefusal::NoProof;
            return;
        }
        newcomers_.push_back(Newcomer{who, at, false, {}});
        found = newcomers_.end() - 1;
    }
    const size_t index = static_cast<size_t>(found - newcomers_.begin());
    if (p.kind == PacketKind::Rejoin) {
        if (!found->challenged) {
            if (!config_.random || !config_.random(found->nonce.data(), found->nonce.size())) {
                refuseNewcomer(index, NewcomerRefusal::NoProof);
                return;
            }
            found->challenged = true;
        }
        Packet challenge = header(PacketKind::Challenge);
        challenge.nonce = found->nonce;
        sendTo(who, challenge);
    } else if (p.kind == PacketKind::Proof) {
        if (!found->challenged || !equalInConstantTime(p.nonce.data(), found->nonce.data(), NONCE_BYTES)) {
            refuseNewcomer(index, NewcomerRefusal::StaleProof);
            return;
        }
        const Proof expected = proofFor(config_.role == Role::Host ? JOINER_PROVES : HOST_PROVES, found->nonce);
        if (!secretKnown_ || !equalInConstantTime(p.proof.data(), expected.data(), PROOF_BYTES)) {
            refuseNewcomer(index, NewcomerRefusal::WrongProof);
            return;
        }
        // He is the peer: what he holds of our inputs is sent again from there.
        newcomers_.erase(found);
        transport_.takeNewcomer(who);
        if (p.inputAck <= sync_.localCount()) peerInputAck_ = p.inputAck;
        lastHeardUs_ = at;
        time_.measure(p, at);
        resume(at + time_.roundTripUs() / 2);
    }
}

void Session::refuseNewcomer(size_t index, NewcomerRefusal why) {
    transport_.refuseNewcomer(newcomers_[index].who, why);
    newcomers_.erase(newcomers_.begin() + static_cast<std::ptrdiff_t>(index));
    ++stats_.newcomersRefused;
    stats_.lastNewcomerRefusal = why;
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
        begin(at + time_.roundTripUs() / 2);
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
    if (p.inputAck > peerInputAck_ && p.inputAck <= sync_.localCount()) peerInputAck_ = p.inputAck;
    sync_.addRemoteInputs(p.firstInput, p.inputs.data(), p.inputCount);

    if (p.checksumAck > peerSumAck_ && p.checksumAck <= sync_.confirmed()) peerSumAck_ = p.checksumAck;
    sync_.addPeerChecksums(p.firstChecksum, p.checksums.data(), p.checksumCount);
    compareChecksums();

    if (fresh) time_.notePeerSchedule(p, at);

    if (config_.role == Role::Host && p.carriesSecret && !secretKnown_) {
        secret_ = p.secret;
        secretKnown_ = true;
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
    lastProgressUs_ = now();
    time_.begin(t0);
    sync_.begin();
}

// A rollback that cannot go on (this side's game no longer follows), or the
// first confirmed tick whose checksums differ, ends the match as a desync.
void Session::compareChecksums() {
    if (sync_.fault() != SyncFault::None)
        close(GoodbyeReason::Desync, EndReason::Desync, sync_.faultTick());
    else if (const std::optional<Tick> t = sync_.compareChecksums())
        close(GoodbyeReason::Desync, EndReason::Desync, *t);
}

void Session::refuseVersions(const Versions& peers) {
    end_.peers = peers;
    close(GoodbyeReason::VersionMismatch, EndReason::VersionMismatch);
}

void Session::finish(EndReason reason, Tick tick) {
    if (end_.reason == EndReason::None) {
        end_.reason = reason;
        end_.tick = tick;
        end_.silentUs = now() - (reason == EndReason::NoProgress ? lastProgressUs_ : lastHeardUs_);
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
    if (state_ == SessionState::Reconnecting) transport_.openSeat(false);
    if (state_ == SessionState::Connecting) {
        // Nothing of the match to agree on yet: one goodbye for a peer that
        // may be there, and no wait for its answer.
        goodbye_ = GoodbyeReason::Left;
        sendGoodbye();
        finish(EndReason::LocalLeft);
        return;
    }
    close(GoodbyeReason::Left, EndReason::LocalLeft);
}

void Session::leaveAtOnce() {
    if (state_ == SessionState::Ended) return;
    if (state_ != SessionState::Waiting) {
        // From Closing too: whatever goodbye it was resending, the peer
        // hears now that this side is gone.
        for (int i = 0; i < 2; ++i) sendGoodbye();
    }
    finish(EndReason::LocalLeft);
}

// ---- Ticks --------------------------------------------------------------------

bool Session::tickDue() {
    if (state_ != SessionState::Running) return false;
    if (now() < deadlineUs(sync_.tick())) return false;
    if (!sync_.mayAdvance(peerInputAck_)) {
        time_.stall();
        return false;
    }
    return true;
}

void Session::tick(NetInput local) {
    if (!tickDue()) return;
    const int64_t at = now();
    time_.resume(at, sync_.tick());
    time_.chooseDelay();
    sync_.addLocalInput(local, time_.delay());
    sync_.advance();
    compareChecksums();
    if (state_ != SessionState::Running) return;
    time_.keepTime(at);
    sendInputs();
}

// ---- Sending ----------------------------------------------------------------

Packet Session::header(PacketKind kind) const {
    Packet p;
    p.kind = kind;
    time_.stampHeader(p, now());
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

void Session::sendTo(PeerId who, const Packet& p) {
    uint8_t buffer[MAX_PACKET_BYTES];
    const size_t size = writePacket(p, buffer, sizeof buffer);
    if (size == 0) return;
    transport_.sendTo(who, buffer, size);
    ++stats_.packetsSent;
    stats_.bytesSent += size;
}

void Session::sendGoodbye() {
    Packet p = header(PacketKind::Goodbye);
    p.reason = goodbye_;
    p.tick = end_.tick;
    p.versions = versions_;
    send(p);
}

void Session::sendInputs() {
    Packet p = header(PacketKind::Inputs);
    p.inputAck = sync_.remoteCount();
    const bool fullInputs = inputPackets_ % FULL_INPUTS_EVERY == 0;
    const Tick localCount = sync_.localCount();
    p.firstInput = fullInputs ? peerInputAck_
                              : std::max(peerInputAck_, localCount > NEWEST_INPUTS ? localCount - NEWEST_INPUTS : 0);
    p.inputCount = static_cast<uint8_t>(std::min<Tick>(localCount - p.firstInput, MAX_INPUTS_PER_PACKET));
    for (uint32_t i = 0; i < p.inputCount; ++i) p.inputs[i] = sync_.localInput(p.firstInput + i);

    p.checksumAck = sync_.peerChecksumCount();
    p.firstChecksum = std::max(peerSumAck_, sync_.oldestChecksumKept());
    const bool withSums = inputPackets_++ % CHECKSUMS_EVERY == 0;
    p.checksumCount = withSums ? static_cast<uint8_t>(std::min<Tick>(sync_.confirmed() - p.firstChecksum,
                                                                     MAX_CHECKSUMS_PER_PACKET))
                               : 0;
    for (uint32_t i = 0; i < p.checksumCount; ++i) p.checksums[i] = sync_.checksum(p.firstChecksum + i);

    time_.writeSchedule(p, now());
    // Every Inputs packet carries the secret until the host acknowledges an
    // input: that input came in a packet that carried it.
    if (config_.role == Role::Join && peerInputAck_ == 0) {
        p.carriesSecret = true;
        p.secret = secret_;
    }
    send(p);
}

int64_t Session::waitUs() {
    if (state_ == SessionState::Ended) return 0;
    // Waiting for a datagram (the handshake, a stall, the goodbye): one
    // that arrives wakes the caller sooner.
    if (state_ != SessionState::Running || time_.stalled()) return config_.tickUs;
    const int64_t due = deadlineUs(sync_.tick()) - now();
    return std::clamp<int64_t>(due, 0, config_.tickUs);
}

int64_t Session::endsInUs() const {
    const int64_t at = now();
    if (state_ == SessionState::Reconnecting) return std::max<int64_t>(0, lastHeardUs_ + config_.dropLimitUs - at);
    if (state_ == SessionState::Running && at - lastProgressUs_ > PEER_GONE_US)
        return std::max<int64_t>(0, lastProgressUs_ + config_.dropLimitUs - at);
    return 0;
}

bool Session::keptSecret(std::array<uint8_t, SECRET_BYTES>* out) const {
    if (!secretKnown_) return false;
    *out = secret_;
    return true;
}

SessionStats Session::stats() const {
    SessionStats stats = stats_;
    const SyncStats& rollback = sync_.stats();
    stats.rollbacks = rollback.rollbacks;
    stats.deepestRollback = rollback.deepestRollback;
    stats.ticksResimulated = rollback.ticksResimulated;
    stats.stalls = time_.stats().stalls;
    stats.waitedUs = time_.stats().waitedUs;
    return stats;
}
