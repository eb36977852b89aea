// TimeSync: the session's sense of time. It measures the round trip from the
// echoes the two sides' packets carry, keeps the schedule of tick deadlines
// (moved back when this side waits for the peer, and when it runs ahead of
// the peer's schedule), and chooses the input delay from the round trip.
//
// It has no clock and sends nothing: every call is given the time it is
// about, and it reads and writes only the timing fields of the packets the
// session receives and sends (the header's times, the Inputs packet's
// schedule and advantage). It knows no game and no inputs.
#pragma once

#include <cstdint>

#include "net/sync_layer.h"
#include "net/wire.h"

// The automatic input delay: 1 tick, 2 once the measured one-way time passes this.
inline constexpr int64_t LONG_ONE_WAY_US = 60'000;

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

    // The peer's schedule from its newest Inputs packet, received at `at`.
    void notePeerSchedule(const Packet& p, int64_t at);
    // Ours into an Inputs packet we send at `at`.
    void writeSchedule(Packet& p, int64_t at) const;
    // After a tick at `at`: the side ahead of the other moves its schedule back.
    void keepTime(int64_t at);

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
    int rttSamples_ = 0;

    // Time keeping.
    int64_t t0_ = 0;
    bool stalled_ = false;
    int64_t peerScheduleUs_ = 0, peerScheduleAtUs_ = 0, peerAdvantageUs_ = 0;
    bool peerScheduleKnown_ = false;
    uint32_t newestPeerSentAt_ = 0;

    TimeStats stats_;
};
