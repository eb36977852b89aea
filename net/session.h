// Session: one online match between two players, kept the same on both
// machines by rollback. It knows no game and no sockets: the game lends it
// save, load and advance, and a Transport carries its datagrams.
//
// Ticks are numbered from 0. Each tick has one NetInput per player (player 0
// hosts, player 1 joins): the game packs a tick's controls into it. Ticks run
// on deadlines t0 + n x tickUs of the session's clock; t0 is the moment the
// joiner's answer to the start reaches the host, so that the two schedules
// begin together with no tick already due on either side. A player's input read
// at tick n is the input of tick n + delay; until the peer's input for a tick
// has arrived it is predicted to repeat the peer's last known input, and when
// the real one differs the session loads the saved state before that tick and
// advances again to the newest, without anything being shown in between.
// Prediction reaches at most MAX_PREDICTION ticks past the peer's last known
// input; there the session waits for the peer.
//
// A tick is confirmed once both players' inputs are known for it and every
// tick before it; confirmed ticks never change again. Their checksums travel
// in the packets and are compared on both sides: a difference ends the match
// as a desync, naming the first tick that differs.
//
// The game's loop, once a session is made:
//
//   while (session.state() != SessionState::Ended) {
//       session.poll();                       // packets, handshake, timeouts
//       if (session.tickDue()) {
//           session.tick(readLocalInput());   // may roll back; advances the newest tick
//           show the game's state             // the newest tick, once
//       }
//       sleep for session.waitUs(), waking early when a datagram comes
//   }
//
// ESC: session.leave(), then keep polling until Ended.
//
// A drop. When nothing has come from the peer for PEER_GONE_US (about a
// second) during the match, the session is Reconnecting: no tick is due, the
// game keeps its last picture (endsInUs() says how long it still waits), and
// after dropLimitUs of silence the match ends (PeerSilent). A match that
// stops advancing while packets still come (no tick confirmed for
// dropLimitUs) ends too (NoProgress). When the peer is heard again the match
// goes on from where it stood, the first unconfirmed tick: nothing was
// confirmed meanwhile, and the schedule starts afresh, the next tick due
// when the two sides find each other (the host half a round trip after it
// hears the joiner, as at the start), with no ticks owed.
//
// Coming back. A peer heard again on the same channel (the transport's
// THE_PEER: the same ENet connection, the same data channel) is the same
// player: the match goes on. A player who comes back on a new connection
// (the joiner's transport gives the old one up: seekPeer, once a second
// while the host is silent; it may come from a new address) is a newcomer to
// the other side's transport, whose datagrams reach the session only while
// its seat is open (openSeat: while Reconnecting). He must prove that he
// knows the match's secret:
//
//   returner -> Rejoin                       (every RESEND_US until answered)
//   other    -> Challenge(nonce)             (a fresh NONCE_BYTES from the OS, one per newcomer)
//   returner -> Proof(nonce, mac, inputAck)  mac = HMAC-SHA256(secret, role byte, nonce);
//                                            the role byte is the prover's: 0 host, 1 joiner
//   other    -> Inputs ...                   (takeNewcomer: he is the peer now; the match goes on)
//
// A proof made with another secret (WrongProof), for a nonce not given to
// that newcomer or already answered (StaleProof: an old proof replayed), or
// none within PROOF_WAIT_US of its first datagram (NoProof) turns the
// newcomer away by name (Transport::refuseNewcomer, NewcomerRefusal);
// newcomers left when one proved himself go as SeatTaken. The secret is
// SECRET_BYTES from the OS (config.random), made by the joiner and carried
// in its Inputs packets until the host acknowledges one of its inputs; it is
// never printed, logged or shown. Over a channel without encryption (ENet) it
// keeps strangers out, not an eavesdropper on the path.
//
// The same exchange serves a side that lost its process and rebuilt itself
// (a reloaded page): it knows its role, the secret and the confirmed inputs,
// steps the game through those ticks, and comes back on a new connection as
// a returner; the other side lowers what it believes the returner holds of
// its inputs to the Proof's inputAck and sends them again. (The rebuild
// itself: SessionConfig::resume, below.)
//
// A rebuilt side (SessionConfig::resume) begins Reconnecting, as the
// returner whatever its role: at its first poll it steps the game through
// the kept ticks (advance and confirmed are called for each, in order; the
// game shows nothing meanwhile), then it says Rejoin and answers Challenge
// with its own role byte. The side that stayed takes a newcomer on its open
// seat whatever its role: a host checks the joiner's role byte, a joiner the
// host's. Both sides rebuilt at once find no one to challenge them: that
// match ends when its drop limit runs out.
//
// The session itself is the handshake, the state machine and the packets;
// it hands the rollback (rings, advance, confirmation, checksums) to its
// SyncLayer (net/sync_layer.h) and time keeping (round trips, the schedule,
// the input delay) to its TimeSync (net/time_sync.h).
#pragma once

