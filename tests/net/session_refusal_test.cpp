// Ends before the match: a joiner that leaves while it connects ends at
// once (the host it reached is told), and a host that is already playing
// turns a joiner away by name, in the session and over ENet on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net_test_support.h"
#ifndef KORVASTRUM_NO_ENET
#include "net/enet_transport.h"
#endif

namespace {

constexpr int64_t MS = 1000;

// A transport that carries nothing and says what its far end answered.
class RefusingTransport : public Transport {
public:
    void send(const uint8_t*, size_t) override { ++sent; }
    bool receive(uint8_t*, size_t, size_t*) override { return false; }
    TransportRefusal refusal() const override { return answer; }

    TransportRefusal answer = TransportRefusal::None;
    int sent = 0;
};

SessionConfig joinerConfig(Clock clock) {
    SessionConfig c;
    c.role = Role::Join;
    c.gameVersion = "1.0.0";
    c.clock = std::move(clock);
    c.tickUs = 30 * MS;
    c.dropLimitUs = 60'000'000;
    return c;
}

TEST(SessionBeforeTheMatch, AJoinerThatLeavesWhileConnectingEndsAtOnceAndTheHostIsTold) {
    MatchSetup setup;
    setup.hostToJoin.delayUs = setup.joinToHost.delayUs = 50 * MS;
    ToyMatch match(setup);
    // The host has heard the hello and answers; the joiner has not heard it yet.
    ASSERT_TRUE(match.runUntil([&] { return match.host.session->state() == SessionState::Connecting; }, 1000 * MS));
    ASSERT_EQ(match.join.session->state(), SessionState::Connecting);
    match.join.session->leave();
    EXPECT_EQ(match.join.session->state(), SessionState::Ended);
    EXPECT_EQ(match.join.session->end().reason, EndReason::LocalLeft);
    // Its one goodbye reaches the host one way later.
    ASSERT_TRUE(match.runUntil([&] { return match.host.session->state() == SessionState::Ended; }, 100 * MS));
    EXPECT_EQ(match.host.session->end().reason, EndReason::PeerLeft);
}

// A joiner on a clock of the test's, its far end a RefusingTransport,
// connecting for `us` microseconds.
struct LoneJoiner {
    explicit LoneJoiner(int64_t us) {
        now = us;
        session.poll();
    }
    int64_t now = 0;
    RefusingTransport far;
    Side side;
    Session session{joinerConfig([this] { return now; }), side.callbacks(), far};
};

TEST(SessionBeforeTheMatch, AJoinerWithNoHostLeavesAtOnce) {
    LoneJoiner join(2000 * MS);
    ASSERT_EQ(join.session.state(), SessionState::Connecting);
    const int sentBefore = join.far.sent;
    join.session.leave();
    EXPECT_EQ(join.session.state(), SessionState::Ended);
    EXPECT_EQ(join.session.end().reason, EndReason::LocalLeft);
    EXPECT_EQ(join.far.sent, sentBefore + 1) << "one goodbye, for a host that may be there";
}

TEST(SessionBeforeTheMatch, AHostThatIsBusyEndsTheJoinerWithItsOwnReason) {
    LoneJoiner join(300 * MS);
    ASSERT_EQ(join.session.state(), SessionState::Connecting);
    join.far.answer = TransportRefusal::PeerBusy;
    join.now += 10 * MS;
    join.session.poll();
    ASSERT_EQ(join.session.state(), SessionState::Ended);
    EXPECT_EQ(join.session.end().reason, EndReason::HostBusy);
    EXPECT_STREQ(endReasonName(join.session.end().reason), "hostBusy");
}

#ifndef KORVASTRUM_NO_ENET
// A host on 127.0.0.1 with its first peer connected; a third machine's
// transport learns that it was refused, and its session ends with HostBusy
// well before the 5 s a silent host would take.
TEST(SessionBeforeTheMatch, OverEnetAThirdPlayerIsToldTheHostIsBusy) {
    std::string error;
    auto host = EnetTransport::listen("127.0.0.1", 0, &error);
    ASSERT_NE(host, nullptr) << error;
    auto first = EnetTransport::connect("127.0.0.1", host->localPort(), "127.0.0.1", &error);
    ASSERT_NE(first, nullptr) << error;
    uint8_t buffer[64];
    size_t size = 0;
    const auto pump = [&](EnetTransport& t) {
        while (t.receive(buffer, sizeof buffer, &size)) {
        }
    };
    const auto until = [&](double seconds, const std::function<void()>& each, const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done() && std::chrono::steady_clock::now() < end) {
            each();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    ASSERT_TRUE(until(5, [&] { pump(*host), pump(*first); }, [&] { return host->connected() && first->connected(); }));
    EXPECT_EQ(first->refusal(), TransportRefusal::None);

    auto third = EnetTransport::connect("127.0.0.1", host->localPort(), "127.0.0.1", &error);
    ASSERT_NE(third, nullptr) << error;
    Side side;
    Session join(joinerConfig(steadyClockUs), side.callbacks(), *third);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(until(4, [&] { pump(*host), pump(*first), join.poll(); },
                      [&] { return join.state() == SessionState::Ended; }))
        << "the third player was not told";
    EXPECT_EQ(join.end().reason, EndReason::HostBusy);
    EXPECT_EQ(third->refusal(), TransportRefusal::PeerBusy);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(first->refusal(), TransportRefusal::None) << "the first peer is still the host's";
}
#endif

}  // namespace
