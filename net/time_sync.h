// TimeSync: the session's sense of time. It measures the round trip from the
// echoes the two sides' packets carry, keeps the schedule of tick deadlines
// (moved back when this side waits for the peer, and when it runs ahead of
// the peer's schedule), and chooses the input delay from the round trip and
// its jitter.
//
// It has no clock and sends nothing: every call is given the time it is
// about, and it reads and writes only the timing fields of the packets the
// session receives and sends (the header's times, the Inputs packet's
// schedule and advantage). It knows no game and no inputs.
#pragma once

#include <cstdint>

#include "net/sync_layer.h"
#include "net/wire.h"

// The automatic input delay: the fewest ticks, at most MAX_AUTO_DELAY, for
// which the peer's inputs come within one tick of when they are needed: the
// one-way time (half the round trip) plus the round trip's jitter at most
// (delay + 1) ticks. Rollbacks then reach one tick back, two now and then,
// and on a LAN (one way well under a tick) the delay is 0: the local tank
// answers the key in the very tick it is read. At 30 ms ticks and no jitter:
// 0 up to 30 ms one way, 1 up to 60 ms, 2 beyond.
inline constexpr int MAX_AUTO_DELAY = 2;
static_assert(MAX_AUTO_DELAY <= MAX_INPUT_DELAY);
int automaticDelay(int64_t roundTripUs, int64_t jitterUs, int64_t tickUs);
// During the match the automatic delay rises (never falls: a tick's input is
// read only once) when the rule has wanted more for this many ticks in a
// row, to the least it wanted in them, so that one late packet does not
// cost every later key a tick.
inline constexpr int RISE_AFTER_TICKS = 16;

struct TimeStats {
    uint64_t stalls = 0;   // times a due tick waited at the prediction cap
    int64_t waitedUs = 0;  // time given up to let the peer catch up
};

class TimeSync {
public:
    // fixedDelay: 0..MAX_INPUT_DELAY fixes the input delay; -1: automatic.
    TimeSync(int64_t tickUs, int fixedDelay);

    // A packet from the peer, received at `at`: notes its send time for our
    // echo, and measures the round trip from its echo of ours. True when it
    // is the newest the peer sent.
    bool measure(const Packet& p, int64_t at);
    // The header's times of a packet we send at `at`.
    void stampHeader(Packet& p, int64_t at) const;
    int64_t roundTripUs() const { return rttUs_; }  // 0 before the first measurement

    // The match begins: tick 0 is due at t0.
    void begin(int64_t t0);
    // When tick t is due, as the schedule stands now.
    int64_t deadlineUs(Tick t) const { return t0_ + static_cast<int64_t>(t) * tickUs_; }
    // A due tick waits for the peer; resume() when it runs at `at`.
    void stall();
    bool stalled() const { return stalled_; }
    void resume(int64_t at, Tick next);

    // The match goes on after the peer was gone: tick `next` is due at `at`,
    // nothing of the old schedule is owed (no ticks rushed through), and the
    // peer's schedule is learnt afresh.
    void restart(int64_t at, Tick next);

    // The peer's schedule from its newest Inputs packet, received at `at`.
    void notePeerSchedule(const Packet& p, int64_t at);
    // Ours into an Inputs packet we send at `at`.
    void writeSchedule(Packet& p, int64_t at) const;
    // After a tick at `at`: the side ahead of the other moves its schedule back.
    void keepTime(int64_t at);

    // Automatic delay only: at the start (begin) the rule's delay for the
    // round trip of the handshake; after each tick's measurements, a rise
    // once the rule has wanted more for RISE_AFTER_TICKS ticks in a row.
    void chooseDelay();
    int delay() const { return delay_; }

    const TimeStats& stats() const { return stats_; }

private:
    int64_t advantageUs(int64_t at) const;

    int64_t tickUs_;
    int fixedDelay_;
    int delay_;

    // Round trips: the peer's newest sentAt and when we polled it.
    uint32_t echoOf_ = 0;
    int64_t echoReceivedUs_ = 0;
    int64_t rttUs_ = 0;
    int64_t jitterUs_ = 0;  // the round trip's smoothed mean deviation
    int rttSamples_ = 0;
    int wantedMoreFor_ = 0;  // ticks in a row the rule wanted a longer delay
    int wantedLeast_ = 0;    // the least it wanted in those ticks

    // Time keeping.
    int64_t t0_ = 0;
    bool stalled_ = false;
    int64_t peerScheduleUs_ = 0, peerScheduleAtUs_ = 0, peerAdvantageUs_ = 0;
    bool peerScheduleKnown_ = false;
    uint32_t newestPeerSentAt_ = 0;

    TimeStats stats_;
};
