// The game's callbacks as the session drives them in a rollback: a state
// saved after every tick, loaded again from up to MAX_PREDICTION ticks back,
// advanced through inputs first guessed wrong and then through the real
// ones, comes out byte for byte as it was, and the ticks that end a round
// end it again. This program links the rules alone: nothing it calls can
// draw, read a key or let time pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "game/online_input.h"
#include "game/play_callbacks.h"
#include "split_mix.h"

namespace {

TankControls randomTank(SplitMix& random) {
    return TankControls{random.chance(30), random.chance(30), random.chance(40), random.chance(15),
                        random.chance(25)};
}

// Each player's byte holds for a few ticks, as held keys do, so that the
// session's guess (the peer's last byte again) is often right and sometimes not.
std::vector<NetInputs> heldInputs(uint64_t seed, size_t ticks) {
    SplitMix random{seed};
    std::vector<NetInputs> inputs(ticks);
    NetInputs held{};
    for (NetInputs& tick : inputs) {
        for (NetInput& byte : held)
            if (random.chance(30)) byte = packInput(randomTank(random), random.chance(15), false);
        tick = held;
    }
    return inputs;
}

TEST(RollbackSync, EveryTickRolledBackAndAdvancedAgainComesOutTheSame) {
    constexpr Tick TICKS = 1500;
    for (uint64_t seed : {31u, 32u, 33u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        const std::vector<NetInputs> inputs = heldInputs(seed, TICKS);
        PlayState state;
        resetRound(state);
        std::vector<Tick> ended;  // ticks in which a round ended, as last advanced
        const GameCallbacks game = playStateCallbacks(state, [&ended](Tick tick, bool roundEnded) {
            if (roundEnded) ended.push_back(tick);
        });

        std::vector<std::vector<uint8_t>> saved(1);  // saved[t]: after t ticks
        game.save(saved[0]);
        std::vector<Tick> endedFirst;
        for (Tick t = 0; t < TICKS; ++t) {
            game.advance(t, inputs[t]);
            saved.emplace_back();
            game.save(saved.back());
            endedFirst = ended;

            std::vector<uint8_t> again;
            for (Tick depth = 1; depth <= std::min<Tick>(t + 1, MAX_PREDICTION); ++depth) {
                const Tick from = t + 1 - depth;
                // Guessed wrong: the joiner's byte of tick `from`, its faster
                // bit flipped, held on.
                const auto guess = static_cast<NetInput>(inputs[from][1] ^ 0x04);
                game.load(saved[from]);
                for (Tick k = from; k <= t; ++k) game.advance(k, NetInputs{inputs[k][0], guess});
                // Then the real inputs arrive: back to the state before the guess.
                game.load(saved[from]);
                ended.erase(std::remove_if(ended.begin(), ended.end(), [from](Tick e) { return e >= from; }),
                            ended.end());
                for (Tick k = from; k <= t; ++k) game.advance(k, inputs[k]);
                game.save(again);
                ASSERT_EQ(again, saved[t + 1]) << "tick " << t << ", rolled back " << depth;
                ASSERT_EQ(ended, endedFirst) << "tick " << t << ", rolled back " << depth;
            }
        }
        EXPECT_GE(endedFirst.size(), 5u) << "the play should end rounds and start new ones";
    }
}

}  // namespace
