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
// The session itself is the handshake, the state machine and the packets;
// it hands the rollback (rings, advance, confirmation, checksums) to its
// SyncLayer (net/sync_layer.h) and time keeping (round trips, the schedule,
// the input delay) to its TimeSync (net/time_sync.h).
#pragma once

#include <cstdint>
#include <string>

#include "net/sync_layer.h"
#include "net/time_sync.h"
#include "net/transport.h"
#include "net/wire.h"

enum class Role : uint8_t { Host, Join };

struct SessionConfig {
    Role role = Role::Host;
    std::string gameVersion;  // 1 to MAX_VERSION_TEXT printable characters; both sides must agree
    int fixedDelay = -1;      // 0..MAX_INPUT_DELAY fixes the input delay; -1: automatic
    Clock clock = steadyClockUs;
    int64_t tickUs = 0;             // the length of a tick, the game's; a session refuses 0
    int64_t silenceUs = 5'000'000;  // a peer silent this long is gone
};

enum class SessionState : uint8_t {
    Waiting,     // host: no one has said hello yet (waits for ever)
    Connecting,  // hello or start sent, not yet answered
    Running,     // the match is on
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
};

struct SessionEnd {
    EndReason reason = EndReason::None;
    Tick tick = 0;         // Desync: the first tick whose states differ
    Versions ours, peers;  // VersionMismatch
    int64_t silentUs = 0;  // PeerSilent, NoAnswer: how long nothing came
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

    Tick peerInputAck_ = 0;   // our inputs the peer holds
    Tick peerSumAck_ = 0;     // our checksums the peer holds
    uint64_t inputPackets_ = 0;  // Inputs packets sent

    SessionStats stats_;  // what this side sent and refused; the rollback's and the schedule's come from stats()
};
