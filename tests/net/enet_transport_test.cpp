// The ENet transport on loopback: two endpoints on 127.0.0.1 exchange
// datagrams, and two sessions play a short match through them. Bounded in
// time and count; nothing leaves 127.0.0.1.
#include <gtest/gtest.h>

#ifndef KORVASTRUM_NO_ENET

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <tuple>
#include <set>
#include <thread>
#include <vector>

#include "net/enet_transport.h"
#include "net_test_support.h"

namespace {

// Polls `pump` until `done` holds, for at most `seconds`.
bool within(double seconds, const std::function<void()>& pump, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Loopback {
    std::unique_ptr<EnetTransport> host, join;

    Loopback() {
        std::string error;
        host = EnetTransport::listen("127.0.0.1", 0, &error);
        EXPECT_NE(host, nullptr) << error;
        if (host) join = EnetTransport::connect("127.0.0.1", host->localPort(), "127.0.0.1", &error);
        EXPECT_NE(join, nullptr) << error;
    }

    // Both ends connected within 5 s: ENet's own handshake, which receive()
    // drives.
    bool connect() {
        uint8_t buffer[64];
        size_t size;
        return host && join &&
               within(5, [&] { (void)host->receive(buffer, sizeof buffer, &size), (void)join->receive(buffer, sizeof buffer, &size); },
                      [&] { return host->connected() && join->connected(); });
    }
};

TEST(EnetTransport, TwoEndpointsOnLoopbackExchangeDatagrams) {
    Loopback link;
    ASSERT_TRUE(link.connect());
    uint8_t buffer[64];
    size_t size;

    constexpr int COUNT = 50;
    std::set<int> atHost, atJoin;
    for (int i = 0; i < COUNT; ++i) {
        const uint8_t there[3] = {'j', static_cast<uint8_t>(i), 0xAA};
        const uint8_t back[2] = {'h', static_cast<uint8_t>(i)};
        link.join->send(there, sizeof there);
        link.host->send(back, sizeof back);
    }
    const auto drain = [&](EnetTransport& end, std::set<int>& seen, size_t length) {
        while (end.receive(buffer, sizeof buffer, &size)) {
            EXPECT_EQ(size, length);
            seen.insert(buffer[1]);
        }
    };
    ASSERT_TRUE(within(
        5, [&] { drain(*link.host, atHost, 3), drain(*link.join, atJoin, 2); },
        [&] { return atHost.size() == COUNT && atJoin.size() == COUNT; }))
        << atHost.size() << " and " << atJoin.size() << " of " << COUNT << " arrived";
    // The throttle never fell below its full scale of 32: no datagram dropped.
    EXPECT_EQ(link.host->packetThrottle(), 32u);
    EXPECT_EQ(link.join->packetThrottle(), 32u);
}

// A wait lasts as long as asked, to the microsecond (a shorter one would
// have the online loop spin through the rest), unless a datagram ends it.
TEST(EnetTransport, AWaitLastsItsTimeUnlessADatagramEndsIt) {
    using std::chrono::steady_clock;
    const auto waited = [](EnetTransport& end, int64_t us) {
        const auto from = steady_clock::now();
        end.waitForDatagram(us);
        return std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::now() - from).count();
    };
    std::string error;
    const std::unique_ptr<EnetTransport> alone = EnetTransport::listen("127.0.0.1", 0, &error);
    ASSERT_NE(alone, nullptr) << error;
    for (const int64_t us : {0, 300, 1'500, 2'700}) EXPECT_GE(waited(*alone, us), us) << us << " us asked";

    Loopback link;
    ASSERT_TRUE(link.connect());
    const uint8_t datagram[1] = {7};
    link.join->send(datagram, sizeof datagram);
    EXPECT_LT(waited(*link.host, 10'000'000), 5'000'000);
}

// A host hears only its first peer: a stranger connecting while it is
// there, or from another port once it went, is refused by name, and the
// stranger's datagrams never reach the host's caller.
TEST(EnetTransport, AHostRefusesEveryPeerButTheFirst) {
    Loopback link;
    ASSERT_TRUE(link.host && link.join);
    uint8_t buffer[64];
    size_t size = 0;
    std::vector<uint8_t> heard;  // first byte of each datagram the host took
    const auto pumpHost = [&] {
        while (link.host->receive(buffer, sizeof buffer, &size)) heard.push_back(buffer[0]);
    };
    ASSERT_TRUE(within(5, [&] { pumpHost(), (void)link.join->receive(buffer, sizeof buffer, &size); },
                       [&] { return link.host->connected() && link.join->connected(); }));

    std::string error;
    const auto stranger = [&](PeerRefusal want) {
        auto other = EnetTransport::connect("127.0.0.1", link.host->localPort(), "127.0.0.1", &error);
        ASSERT_NE(other, nullptr) << error;
        const uint64_t before = link.host->peersRefused();
        ASSERT_TRUE(within(
            5,
            [&] {
                pumpHost();
                (void)other->receive(buffer, sizeof buffer, &size);
                const uint8_t junk[1] = {'s'};
                other->send(junk, sizeof junk);  // sent whenever ENet lets it
            },
            [&] { return link.host->peersRefused() > before; }));
        EXPECT_EQ(link.host->lastPeerRefusal(), want) << describePeerRefusal(link.host->lastPeerRefusal());
    };
    stranger(PeerRefusal::SecondPeer);
    // The first peer is still heard.
    const uint8_t ours[1] = {'j'};
    link.join->send(ours, sizeof ours);
    ASSERT_TRUE(within(5, pumpHost, [&] { return !heard.empty(); }));

    link.join.reset();  // the first peer goes (ENet tells the host at once)
    ASSERT_TRUE(within(5, pumpHost, [&] { return !link.host->connected(); }));
    stranger(PeerRefusal::NotTheFirstPeer);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 's'), 0) << "a stranger's datagram reached the caller";
    EXPECT_EQ(link.host->peersRefused(), 2u);
}

