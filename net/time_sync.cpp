#include "net/time_sync.h"

#include <algorithm>

namespace {

constexpr int64_t MAX_ROUND_TRIP_US = 10'000'000;

uint32_t stamp(int64_t us) {
    const auto low = static_cast<uint32_t>(us);
    return low == 0 ? 1 : low;  // 0 means "no packet yet" in echoOf
}

int32_t clampToI32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

TimeSync::TimeSync(int64_t tickUs, int fixedDelay) : tickUs_(tickUs), fixedDelay_(fixedDelay) {
    delay_ = fixedDelay_ >= 0 ? std::min(fixedDelay_, MAX_INPUT_DELAY) : 0;
}

int automaticDelay(int64_t roundTripUs, int64_t jitterUs, int64_t tickUs) {
    const int64_t late = roundTripUs / 2 + jitterUs;  // the one-way time, and how much later it may come
    int delay = 0;
    while (delay < MAX_AUTO_DELAY && late > (delay + 1) * tickUs) ++delay;
    return delay;
}

// Only the newest packet the peer sent measures: an older one arriving again
// (duplicated, or replayed) carries an echo as old as itself.
bool TimeSync::measure(const Packet& p, int64_t at) {
    const bool fresh = newestPeerSentAt_ == 0 || static_cast<int32_t>(p.sentAt - newestPeerSentAt_) > 0;
    if (fresh) {
        newestPeerSentAt_ = p.sentAt;
        echoOf_ = p.sentAt;
        echoReceivedUs_ = at;
    }
    if (fresh && p.echoOf != 0) {
        const int64_t rtt = static_cast<int32_t>(stamp(at) - p.echoOf - p.echoHeld);
        if (rtt >= 0 && rtt <= MAX_ROUND_TRIP_US) {
            // The round trip smoothed over 8 samples, and so its jitter: the
            // samples' mean deviation from it (as TCP keeps it, over 4).
            if (rttSamples_ > 0) jitterUs_ += ((rtt > rttUs_ ? rtt - rttUs_ : rttUs_ - rtt) - jitterUs_) / 8;
            rttUs_ = rttSamples_ == 0 ? rtt : rttUs_ + (rtt - rttUs_) / 8;
            ++rttSamples_;
        }
    }
    return fresh;
}

void TimeSync::stampHeader(Packet& p, int64_t at) const {
    p.sentAt = stamp(at);
    p.echoOf = echoOf_;
    p.echoHeld = echoOf_ == 0 ? 0 : static_cast<uint32_t>(std::clamp<int64_t>(at - echoReceivedUs_, 0, UINT32_MAX));
}

void TimeSync::begin(int64_t t0) {
    t0_ = t0;
    if (fixedDelay_ < 0 && rttSamples_ > 0) delay_ = automaticDelay(rttUs_, jitterUs_, tickUs_);
}

void TimeSync::stall() {
    if (!stalled_) ++stats_.stalls;
    stalled_ = true;
}

void TimeSync::resume(int64_t at, Tick next) {
    if (stalled_) {
        // The schedule moves by the time spent waiting, so that the ticks
        // missed are not rushed through afterwards.
        const int64_t late = at - deadlineUs(next);
        if (late > 0) {
            t0_ += late;
            stats_.waitedUs += late;
        }
        stalled_ = false;
    }
}

void TimeSync::restart(int64_t at, Tick next) {
    t0_ = at - static_cast<int64_t>(next) * tickUs_;
    stalled_ = false;
    peerScheduleKnown_ = false;
}

void TimeSync::notePeerSchedule(const Packet& p, int64_t at) {
    peerScheduleUs_ = p.scheduleUs;
    peerAdvantageUs_ = p.advantageUs;
    peerScheduleAtUs_ = at;
    peerScheduleKnown_ = true;
}

void TimeSync::writeSchedule(Packet& p, int64_t at) const {
    p.scheduleUs = static_cast<int32_t>(static_cast<uint32_t>(at - t0_));
    p.advantageUs = clampToI32(advantageUs(at));
}

// How far our schedule runs ahead of the peer's, as we see it now.
int64_t TimeSync::advantageUs(int64_t at) const {
    if (!peerScheduleKnown_) return 0;
    // Schedules travel as their low 32 bits (71 minutes); the difference of
    // two is exact while they lie within half of that of each other.
    const int64_t peerNow = peerScheduleUs_ + rttUs_ / 2 + (at - peerScheduleAtUs_);
    return static_cast<int32_t>(static_cast<uint32_t>((at - t0_) - peerNow));
}

// The side ahead waits: half the difference of the two sides' views (which
// cancels an uneven split of the round trip), a quarter of it per tick and
// at most a tenth of a tick, so that the schedules meet without jumps.
void TimeSync::keepTime(int64_t at) {
    if (!peerScheduleKnown_) return;
    const int64_t ahead = (advantageUs(at) - peerAdvantageUs_) / 2;
    if (ahead <= 1000) return;
    const int64_t wait = std::min(ahead / 4, tickUs_ / 10);
    t0_ += wait;
    stats_.waitedUs += wait;
}

void TimeSync::chooseDelay() {
    if (fixedDelay_ >= 0 || rttSamples_ == 0) return;
    const int wanted = automaticDelay(rttUs_, jitterUs_, tickUs_);
    if (wanted <= delay_) {
        wantedMoreFor_ = 0;
        return;
    }
    // The rise is to the least the rule wanted over those ticks: while a
    // link slows, the jitter runs high for a while.
    wantedLeast_ = wantedMoreFor_ == 0 ? wanted : std::min(wantedLeast_, wanted);
    if (++wantedMoreFor_ >= RISE_AFTER_TICKS) {
        delay_ = wantedLeast_;
        wantedMoreFor_ = 0;
    }
}
