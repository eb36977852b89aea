// LinkPair: two in-process transports wired to each other, for tests.
//
// Each direction has its own conditions: a base delay, a random extra delay
// (jitter, which reorders), and the chances that a datagram is lost, sent
// twice, or held back by a further base delay so that later ones overtake it.
// Every choice comes from one seeded generator, so a pair with the same seed,
// conditions and traffic delivers the same datagrams at the same times.
// Delivery times are read from the pair's own clock, which the test owns.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "net/transport.h"

struct LinkConditions {
    int64_t delayUs = 0;
    int64_t jitterUs = 0;       // each datagram waits a further 0..jitterUs
    int lossPercent = 0;
    int duplicatePercent = 0;
    int reorderPercent = 0;     // held back by a further delayUs + jitterUs + 1 ms
};

class LinkPair {
public:
    // At most this many datagrams are in flight each way; more are dropped,
    // as a full router queue drops them.
    static constexpr size_t MAX_IN_FLIGHT = 4096;

    LinkPair(Clock clock, uint64_t seed, LinkConditions aToB, LinkConditions bToA);

    Transport& a() { return a_; }
    Transport& b() { return b_; }

    // Datagrams handed to each direction so far, and dropped by its loss.
    struct Counts {
        uint64_t sent = 0, lost = 0, bytes = 0;
    };
    Counts countsAToB() const { return aToB_.counts; }
    Counts countsBToA() const { return bToA_.counts; }

    // Later datagrams in this direction are lost (true) or carried again.
    void cutAToB(bool cut) { aToB_.cut = cut; }
    void cutBToA(bool cut) { bToA_.cut = cut; }
    // Later datagrams in this direction go under these conditions.
    void setAToB(const LinkConditions& c) { aToB_.conditions = c; }
    void setBToA(const LinkConditions& c) { bToA_.conditions = c; }
    // Later datagrams in this direction for which `drops` holds are lost.
    using Dropper = std::function<bool(const uint8_t* data, size_t size)>;
    void dropAToB(Dropper drops) { aToB_.drops = std::move(drops); }
    void dropBToA(Dropper drops) { bToA_.drops = std::move(drops); }

private:
    struct Datagram {
        int64_t due;
        uint64_t order;
        std::vector<uint8_t> bytes;
    };
    struct Direction {
        LinkConditions conditions;
        std::vector<Datagram> flight;  // unordered; the earliest due leaves first
        Counts counts;
        bool cut = false;
        Dropper drops;
    };
    class End : public Transport {
    public:
        End(LinkPair& pair, Direction& out, Direction& in) : pair_(pair), out_(out), in_(in) {}
        void send(const uint8_t* data, size_t size) override;
        bool receive(uint8_t* buffer, size_t capacity, size_t* size) override;

    private:
        LinkPair& pair_;
        Direction& out_;
        Direction& in_;
    };

    uint64_t random();
    int percent() { return static_cast<int>(random() % 100); }
    void carry(Direction& d, const uint8_t* data, size_t size);

    Clock clock_;
    uint64_t state_;
    uint64_t order_ = 0;
    Direction aToB_, bToA_;
    End a_{*this, aToB_, bToA_};
    End b_{*this, bToA_, aToB_};
};