#include <cstdint>
#include <string>

#include <array>
#include <optional>
#include <vector>

#include "net/random_bytes.h"
#include "net/sync_layer.h"
#include "net/time_sync.h"
#include "net/transport.h"
#include "net/wire.h"

enum class Role : uint8_t { Host, Join };

using Proof = std::array<uint8_t, PROOF_BYTES>;

// What a side that lost its process kept of its match, to rebuild itself
// from (a reloaded page keeps it in its tab's store). `local` holds this
// side's inputs as it sent them, ticks 0..local.size()-1 (an input is kept
// before it is sent, so none the peer holds is missing); `remote` the
// peer's as received, without a gap. The ticks both hold are stepped again;
// the rest wait as if just sent or received.
struct SessionResume {
    std::array<uint8_t, SECRET_BYTES> secret{};  // never printed, logged or shown
    std::vector<NetInput> local, remote;
};

// Why a kept match cannot be rebuilt, as a name ("localTooFarAhead": more of
// this side's inputs past the ticks both hold than any side sends ahead;
// "remoteTooFarAhead" the same of the peer's); null when it can.
const char* resumeProblem(const SessionResume& kept);

struct SessionConfig {
    Role role = Role::Host;
    std::string gameVersion;  // 1 to MAX_VERSION_TEXT printable characters; both sides must agree
    int fixedDelay = -1;      // 0..MAX_INPUT_DELAY fixes the input delay; -1: automatic
    Clock clock = steadyClockUs;
    int64_t tickUs = 0;             // the length of a tick, the game's; a session refuses 0
    int64_t silenceUs = 5'000'000;  // before the match: a peer silent this long is gone
    // During the match: a peer silent this long, or a match that confirmed no
    // tick for this long, ends it. The game's; a session refuses 0.
    int64_t dropLimitUs = 0;
    RandomBytes random = systemRandomBytes;  // the secret and the challenges
    // Set: this side rebuilds itself from what it kept and comes back as a
    // returner (see above); a resume with a resumeProblem is a caller's
    // fault (the program stops with a message on stderr).
    std::optional<SessionResume> resume;
};

// Nothing from the peer this long during the match: it is gone (Reconnecting).
inline constexpr int64_t PEER_GONE_US = 1'000'000;
// A newcomer that has not proved himself this long after his first datagram is turned away.
inline constexpr int64_t PROOF_WAIT_US = 2'000'000;
// At most this many newcomers wait for their proof at once; more are turned away.
inline constexpr size_t MAX_NEWCOMERS = 4;

enum class SessionState : uint8_t {
    Waiting,     // host: no one has said hello yet (waits for ever)
    Connecting,  // hello or start sent, not yet answered
    Running,     // the match is on
    Reconnecting,  // the match is on, but the peer is gone: no ticks until he is back
    Closing,     // the match is over (see end()); telling the peer
    Ended,
};

enum class EndReason : uint8_t {
    None,
    LocalLeft,        // leave() was called
    PeerLeft,         // the other player left
    PeerSilent,       // nothing from the peer for silenceUs during the match
    NoAnswer,         // joiner: the host never answered
    Desync,           // confirmed checksums differ at `tick`
    VersionMismatch,  // the two sides run different versions
    HostBusy,         // joiner: the host plays with someone else (Transport::refusal)
    NoProgress,       // packets come, but no tick was confirmed for dropLimitUs
};