// The seat open, a joiner's fresh connection (seekPeer) is a newcomer: its
// datagrams come through marked as his, answers go to him alone; taken, he
// is the peer. Another newcomer is turned away with the session's reason,
// which his end reads; with the seat closed a newcomer is refused as busy,
// which a joiner that has played does not take as final.
TEST(EnetTransport, ANewcomerIsLetThroughWhileTheSeatIsOpen) {
    Loopback link;
    ASSERT_TRUE(link.host && link.join);
    uint8_t buffer[64];
    size_t size = 0;
    std::vector<std::pair<PeerId, uint8_t>> atHost;
    const auto pumpHost = [&] {
        while (link.host->receive(buffer, sizeof buffer, &size)) atHost.emplace_back(link.host->sender(), buffer[0]);
    };
    std::vector<uint8_t> atJoin;
    const auto pumpJoin = [&] {
        while (link.join->receive(buffer, sizeof buffer, &size)) atJoin.push_back(buffer[0]);
    };
    ASSERT_TRUE(within(5, [&] { pumpHost(), pumpJoin(); }, [&] { return link.host->connected() && link.join->connected(); }));
    const uint8_t hello[1] = {'h'};
    link.host->send(hello, 1);  // the joiner has played once a datagram came
    ASSERT_TRUE(within(5, pumpJoin, [&] { return !atJoin.empty(); }));

    // Seat closed: the fresh connection is refused as busy, not finally.
    link.join->seekPeer();
    const uint64_t refusedBefore = link.host->peersRefused();
    ASSERT_TRUE(within(5, [&] { pumpHost(), pumpJoin(); }, [&] { return link.host->peersRefused() > refusedBefore; }));
    EXPECT_EQ(link.join->refusal(), TransportRefusal::None);

    // Seat open: the next one is a newcomer.
    link.host->openSeat(true);
    link.join->seekPeer();
    atHost.clear();
    const uint8_t mine[1] = {'n'};
    ASSERT_TRUE(within(5, [&] { pumpHost(), pumpJoin(), link.join->send(mine, 1); }, [&] { return !atHost.empty(); }));
    const PeerId newcomer = atHost.front().first;
    EXPECT_NE(newcomer, THE_PEER);
    atJoin.clear();
    const uint8_t toHim[1] = {'c'}, toThePeer[1] = {'p'};
    link.host->send(toThePeer, 1);  // the old connection: nobody there now
    link.host->sendTo(newcomer, toHim, 1);
    ASSERT_TRUE(within(5, [&] { pumpHost(), pumpJoin(); }, [&] { return !atJoin.empty(); }));
    EXPECT_EQ(atJoin, std::vector<uint8_t>{'c'});

    link.host->takeNewcomer(newcomer);
    link.host->openSeat(false);
    atHost.clear();
    ASSERT_TRUE(within(5, [&] { pumpHost(), link.join->send(mine, 1); }, [&] { return !atHost.empty(); }));
    EXPECT_EQ(atHost.front().first, THE_PEER);

    // Another newcomer while the seat is open again is turned away by name.
    link.host->openSeat(true);
    std::string error;
    auto stranger = EnetTransport::connect("127.0.0.1", link.host->localPort(), "127.0.0.1", &error);
    ASSERT_NE(stranger, nullptr) << error;
    PeerId strangerId = THE_PEER;
    ASSERT_TRUE(within(5, [&] {
        while (link.host->receive(buffer, sizeof buffer, &size))
            if (link.host->sender() != THE_PEER) strangerId = link.host->sender();
        (void)stranger->receive(buffer, sizeof buffer, &size);
        const uint8_t s[1] = {'s'};
        stranger->send(s, 1);
    }, [&] { return strangerId != THE_PEER; }));
    link.host->refuseNewcomer(strangerId, NewcomerRefusal::WrongProof);
    ASSERT_TRUE(within(5, [&] { (void)stranger->receive(buffer, sizeof buffer, &size); },
                       [&] { return stranger->refusedAsNewcomer().has_value(); }));
    EXPECT_STREQ(newcomerRefusalName(*stranger->refusedAsNewcomer()), "wrongProof");
}

