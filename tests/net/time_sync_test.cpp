// The time sync's choice of the input delay: the rule's table of round
// trips and jitters, and how the delay follows the measurements of a match
// (chosen at the start, risen only for a lasting change, never lowered, and
// a fixed delay never touched).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "net/time_sync.h"

namespace {

constexpr int64_t MS = 1000;
constexpr int64_t TICK_US = 30 * MS;

struct DelayCase {
    int64_t roundTripUs, jitterUs, tickUs;
    int delay;
};

// One way is half the round trip; with the jitter it must come within
// (delay + 1) ticks.
TEST(TimeSyncDelay, TheRulesTable) {
    const DelayCase cases[] = {
        {0, 0, TICK_US, 0},                 // loopback
        {1 * MS, 500, TICK_US, 0},          // a LAN
        {40 * MS, 10 * MS, TICK_US, 0},     // 20 + 10 ms: one tick, just
        {40 * MS, 10 * MS + 1, TICK_US, 1},
        {60 * MS, 0, TICK_US, 0},           // 30 ms one way
        {60 * MS + 2, 0, TICK_US, 1},
        {80 * MS, 5 * MS, TICK_US, 1},      // 40 ms one way, some jitter
        {120 * MS, 0, TICK_US, 1},          // 60 ms one way: two ticks, just
        {120 * MS + 2, 0, TICK_US, 2},
        {100 * MS, 15 * MS, TICK_US, 2},    // 50 + 15 ms
        {160 * MS, 5 * MS, TICK_US, 2},     // 80 ms one way
        {2000 * MS, 300 * MS, TICK_US, MAX_AUTO_DELAY},
        {60 * MS, 0, 16'667, 1},            // shorter ticks: 30 ms is more than one
    };
    for (const DelayCase& c : cases) {
        SCOPED_TRACE("round trip " + std::to_string(c.roundTripUs) + " us, jitter " + std::to_string(c.jitterUs) +
                     " us, tick " + std::to_string(c.tickUs) + " us");
        EXPECT_EQ(automaticDelay(c.roundTripUs, c.jitterUs, c.tickUs), c.delay);
    }
}

// Our side of a match on simulated time: a tick every 30 ms, and each tick
// one packet of the peer's that echoes ours of one round trip before.
class Exchange {
public:
    explicit Exchange(int fixedDelay = -1) : sync_(TICK_US, fixedDelay) {}

    // One packet of ours answered after `roundTripUs` (before the match).
    void handshake(int64_t roundTripUs) {
        answer(roundTripUs);
        sync_.begin(now_);
    }
    // `ticks` ticks, each with one round trip of `roundTripUs`.
    void ticks(int count, int64_t roundTripUs) {
        for (int i = 0; i < count; ++i) {
            answer(roundTripUs);
            sync_.chooseDelay();
            delays_.push_back(sync_.delay());
        }
    }
    int delay() const { return sync_.delay(); }
    // The delays after each tick so far, without repeats.
    std::vector<int> delaysSeen() const {
        std::vector<int> seen;
        for (int d : delays_)
            if (seen.empty() || seen.back() != d) seen.push_back(d);
        return seen;
    }

private:
    void answer(int64_t roundTripUs) {
        Packet ours;
        sync_.stampHeader(ours, now_);
        Packet theirs;
        theirs.sentAt = ++peerStamp_;
        theirs.echoOf = ours.sentAt;
        sync_.measure(theirs, now_ + roundTripUs);
        now_ += TICK_US;
    }

    TimeSync sync_;
    int64_t now_ = 1'000'000;
    uint32_t peerStamp_ = 0;
    std::vector<int> delays_;
};

TEST(TimeSyncDelay, TheStartTakesTheHandshakesRoundTrip) {
    for (const auto& [roundTripMs, delay] : {std::pair{1, 0}, std::pair{80, 1}, std::pair{160, 2}}) {
        SCOPED_TRACE(std::to_string(roundTripMs) + " ms");
        Exchange match;
        match.handshake(roundTripMs * MS);
        EXPECT_EQ(match.delay(), delay);
    }
}

// One late answer (a quarter of a second on a 1 ms link) wants a longer
// delay for fewer than RISE_AFTER_TICKS ticks: the delay stays 0. A link
// that stays slow raises it, once, and it does not come down again.
TEST(TimeSyncDelay, OnlyALastingChangeRaisesTheDelayAndNothingLowersIt) {
    Exchange match;
    match.handshake(1 * MS);
    match.ticks(20, 1 * MS);
    match.ticks(1, 250 * MS);
    match.ticks(80, 1 * MS);
    EXPECT_EQ(match.delaysSeen(), std::vector<int>{0});

    match.ticks(RISE_AFTER_TICKS - 1, 100 * MS);  // 50 ms one way wants 1
    EXPECT_EQ(match.delay(), 0);
    match.ticks(RISE_AFTER_TICKS, 100 * MS);
    EXPECT_EQ(match.delay(), 1);
    match.ticks(200, 1 * MS);
    EXPECT_EQ(match.delay(), 1);
}

TEST(TimeSyncDelay, AFixedDelayStaysWhateverTheRoundTrip) {
    for (const int fixed : {0, 1, 3}) {
        Exchange match(fixed);
        match.handshake(200 * MS);
        match.ticks(100, 300 * MS);
        match.ticks(100, 0);
        EXPECT_EQ(match.delaysSeen(), std::vector<int>{fixed});
    }
}

}  // namespace
