/*
 * Simulates a lossy network in memory: send draws the chances of loss and duplication, carry
 * stamps each surviving copy with a due time and queues it, and receive hands over the earliest
 * one that is due. Both ends share the pair's clock and one random state, so traffic one way also
 * shapes what happens the other way.
 */
#include "net/link_pair.h"

#include <algorithm>

#include "net/split_mix.h"

LinkPair::LinkPair(Clock clock, uint64_t seed, LinkConditions aToB, LinkConditions bToA)
    : clock_(std::move(clock)), state_(seed) {
    aToB_.conditions = aToB;
    bToA_.conditions = bToA;
}

uint64_t LinkPair::random() {
    return splitMixNext(state_);
}

void LinkPair::carry(Direction& d, const uint8_t* data, size_t size) {
    const LinkConditions& c = d.conditions;
    int64_t due = clock_() + c.delayUs;
    if (c.jitterUs > 0) due += static_cast<int64_t>(random() % static_cast<uint64_t>(c.jitterUs + 1));
    // With delayUs 20000 and jitterUs 5000 a held datagram waits 26000 us more, so it leaves after
    // an unheld one sent at the same moment.
    if (percent() < c.reorderPercent) due += c.delayUs + c.jitterUs + 1000;
    if (d.flight.size() >= MAX_IN_FLIGHT) return;
    d.flight.push_back(Datagram{due, order_++, std::vector<uint8_t>(data, data + size)});
}

void LinkPair::End::send(const uint8_t* data, size_t size) {
    Direction& d = out_;
    ++d.counts.sent;
    d.counts.bytes += size;
    if (d.cut || pair_.percent() < d.conditions.lossPercent || (d.drops && d.drops(data, size))) {
        ++d.counts.lost;
        return;
    }
    pair_.carry(d, data, size);
    if (pair_.percent() < d.conditions.duplicatePercent) pair_.carry(d, data, size);
}

bool LinkPair::End::receive(uint8_t* buffer, size_t capacity, size_t* size) {
    auto& flight = in_.flight;
    const int64_t now = pair_.clock_();
    // Equal due times leave in the order they were queued, which keeps runs repeatable.
    auto next = std::min_element(flight.begin(), flight.end(), [](const Datagram& x, const Datagram& y) {
        return x.due != y.due ? x.due < y.due : x.order < y.order;
    });
    if (next == flight.end() || next->due > now) return false;
    *size = next->bytes.size();
    std::copy_n(next->bytes.begin(), std::min(capacity, next->bytes.size()), buffer);
    flight.erase(next);
    return true;
}