struct SessionEnd {
    EndReason reason = EndReason::None;
    Tick tick = 0;         // Desync: the first tick whose states differ
    Versions ours, peers;  // VersionMismatch
    int64_t silentUs = 0;  // PeerSilent, NoAnswer, NoProgress: how long nothing came, or nothing was confirmed
};

// The end's name for other parts (the page, the tools' programs): the
// enumerator's name in lower camel case ("peerSilent"); "none" for None.
const char* endReasonName(EndReason reason);

struct SessionStats {
    uint64_t packetsSent = 0, bytesSent = 0;
    uint64_t packetsReceived = 0, bytesReceived = 0;
    uint64_t packetsRefused = 0;
    PacketRefusal lastRefusal = PacketRefusal::Accepted;
    uint64_t rollbacks = 0;
    int deepestRollback = 0;    // ticks re-advanced in one rollback
    uint64_t ticksResimulated = 0;
    uint64_t stalls = 0;        // times a due tick waited at the prediction cap
    int64_t waitedUs = 0;       // time given up to let the peer catch up
    uint64_t resumes = 0;       // times the match went on after the peer was gone
    uint64_t newcomersRefused = 0;
    NewcomerRefusal lastNewcomerRefusal = NewcomerRefusal::NoProof;  // when newcomersRefused > 0
};

class Session {
public:
    // The session starts at once: a host waits for a hello, a joiner starts
    // saying hello. `transport` must outlive the session. A config without
    // a tick length (tickUs <= 0) is a caller's fault: the program stops
    // with a message on stderr.
    Session(const SessionConfig& config, GameCallbacks game, Transport& transport);

    // Receives and handles every waiting datagram (a bounded number per call),
    // resends what is unanswered and ends the session on a timeout. Call it
    // when a datagram arrives and whenever waitUs() runs out: round trips
    // are measured from when packets are polled.
    void poll();

    // True when the next tick may run now: the match is on, its deadline has
    // come, and it would not predict further than MAX_PREDICTION ticks.
    bool tickDue();

    // Runs the due tick with the local player's input: rolls back and advances
    // again where the peer's inputs turned out different, then advances the
    // newest tick and sends this tick's packet. Does nothing unless tickDue().
    // The game shows its state afterwards: that is the newest tick.
    void tick(NetInput local);

    // Microseconds the caller may sleep before it should poll again: while
    // the match runs, until the next tick is due; otherwise a tick. A
    // datagram that arrives meanwhile is best polled at once
    // (Transport::waitForDatagram).
    int64_t waitUs();

    // The local player leaves: Ended with LocalLeft. During the match it says
    // goodbye (resent until answered, for at most a second, in Closing);
    // before the match has started it sends one goodbye and ends at once.
    void leave();

    // The local player leaves from a process that ends now and cannot wait
    // for an answer (its display went away): one goodbye, sent twice so that
    // one lost datagram does not leave the peer waiting, and Ended with
    // LocalLeft. Nothing is sent once the session has ended.
    void leaveAtOnce();

    // While the match is on and nothing advances (Reconnecting, or no tick
    // confirmed lately): microseconds until it ends for it; 0 otherwise.
    int64_t endsInUs() const;

    SessionState state() const { return state_; }
    const SessionEnd& end() const { return end_; }
    Tick currentTick() const { return sync_.tick(); }         // ticks advanced so far
    Tick confirmedTicks() const { return sync_.confirmed(); } // ticks 0..confirmedTicks()-1 are confirmed
    // Ticks the peer is known to have confirmed (from the checksums it sent).
    Tick peerConfirmedTicks() const { return sync_.peerChecksumCount(); }
    int inputDelay() const { return time_.delay(); }
    int64_t roundTripUs() const { return time_.roundTripUs(); }  // 0 before the first measurement
    // When tick t is due on this side's clock, as the schedule stands now
    // (it moves when this side waits for the peer).
    int64_t deadlineUs(Tick t) const { return time_.deadlineUs(t); }
    SessionStats stats() const;