TEST(EnetTransport, APortInUseIsRefusedWithAMessage) {
    std::string error;
    auto first = EnetTransport::listen("127.0.0.1", 0, &error);
    ASSERT_NE(first, nullptr) << error;
    auto second = EnetTransport::listen("127.0.0.1", first->localPort(), &error);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(error.find(std::to_string(first->localPort())), std::string::npos) << error;
}

// Two sessions on the real clock, ticks of 5 ms to keep it short.
TEST(EnetTransport, TwoSessionsPlayAMatchOverLoopback) {
    Loopback link;
    ASSERT_TRUE(link.host && link.join);
    Side host, join;
    host.player = 0;
    join.player = 1;
    host.input = [](uint64_t k) { return scriptedInput(3, 0, k); };
    join.input = [](uint64_t k) { return scriptedInput(3, 1, k); };
    SessionConfig config;
    config.gameVersion = "1.0.0";
    config.tickUs = 5000;
    config.dropLimitUs = 60'000'000;
    host.session = std::make_unique<Session>(config, host.callbacks(), *link.host);
    config.role = Role::Join;
    join.session = std::make_unique<Session>(config, join.callbacks(), *link.join);

    constexpr Tick TICKS = 200;
    ASSERT_TRUE(within(
        10, [&] { host.step(), join.step(); },
        [&] { return host.session->confirmedTicks() >= TICKS && join.session->confirmedTicks() >= TICKS; }));
    ToyState plain;
    for (Tick t = 0; t < TICKS; ++t) {
        ASSERT_EQ(host.confirmedInputs[t], join.confirmedInputs[t]) << "tick " << t;
        plain = stepToy(plain, host.confirmedInputs[t]);
        ASSERT_EQ(host.confirmedStates[t], plain) << "tick " << t;
    }
    // What the match cost on the wire, ENet's headers, acknowledgements and
    // pings included (UDP and IP headers not).
    for (const auto& [name, end, side] : {std::tuple{"host", link.host.get(), &host}, std::tuple{"joiner", link.join.get(), &join}})
        std::printf("%s: %.2f UDP datagrams and %.1f bytes sent per tick; session packets of %.1f bytes\n", name,
                    static_cast<double>(end->udpPacketsSent()) / side->session->currentTick(),
                    static_cast<double>(end->udpBytesSent()) / side->session->currentTick(),
                    static_cast<double>(side->session->stats().bytesSent) / side->session->stats().packetsSent);
    join.session->leave();
    ASSERT_TRUE(within(
        3, [&] { host.step(), join.step(); },
        [&] {
            return host.session->state() == SessionState::Ended && join.session->state() == SessionState::Ended;
        }));
    EXPECT_EQ(host.session->end().reason, EndReason::PeerLeft);
    EXPECT_LE(host.session->stats().deepestRollback, MAX_PREDICTION);
}

}  // namespace

#else

TEST(EnetTransport, Skipped) { GTEST_SKIP() << "ENet (Debian: libenet-dev) is not installed: no UDP transport to test"; }

#endif
