// The sync layer on its own, over the toy game: no session, no clock, no
// packets. The peer's inputs arrive late by hand and change every tick, so
// that every prediction is wrong; after every tick the newest state and
// every confirmed one are compared with plain runs of the toy game.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "net/sync_layer.h"
#include "net_test_support.h"

namespace {

// The peer's real input at tick t: never the same two ticks running, so a
// prediction (the last known input, repeated) is always wrong.
NetInput peerInput(Tick t) { return static_cast<NetInput>(t * 37 + 11); }

// The local player's input of tick t at input delay `delay`: the first
// `delay` ticks have none.
NetInput localInput(Tick t, int delay) {
    return t < static_cast<Tick>(delay) ? NetInput{0} : scriptedInput(3, 0, t - static_cast<Tick>(delay));
}

// Both inputs of tick t in the players' order, with the peer's as the sync
// layer knows or predicts it when it holds the peer's inputs of ticks
// 0..known-1.
NetInputs inputsOf(int localPlayer, Tick t, int delay, Tick known) {
    const NetInput theirs = t < known ? peerInput(t) : known == 0 ? NetInput{0} : peerInput(known - 1);
    const NetInput ours = localInput(t, delay);
    return localPlayer == 0 ? NetInputs{ours, theirs} : NetInputs{theirs, ours};
}

// The toy game after `ticks` ticks, the peer's inputs known as above.
ToyState plainRun(int localPlayer, Tick ticks, int delay, Tick known) {
    ToyState s;
    for (Tick t = 0; t < ticks; ++t) s = stepToy(s, inputsOf(localPlayer, t, delay, known));
    return s;
}

// Gives the sync layer the peer's inputs of ticks 0..upTo-1.
void deliverPeerInputs(SyncLayer& sync, Tick upTo) {
    for (Tick t = sync.remoteCount(); t < upTo; ++t) {
        const NetInput in = peerInput(t);
        sync.addRemoteInputs(t, &in, 1);
    }
}

struct LagCase {
    const char* name;
    int localPlayer;
    int delay;
    // How many ticks behind the newest tick the peer's inputs are before tick
    // t runs: 1..MAX_PREDICTION.
    int (*lag)(Tick t);
};

void PrintTo(const LagCase& c, std::ostream* os) { *os << c.name; }

class SyncLayerRollback : public ::testing::TestWithParam<LagCase> {};

TEST_P(SyncLayerRollback, EachLateInputRollsBackAndEveryTickMatchesPlainRuns) {
    const LagCase& c = GetParam();
    Side game;
    game.player = c.localPlayer;
    SyncLayer sync(game.callbacks(), c.localPlayer);
    sync.begin();
    constexpr Tick TICKS = 300;
    SyncStats expected;
    for (Tick t = 0; t < TICKS; ++t) {
        const Tick before = sync.remoteCount();
        const Tick known = static_cast<Tick>(std::max<int64_t>(before, int64_t{t} - c.lag(t) + 1));
        deliverPeerInputs(sync, known);
        // The input of a tick already advanced on a prediction came: back
        // to that tick, and forward again over it and every one after.
        if (known > before && before < t) {
            const int depth = static_cast<int>(t - before);
            ++expected.rollbacks;
            expected.deepestRollback = std::max(expected.deepestRollback, depth);
            expected.ticksResimulated += static_cast<uint64_t>(depth);
        }
        ASSERT_TRUE(sync.mayAdvance(sync.localCount())) << "tick " << t;
        sync.addLocalInput(scriptedInput(3, 0, t), c.delay);  // read at tick t, the input of t + delay
        sync.advance();

        ASSERT_EQ(sync.fault(), SyncFault::None) << "tick " << t;
        ASSERT_EQ(sync.tick(), t + 1);
        ASSERT_EQ(game.state, plainRun(c.localPlayer, t + 1, c.delay, known)) << "tick " << t;
        ASSERT_EQ(sync.confirmed(), known);
        ASSERT_EQ(game.confirmedStates.size(), known);
        for (Tick k = before; k < known; ++k) {
            ASSERT_EQ(game.confirmedInputs[k], inputsOf(c.localPlayer, k, c.delay, TICKS)) << "tick " << k;
            ASSERT_EQ(game.confirmedStates[k], plainRun(c.localPlayer, k + 1, c.delay, TICKS)) << "tick " << k;
        }
    }
    EXPECT_EQ(sync.stats().rollbacks, expected.rollbacks);
    EXPECT_EQ(sync.stats().deepestRollback, expected.deepestRollback);
    EXPECT_EQ(sync.stats().ticksResimulated, expected.ticksResimulated);
    EXPECT_LE(sync.stats().deepestRollback, MAX_PREDICTION);
}

INSTANTIATE_TEST_SUITE_P(
    Lags, SyncLayerRollback,
    ::testing::Values(
        // The peer as far behind as the cap allows: once past the first
        // ticks, every tick rolls back MAX_PREDICTION ticks, the deepest
        // rollback there is.
        LagCase{"host, at the cap", 0, 0, [](Tick) { return MAX_PREDICTION; }},
        // Lags that change from tick to tick, rising and falling.
        LagCase{"joiner, varying, delay 2", 1, 2, [](Tick t) { return 1 + static_cast<int>((t * 7 + t / 5) % MAX_PREDICTION); }}),
    caseName<LagCase>);

// Prediction stops MAX_PREDICTION ticks past the peer's last known input;
// and the local inputs the peer lacks are never overwritten: the layer stops
// first, with each of them still as it was given.
TEST(SyncLayerLimits, NoFurtherThanTheCapNorPastTheInputsThePeerLacks) {
    Side game;
    SyncLayer sync(game.callbacks(), 0);
    sync.begin();
    Tick ran = 0;
    while (sync.mayAdvance(sync.localCount())) {
        sync.addLocalInput(1, 0);
        sync.advance();
        ++ran;
        ASSERT_LE(ran, 1000u);
    }
    EXPECT_EQ(ran, Tick{MAX_PREDICTION});
    deliverPeerInputs(sync, 1);
    EXPECT_TRUE(sync.mayAdvance(sync.localCount()));

    // The peer holds none of ours; its inputs keep coming.
    Side other;
    SyncLayer lacking(other.callbacks(), 0);
    lacking.begin();
    for (Tick t = 0; lacking.mayAdvance(0); ++t) {
        deliverPeerInputs(lacking, t + 1);
        lacking.addLocalInput(scriptedInput(5, 0, t), 0);
        lacking.advance();
        ASSERT_LE(t, 1000u);
    }
    ASSERT_GT(lacking.localCount(), Tick{SyncLayer::INPUT_RING / 2});
    for (Tick t = 0; t < lacking.localCount(); ++t)
        ASSERT_EQ(lacking.localInput(t), scriptedInput(5, 0, t)) << "tick " << t;
}

// A burst of the peer's inputs far ahead is taken up to the horizon and no
// further, and overwrites none that a rollback or a confirmation still
// reads: the match confirms what a plain run gives, the rest of the inputs
// coming again later (as a peer resends them).
TEST(SyncLayerLimits, ABurstOfThePeersInputsStopsAtTheHorizon) {
    Side game;
    SyncLayer sync(game.callbacks(), 0);
    sync.begin();
    for (Tick t = 0; t < Tick{MAX_PREDICTION}; ++t) {
        sync.addLocalInput(scriptedInput(3, 0, t), 0);
        sync.advance();
    }
    std::vector<NetInput> burst(1000);
    for (Tick t = 0; t < burst.size(); ++t) burst[t] = peerInput(t);
    sync.addRemoteInputs(0, burst.data(), static_cast<uint32_t>(burst.size()));
    EXPECT_EQ(sync.remoteCount(), MAX_PREDICTION + SyncLayer::INPUT_HORIZON);

    constexpr Tick TICKS = 300;
    for (Tick t = MAX_PREDICTION; t < TICKS; ++t) {
        deliverPeerInputs(sync, t + 1);
        sync.addLocalInput(scriptedInput(3, 0, t), 0);
        sync.advance();
    }
    ASSERT_EQ(game.confirmedStates.size(), TICKS);
    ToyState plain;
    for (Tick t = 0; t < TICKS; ++t) {
        plain = stepToy(plain, inputsOf(0, t, 0, TICKS));
        ASSERT_EQ(game.confirmedStates[t], plain) << "tick " << t;
    }
}

// Each saved state carries its tick: the states of the last STATE_RING
// ticks load back as they were; any other tick is refused by name, loads
// nothing and stops the layer.
TEST(SyncLayerStates, OnlyTheStatesOfTheKeptTicksLoad) {
    constexpr Tick TICKS = 40;
    const auto advanced = [](Side& game, SyncLayer& sync) {
        sync.begin();
        for (Tick t = 0; t < TICKS; ++t) {
            deliverPeerInputs(sync, t + 1);
            sync.addLocalInput(localInput(t, 0), 0);
            sync.advance();
        }
        EXPECT_EQ(game.state, plainRun(0, TICKS, 0, TICKS));
    };
    {
        Side game;
        SyncLayer sync(game.callbacks(), 0);
        advanced(game, sync);
        for (Tick k = TICKS + 1 - SyncLayer::STATE_RING; k <= TICKS; ++k) {
            EXPECT_EQ(sync.loadState(k), SyncFault::None) << "tick " << k;
            EXPECT_EQ(game.state, plainRun(0, k, 0, TICKS)) << "tick " << k;
        }
    }
    const std::pair<const char*, Tick> refused[] = {
        {"overwritten", TICKS - SyncLayer::STATE_RING},
        {"long gone", 3},
        {"not yet saved", TICKS + 1},
    };
    for (const auto& [name, k] : refused) {
        SCOPED_TRACE(name);
        Side game;
        SyncLayer sync(game.callbacks(), 0);
        advanced(game, sync);
        const ToyState before = game.state;
        EXPECT_EQ(sync.loadState(k), SyncFault::StateNotKept);
        EXPECT_EQ(sync.fault(), SyncFault::StateNotKept);
        EXPECT_EQ(sync.faultTick(), k);
        EXPECT_EQ(game.state, before);
        sync.addLocalInput(0, 0);
        sync.advance();
        EXPECT_EQ(sync.tick(), TICKS);
        EXPECT_EQ(game.state, before);
    }
}

}  // namespace