    // What this side keeps to rebuild itself (SessionResume): its inputs as
    // sent (ticks 0..localInputCount()-1), the peer's as received, and the
    // secret (false while this side does not know it). An input is read
    // while it is among the newest SyncLayer::INPUT_HORIZON of its kind: a
    // keeper reads the new ones after every poll and tick.
    Tick localInputCount() const { return sync_.localCount(); }
    NetInput localInputAt(Tick t) const { return sync_.localInput(t); }
    Tick remoteInputCount() const { return sync_.remoteCount(); }
    NetInput remoteInputAt(Tick t) const { return sync_.remoteInput(t); }
    bool keptSecret(std::array<uint8_t, SECRET_BYTES>* out) const;
    // Why the rollback stopped, when it ended the match (as a desync at
    // end().tick); None otherwise.
    SyncFault syncFault() const { return sync_.fault(); }

private:
    int64_t now() const { return config_.clock(); }
    void handle(const Packet& p, int64_t at);
    void handleHello(const Packet& p);
    void handleStart(const Packet& p, int64_t at);
    void handleInputs(const Packet& p, int64_t at, bool fresh);
    void handleGoodbye(const Packet& p);
    void handleChallenge(const Packet& p);
    void handleNewcomer(PeerId who, const Packet& p, int64_t at);
    void refuseNewcomer(size_t index, NewcomerRefusal why);
    void pollRunning(int64_t at);
    void pollReconnecting(int64_t at);
    void goneAt(int64_t at);
    void resume(int64_t nextDueUs);
    void rebuild();
    bool returner() const { return config_.role == Role::Join || rebuilt_; }
    Proof proofFor(uint8_t proverRole, const std::array<uint8_t, NONCE_BYTES>& nonce) const;
    void begin(int64_t t0);
    void compareChecksums();
    void refuseVersions(const Versions& peers);
    void finish(EndReason reason, Tick tick = 0);
    void close(GoodbyeReason reason, EndReason why, Tick tick = 0);

    Packet header(PacketKind kind) const;
    void send(const Packet& p);
    void sendVersions(PacketKind kind);
    void sendInputs();
    void sendGoodbye();
    void sendBare(PacketKind kind);
    void sendTo(PeerId who, const Packet& p);

    SessionConfig config_;
    SyncLayer sync_;
    TimeSync time_;
    Transport& transport_;
    Versions versions_;

    SessionState state_;
    SessionEnd end_;
    GoodbyeReason goodbye_ = GoodbyeReason::Left;
    int64_t startedUs_;       // when this state began (for resends and the joiner's timeout)
    int64_t lastHeardUs_;
    int64_t lastSentUs_ = 0;
    int64_t lastResendUs_ = 0;
    int64_t closingSinceUs_ = 0;
    bool heardPeer_ = false;
    bool rebuildDue_ = false;  // resume: the kept ticks are stepped at the first poll
    bool rebuilt_ = false;     // this side rebuilt itself: it proves itself when it comes back

    Tick peerInputAck_ = 0;   // our inputs the peer holds
    Tick peerSumAck_ = 0;     // our checksums the peer holds
    uint64_t inputPackets_ = 0;  // Inputs packets sent

    // The match's secret (the joiner makes it; the host holds it once it came).
    std::array<uint8_t, SECRET_BYTES> secret_{};
    bool secretKnown_ = false;
    Tick confirmedSeen_ = 0;         // for the NoProgress limit
    int64_t lastProgressUs_ = 0;
    int64_t lastSeekUs_ = 0;
    // Newcomers waiting for their proof (host, while Reconnecting).
    struct Newcomer {
        PeerId who = THE_PEER;
        int64_t sinceUs = 0;
        bool challenged = false;
        std::array<uint8_t, NONCE_BYTES> nonce{};
    };
    std::vector<Newcomer> newcomers_;

    SessionStats stats_;  // what this side sent and refused; the rollback's and the schedule's come from stats()
};
