// The session layer between two toy games over the in-process pair: what
// both sides confirm under delay, loss, duplication and reordering, time
// keeping, desyncs, versions, silence, leaving, input delay and a peer that
// sends rubbish.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "net_test_support.h"

namespace {

constexpr int64_t MS = 1000;
constexpr int64_t SECOND = 1000 * MS;

LinkConditions oneWay(int64_t delayMs, int64_t jitterMs = 0, int loss = 0, int duplicate = 0, int reorder = 0) {
    return LinkConditions{delayMs * MS, jitterMs * MS, loss, duplicate, reorder};
}

// The merged inputs as the players' scripts and fixed delays make them: a
// player's input at his tick k is the input of tick k + delay; the first
// `delay` ticks have none.
NetInputs expectedInputs(const MatchSetup& s, Tick t) {
    auto of = [&](int player, int delay) {
        return t < static_cast<Tick>(delay) ? NetInput{0} : scriptedInput(s.seed, player, t - static_cast<Tick>(delay));
    };
    return NetInputs{of(0, s.hostDelay), of(1, s.joinDelay)};
}

struct FaultCase {
    const char* name;
    MatchSetup setup;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SessionFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SessionFaults, BothSidesConfirmTheSameTicksAsAPlainRun) {
    const MatchSetup& setup = GetParam().setup;
    ToyMatch match(setup);
    constexpr Tick TICKS = 600;
    ASSERT_TRUE(match.runUntil([&] { return match.bothConfirmed(TICKS); }, 60 * SECOND))
        << "confirmed " << match.host.session->confirmedTicks() << " and " << match.join.session->confirmedTicks();

    const Side& host = match.host;
    const Side& join = match.join;
    expectConfirmedAlike(host, join);
    if (setup.hostDelay >= 0 && setup.joinDelay >= 0) {
        for (Tick t = 0; t < TICKS; ++t) {
            ASSERT_EQ(host.confirmedInputs[t], expectedInputs(setup, t)) << "tick " << t;
        }
    }
    for (const Side* side : {&host, &join}) {
        const SessionStats& st = side->session->stats();
        EXPECT_LE(st.deepestRollback, MAX_PREDICTION);
        EXPECT_LE(side->deepestPrediction, MAX_PREDICTION);
        EXPECT_EQ(st.packetsRefused, 0u);
        std::printf("%-22s player %d: delay %d, rtt %5.1f ms, rollbacks %4llu, deepest %d, resimulated %5llu, "
                    "stalls %3llu, %.1f bytes and %.2f packets sent per tick\n",
                    GetParam().name, side->player, side->session->inputDelay(),
                    static_cast<double>(side->session->roundTripUs()) / MS,
                    static_cast<unsigned long long>(st.rollbacks), st.deepestRollback,
                    static_cast<unsigned long long>(st.ticksResimulated), static_cast<unsigned long long>(st.stalls),
                    static_cast<double>(st.bytesSent) / side->session->currentTick(),
                    static_cast<double>(st.packetsSent) / side->session->currentTick());
    }
}

MatchSetup faults(LinkConditions there, LinkConditions back, int hostDelay = -1, int joinDelay = -1) {
    MatchSetup s;
    s.hostToJoin = there;
    s.joinToHost = back;
    s.hostDelay = hostDelay;
    s.joinDelay = joinDelay;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Links, SessionFaults,
    ::testing::Values(
        FaultCase{"no delay", faults(oneWay(0), oneWay(0), 1, 1)},
        FaultCase{"no delay, automatic", faults(oneWay(0, 1), oneWay(0, 1))},
        FaultCase{"no delay, 10% loss", faults(oneWay(0, 1, 10), oneWay(0, 1, 10))},
        FaultCase{"40 ms", faults(oneWay(35, 10), oneWay(35, 10))},
        FaultCase{"80 ms, 10% loss", faults(oneWay(75, 10, 10), oneWay(75, 10, 10))},
        FaultCase{"80 ms, 10% loss, D0", faults(oneWay(75, 10, 10), oneWay(75, 10, 10), 0, 0)},
        FaultCase{"30 ms, dup, reorder", faults(oneWay(30, 20, 20, 20, 20), oneWay(30, 20, 20, 20, 20), 1, 1)},
        FaultCase{"uneven 10/90 ms", faults(oneWay(10), oneWay(90, 5, 5))},
        FaultCase{"delays 0 and 3", faults(oneWay(40, 10, 5), oneWay(40, 10, 5), 0, 3)},
        FaultCase{"one way lossy", faults(oneWay(20, 5, 40), oneWay(20, 5, 0), 1, 1)}),
    caseName<FaultCase>);

// A side whose clock runs 1% fast would be 60 ticks ahead after 6,000; it
// waits instead, and the two tick counters stay within 2 of each other.
TEST(SessionTime, OneSideOnePercentFastKeepsTheTickCountersWithinTwo) {
    for (const bool hostFast : {false, true}) {
        SCOPED_TRACE(hostFast ? "host fast" : "joiner fast");
        MatchSetup setup = faults(oneWay(20, 4), oneWay(20, 4));
        (hostFast ? setup.hostClockRate : setup.joinClockRate) = 1.01;
        ToyMatch match(setup);
        int64_t widest = 0;
        const auto running = [&] {
            return match.host.session->state() == SessionState::Running &&
                   match.join.session->state() == SessionState::Running;
        };
        ASSERT_TRUE(match.runUntil(running, 2 * SECOND));
        ASSERT_TRUE(match.runUntil([&] { return match.host.session->currentTick() >= 6000; }, 400 * SECOND, [&] {
            const int64_t gap = static_cast<int64_t>(match.host.session->currentTick()) -
                                static_cast<int64_t>(match.join.session->currentTick());
            widest = std::max(widest, gap < 0 ? -gap : gap);
        }));
        EXPECT_LE(widest, 2);
        // The fast side did the waiting: about 0.3 ms a tick.
        const Side& fast = hostFast ? match.host : match.join;
        const Side& slow = hostFast ? match.join : match.host;
        EXPECT_GT(fast.session->stats().waitedUs, 6000 * 200);
        EXPECT_LT(slow.session->stats().waitedUs, fast.session->stats().waitedUs / 10);
    }
}

// Both schedules start together, half a round trip after the joiner hears
// the start: tick 0 is due at the same moment on both sides, and neither
// begins with ticks already due (which would be shown late). Both ways:
// the joiner's answer arriving, and lost, its first inputs standing for it.
TEST(SessionStart, BothSchedulesBeginTogetherWithNothingAlreadyDue) {
    for (const bool ackLost : {false, true}) {
        SCOPED_TRACE(ackLost ? "start answers lost" : "start answered");
        ToyMatch match(faults(oneWay(80), oneWay(80)));
        if (ackLost)
            match.pair().dropBToA([](const uint8_t* d, size_t n) { return n > 2 && d[2] == uint8_t(PacketKind::StartAck); });
        std::optional<int64_t> hostBegan, joinBegan;
        const auto note = [&](Side& side, std::optional<int64_t>& began) {
            if (!began && side.session->state() == SessionState::Running) {
                began = match.nowUs;
                // Within the 1 ms step in which it began.
                EXPECT_GT(side.session->deadlineUs(0), match.nowUs - 1000) << "player " << side.player;
            }
        };
        ASSERT_TRUE(match.runUntil([&] { return hostBegan && joinBegan; }, 3 * SECOND, [&] {
            note(match.host, hostBegan);
            note(match.join, joinBegan);
        }));
        EXPECT_NEAR(static_cast<double>(match.host.session->deadlineUs(0)),
                    static_cast<double>(match.join.session->deadlineUs(0)), 2000);
    }
}

// A state changed on one side at tick 100 is reported by both as a desync
// at tick 100.
TEST(SessionDesync, PlantedOnOneSideIsReportedByBothWithItsTick) {
    for (const auto& [name, link] : {std::pair{"clean", oneWay(10)}, std::pair{"lossy", oneWay(40, 10, 20, 10, 10)}}) {
        SCOPED_TRACE(name);
        ToyMatch match(faults(link, link));
        match.join.desyncAt = 100;
        ASSERT_TRUE(match.runUntil([&] { return match.bothEnded(); }, 20 * SECOND));
        for (const Side* side : {&match.host, &match.join}) {
            const SessionEnd& end = side->session->end();
            EXPECT_EQ(end.reason, EndReason::Desync) << "player " << side->player;
            EXPECT_EQ(end.tick, 100u) << "player " << side->player;
            // Nothing past the desync was confirmed as good.
            EXPECT_LE(side->confirmedInputs.size(), 130u);
        }
    }
}

// Reads the next packet the pair delivers to `end`, if any.
bool nextPacket(Transport& end, Packet* out) {
    uint8_t buffer[MAX_PACKET_BYTES];
    size_t size;
    while (end.receive(buffer, sizeof buffer, &size))
        if (readPacket(buffer, size, out) == PacketRefusal::Accepted) return true;
    return false;
}

TEST(SessionVersions, AGameVersionMismatchEndsBothSidesNamingBothVersions) {
    MatchSetup setup = faults(oneWay(10, 0, 30), oneWay(10, 0, 30));
    setup.joinVersion = "1.1.0";
    ToyMatch match(setup);
    ASSERT_TRUE(match.runUntil([&] { return match.bothEnded(); }, 10 * SECOND));
    for (const Side* side : {&match.host, &match.join}) {
        const SessionEnd& end = side->session->end();
        EXPECT_EQ(end.reason, EndReason::VersionMismatch);
        EXPECT_EQ(end.ours, (Versions{PROTOCOL_VERSION, side == &match.host ? "1.0.0" : "1.1.0"}));
        EXPECT_EQ(end.peers, (Versions{PROTOCOL_VERSION, side == &match.host ? "1.1.0" : "1.0.0"}));
        EXPECT_EQ(side->session->currentTick(), 0u);
    }
    EXPECT_EQ(match.host.session->end().peers.game, "1.1.0");
    EXPECT_EQ(match.join.session->end().peers.game, "1.0.0");
}

// A joiner of another protocol: the host refuses its hello and says why, in
// a goodbye that every protocol reads alike.
TEST(SessionVersions, AProtocolMismatchIsRefusedWithAGoodbye) {
    int64_t now = 0;
    LinkPair pair([&] { return now; }, 1, {}, {});
    SessionConfig config;
    config.gameVersion = "1.0.0";
    config.clock = [&] { return now; };
    config.tickUs = 30 * MS;
    config.dropLimitUs = 60 * SECOND;
    Side hostSide;
    Session host(config, hostSide.callbacks(), pair.a());

    const uint8_t hello[] = {'K', 'N', 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             99, 0, 5, '1', '.', '0', '.', '0'};  // protocol 99, game 1.0.0
    pair.b().send(hello, sizeof hello);
    host.poll();
    EXPECT_EQ(host.state(), SessionState::Closing);
    EXPECT_EQ(host.end().reason, EndReason::VersionMismatch);
    EXPECT_EQ(host.end().peers.protocol, 99);
    Packet goodbye;
    ASSERT_TRUE(nextPacket(pair.b(), &goodbye));
    EXPECT_EQ(goodbye.kind, PacketKind::Goodbye);
    EXPECT_EQ(goodbye.reason, GoodbyeReason::VersionMismatch);
    EXPECT_EQ(goodbye.versions, (Versions{PROTOCOL_VERSION, "1.0.0"}));
}

// The tick's length and the drop limit are the game's to give: a session
// without one stops the program, saying why.
#if GTEST_HAS_DEATH_TEST  // not where no child process can be started (wasm under node)
TEST(SessionConfigDeathTest, AZeroTickOrDropLimitIsRefused) {
    LinkPair pair([] { return int64_t{0}; }, 1, {}, {});
    SessionConfig config;
    config.gameVersion = "1.0.0";
    Side side;
    EXPECT_DEATH(Session(config, side.callbacks(), pair.a()), "tickUs is 0");
    config.tickUs = 30 * MS;
    EXPECT_DEATH(Session(config, side.callbacks(), pair.a()), "dropLimitUs is not set");
}
#endif

// A peer that stops answering mid-match: after a second the other side
// says he is gone and ticks no more; after the drop limit (the game's 60 s)
// of silence the match ends, not before.
TEST(SessionSilence, APeerSilentForTheDropLimitEndsTheMatchAfterWaitingForHim) {
    ToyMatch match(faults(oneWay(30), oneWay(30)));
    int64_t lastArrival = 0;  // of the joiner's newest packet
    uint64_t joinerSent = 0;
    const auto watchJoiner = [&] {
        if (match.pair().countsBToA().sent != joinerSent) {
            joinerSent = match.pair().countsBToA().sent;
            lastArrival = match.nowUs + 30 * MS;
        }
    };
    ASSERT_TRUE(match.runUntil([&] { return match.bothConfirmed(200); }, 20 * SECOND, watchJoiner));
    match.join.frozen = true;
    Session& host = *match.host.session;
    ASSERT_TRUE(match.runUntil([&] { return host.state() == SessionState::Reconnecting; }, 2 * SECOND));
    EXPECT_GT(match.nowUs - lastArrival, PEER_GONE_US);
    EXPECT_LE(match.nowUs - lastArrival, PEER_GONE_US + 2 * MS);
    EXPECT_NEAR(static_cast<double>(host.endsInUs()), 59.0 * SECOND, 2.0 * MS);
    const Tick frozenAt = host.currentTick();
    ASSERT_TRUE(match.runUntil([&] { return host.state() == SessionState::Ended; }, 60 * SECOND));
    EXPECT_EQ(host.currentTick(), frozenAt);
    const SessionEnd& end = host.end();
    EXPECT_EQ(end.reason, EndReason::PeerSilent);
    EXPECT_GT(match.nowUs - lastArrival, 60 * SECOND);
    EXPECT_LE(match.nowUs - lastArrival, 60 * SECOND + 2 * MS);
    EXPECT_GE(end.silentUs, 60 * SECOND);
    EXPECT_LT(end.silentUs, 60 * SECOND + 500 * MS);  // the players are told "60 s"
    EXPECT_LE(host.currentTick() - host.confirmedTicks(), Tick{MAX_PREDICTION});
}

TEST(SessionSilence, AJoinerWithoutHostGivesUpAfterFiveSecondsAndAHostWaitsForEver) {
    int64_t now = 0;
    LinkPair pair([&] { return now; }, 1, {}, {});
    pair.cutAToB(true);
    pair.cutBToA(true);
    Side hostSide, joinSide;
    SessionConfig config;
    config.gameVersion = "1.0.0";
    config.clock = [&] { return now; };
    config.tickUs = 30 * MS;
    config.dropLimitUs = 60 * SECOND;
    Session host(config, hostSide.callbacks(), pair.a());
    config.role = Role::Join;
    Session join(config, joinSide.callbacks(), pair.b());
    for (; now < 60 * SECOND; now += MS) {
        host.poll();
        join.poll();
        if (join.state() == SessionState::Ended && now <= 5 * SECOND) ADD_FAILURE() << "gave up at " << now;
    }
    EXPECT_EQ(join.end().reason, EndReason::NoAnswer);
    EXPECT_EQ(host.state(), SessionState::Waiting);
    // Hello went out about ten times a second, and no more.
    EXPECT_LE(pair.countsBToA().sent, 60u);
}

// The goodbye is resent until answered: with the first ones forced lost,
// and 40% of the rest lost too, the peer still hears it.
TEST(SessionLeave, ThePeerIsToldEvenUnderHeavyLoss) {
    ToyMatch match(faults(oneWay(30, 10, 40), oneWay(30, 10, 40)));
    ASSERT_TRUE(match.runUntil([&] { return match.bothConfirmed(100); }, 30 * SECOND));
    constexpr int FORCED_LOST = 4;
    int goodbyes = 0;
    match.pair().dropAToB([&](const uint8_t* data, size_t size) {
        Packet p;
        if (readPacket(data, size, &p) != PacketRefusal::Accepted || p.kind != PacketKind::Goodbye) return false;
        return ++goodbyes <= FORCED_LOST;
    });
    match.host.session->leave();
    EXPECT_EQ(match.host.session->state(), SessionState::Closing);
    ASSERT_TRUE(match.runUntil([&] { return match.bothEnded(); }, 3 * SECOND));
    EXPECT_GT(goodbyes, FORCED_LOST);
    EXPECT_EQ(match.host.session->end().reason, EndReason::LocalLeft);
    EXPECT_EQ(match.join.session->end().reason, EndReason::PeerLeft);
}

// A process that ends now (its display gone) cannot wait for the answer:
// it ends at once after two goodbyes, one of them may be lost, and the peer
// is told all the same.
TEST(SessionLeave, AtOnceEndsNowAndThePeerIsToldThroughOneLoss) {
    ToyMatch match(faults(oneWay(30, 10), oneWay(30, 10)));
    ASSERT_TRUE(match.runUntil([&] { return match.bothConfirmed(100); }, 30 * SECOND));
    int goodbyes = 0;
    match.pair().dropAToB([&](const uint8_t* data, size_t size) {
        Packet p;
        if (readPacket(data, size, &p) != PacketRefusal::Accepted || p.kind != PacketKind::Goodbye) return false;
        return ++goodbyes == 1;
    });
    match.host.session->leaveAtOnce();
    EXPECT_EQ(match.host.session->state(), SessionState::Ended);
    EXPECT_EQ(match.host.session->end().reason, EndReason::LocalLeft);
    EXPECT_EQ(goodbyes, 2);
    ASSERT_TRUE(match.runUntil([&] { return match.bothEnded(); }, 3 * SECOND));
    EXPECT_EQ(match.join.session->end().reason, EndReason::PeerLeft);
    match.host.session->leaveAtOnce();  // ended: nothing more is sent
    EXPECT_EQ(goodbyes, 2);
}

// At input delay D, a key first held at local tick k shows in the newest
// state after tick k + D and not before, whatever the peer's delay and
// whatever the session predicts of the peer.
TEST(SessionDelay, ALocalKeyActsExactlyItsDelayLater) {
    const std::pair<int, int> delays[] = {{0, 3}, {1, 1}, {1, 2}, {2, 0}, {3, 1}};
    for (const auto& [local, peer] : delays) {
        SCOPED_TRACE("delays " + std::to_string(local) + " and " + std::to_string(peer));
        ToyMatch match(faults(oneWay(40, 10, 10), oneWay(40, 10, 10), local, peer));
        constexpr uint64_t K = 50;
        match.host.input = [](uint64_t k) { return NetInput{k >= K}; };
        Tick firstShown = 0;
        ASSERT_TRUE(match.runUntil([&] { return firstShown != 0; }, 20 * SECOND, [&] {
            if (firstShown == 0 && match.host.state.held[0] > 0) firstShown = match.host.session->currentTick() - 1;
        }));
        // Steps of 1 ms see every tick: ticks are 30 ms apart once running.
        EXPECT_EQ(firstShown, K + static_cast<Tick>(local));
    }
}

// The automatic delay as the one-way time makes it (net/time_sync.h, at
// 30 ms ticks): 0 up to 30 ms, 1 up to 60 ms, 2 beyond. Without delay on
// the link the peer is predicted a tick: no rollback goes deeper than 2.
TEST(SessionDelay, TheAutomaticDelayFollowsTheOneWayTime) {
    for (const auto& [oneWayMs, delay] : {std::pair{0, 0}, std::pair{20, 0}, std::pair{40, 1}, std::pair{55, 1},
                                          std::pair{70, 2}}) {
        SCOPED_TRACE(std::to_string(oneWayMs) + " ms one way");
        ToyMatch match(faults(oneWay(oneWayMs), oneWay(oneWayMs)));
        ASSERT_TRUE(match.runUntil([&] { return match.bothConfirmed(100); }, 20 * SECOND));
        EXPECT_EQ(match.host.session->inputDelay(), delay);
        EXPECT_EQ(match.join.session->inputDelay(), delay);
        if (oneWayMs == 0) {
            EXPECT_LE(match.host.session->stats().deepestRollback, 2);
            EXPECT_LE(match.join.session->stats().deepestRollback, 2);
        }
    }
}

// A link that slows during the match: the delay starts at 0, rises to 1 and
// then to 2 as the one-way time grows, and both sides still confirm the same
// ticks, those of a plain run of the inputs confirmed.
TEST(SessionDelay, TheAutomaticDelayRisesDuringTheMatch) {
    ToyMatch match(faults(oneWay(2), oneWay(2)));
    std::vector<int> seen;
    const auto note = [&] {
        const int d = match.host.session->inputDelay();
        if (match.host.session->state() == SessionState::Running && (seen.empty() || seen.back() != d))
            seen.push_back(d);
    };
    for (const auto& [oneWayMs, ticks] : {std::pair{2, 100}, std::pair{45, 300}, std::pair{75, 500}}) {
        match.pair().setAToB(oneWay(oneWayMs));
        match.pair().setBToA(oneWay(oneWayMs));
        const Tick until = static_cast<Tick>(ticks);  // a lambda may not capture a structured binding here
        ASSERT_TRUE(match.runUntil([&] { return match.bothConfirmed(until); }, 60 * SECOND, note));
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(match.join.session->inputDelay(), 2);
    ToyState plain;
    for (Tick t = 0; t < 500; ++t) {
        ASSERT_EQ(match.host.confirmedInputs[t], match.join.confirmedInputs[t]) << "tick " << t;
        plain = stepToy(plain, match.host.confirmedInputs[t]);
        ASSERT_EQ(match.join.confirmedStates[t], plain) << "tick " << t;
    }
}

// Sends the host an Inputs packet as from the joiner, sent at `sentAt` by
// its clock, with the fields `fill` sets.
void forgeInputs(ToyMatch& match, uint32_t sentAt, const std::function<void(Packet&)>& fill) {
    Packet p;
    p.kind = PacketKind::Inputs;
    p.sentAt = sentAt;
    fill(p);
    uint8_t bytes[MAX_PACKET_BYTES];
    const size_t n = writePacket(p, bytes, sizeof bytes);
    ASSERT_GT(n, 0u);
    match.pair().b().send(bytes, n);
}

// A peer's rubbish (random bytes, damaged packets, and well-formed packets
// about ticks and acknowledgements far out of reach) is refused or ignored,
// and the match goes on as before.
TEST(SessionHostile, RubbishFromThePeerLeavesTheMatchIntact) {
    ToyMatch match(faults(oneWay(5), oneWay(5), 1, 1));
    uint64_t seed = 7;
    auto random = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(seed >> 33);
    };
    uint8_t rubbish[700];
    ASSERT_TRUE(match.runUntil([&] { return match.bothConfirmed(400); }, 60 * SECOND, [&] {
        if (match.host.session->state() != SessionState::Running) return;
        // Random bytes, some with our header.
        const size_t size = random() % sizeof rubbish;
        for (size_t i = 0; i < size; ++i) rubbish[i] = static_cast<uint8_t>(random());
        if (size >= 3 && random() % 2) {
            rubbish[0] = 'K';
            rubbish[1] = 'N';
            rubbish[2] = static_cast<uint8_t>(1 + random() % 6);
        }
        match.pair().b().send(rubbish, size);
        // Inputs and checksums for ticks far ahead, acknowledgements of ticks
        // never sent.
        forgeInputs(match, 1, [&](Packet& far) {
            far.inputAck = random() % 2 ? UINT32_MAX : match.host.session->currentTick() + 1000 + random() % 100000;
            far.firstInput = match.host.session->currentTick() + 200 + random();
            far.inputCount = static_cast<uint8_t>(std::min<uint32_t>(MAX_INPUTS_PER_PACKET, UINT32_MAX - far.firstInput));
            far.firstChecksum = match.host.session->currentTick() + 200 + random() % 1000000;
            far.checksumCount = MAX_CHECKSUMS_PER_PACKET;
            far.checksumAck = UINT32_MAX;
        });
    }));
    for (Tick t = 0; t < 400; ++t) ASSERT_EQ(match.host.confirmedInputs[t], match.join.confirmedInputs[t]);
    EXPECT_EQ(match.host.session->state(), SessionState::Running);
    EXPECT_GT(match.host.session->stats().packetsRefused, 300u);
}

// Acknowledgements of inputs and checksums never sent, on a link that loses
// packets: no peer can hold what was never sent, so they are ignored, and the
// host goes on resending what the joiner lacks.
TEST(SessionHostile, AcknowledgementsOfWhatWasNeverSentDoNotStopTheResends) {
    ToyMatch match(faults(oneWay(5, 0, 20), oneWay(5, 0, 20), 1, 1));
    ASSERT_TRUE(match.runUntil([&] { return match.bothConfirmed(400); }, 60 * SECOND, [&] {
        if (match.host.session->state() != SessionState::Running || match.nowUs % 30'000 != 0) return;
        forgeInputs(match, 1, [&](Packet& far) {
            far.inputAck = match.host.session->currentTick() + 1'000'000;
            far.checksumAck = far.inputAck;
        });
    }));
    for (Tick t = 0; t < 400; ++t) ASSERT_EQ(match.host.confirmedInputs[t], match.join.confirmedInputs[t]);
}

// The peer's own datagrams again a second later (a replay, or a network
// that duplicates late): their echoes are a second old, and a round trip
// measured from them would raise the input delay on a fast link. Only the
// newest packet the peer sent measures it.
TEST(SessionHostile, OldPacketsAgainDoNotMeasureTheRoundTrip) {
    ToyMatch match(faults(oneWay(5), oneWay(5)));
    ASSERT_TRUE(match.runUntil([&] { return match.bothConfirmed(300); }, 60 * SECOND, [&] {
        if (match.host.session->state() != SessionState::Running || match.nowUs % 30'000 != 0) return;
        // As the joiner sent it a second ago, echoing the host's packet of
        // 10 ms before that.
        forgeInputs(match, static_cast<uint32_t>(match.nowUs - SECOND),
                    [&](Packet& old) { old.echoOf = static_cast<uint32_t>(match.nowUs - SECOND - 10'000); });
    }));
    // 5 ms each way, and up to a tick (30 ms) held before the answer.
    EXPECT_LE(match.host.session->roundTripUs(), 40'000);
    EXPECT_EQ(match.host.session->inputDelay(), 0);
    for (Tick t = 0; t < 300; ++t) ASSERT_EQ(match.host.confirmedInputs[t], match.join.confirmedInputs[t]);
}

}  // namespace
