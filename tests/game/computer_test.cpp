// The computer opponent: the same seed gives the same play, it only sets
// controls, four positions worked by hand (a shot through the bird held
// back, a crossing tank led, a bullet dodged where driving on is hit, a tank
// inside the bird's margin that drives out), rounds against a still player
// that all end, no round lost to the bird at any level, openings that differ
// by seed, and its levels' ranking.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "game/computer.h"
#include "game/frame_loop.h"
#include "game/step.h"
#include "game/tank.h"
#include "game_test_support.h"

namespace {

// Rounds of one computer against another; every state after every step.
std::vector<PlayState> computerMatch(Level green, Level blue, uint64_t seed, int rounds) {
    ComputerPlayer g = makeComputer(Tank::Green, green, seed);
    ComputerPlayer b = makeComputer(Tank::Blue, blue, seed + 1);
    std::vector<PlayState> states;
    PlayState state;
    for (int r = 0; r < rounds; ++r) {
        playHeadlessRound(
            state,
            [&](const PlayState& s) {
                states.push_back(s);
                return decide(g, s);
            },
            [&](const PlayState& s) { return decide(b, s); }, 6000);
        states.push_back(state);
    }
    return states;
}

TEST(ComputerTest, TheSameSeedGivesTheSamePlayAndAnotherSeedOther) {
    const std::vector<PlayState> first = computerMatch(Level::Normal, Level::Easy, 7, 4);
    EXPECT_EQ(computerMatch(Level::Normal, Level::Easy, 7, 4), first);
    EXPECT_NE(computerMatch(Level::Normal, Level::Easy, 8, 4), first);
}

TEST(ComputerTest, GeneratorIsSplitMixAndItsRangeMappingTheTopBitsScaled) {
    // splitmix64 from 0: its first outputs as the published generator gives them.
    uint64_t state = 0;
    EXPECT_EQ(nextRandom(state), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(nextRandom(state), 0x6E789E6AA1B965F4ull);
    // 0x06C45D18 is the top half of the third output, 0x06C45D188009454F.
    EXPECT_EQ(randomBelow(state, 100), static_cast<uint32_t>((0x06C45D18ull * 100) >> 32));
}

// The match state and the computer's memory, restored from 8 frames back and
// played again, come out as they were: its choices depend on nothing else.
TEST(ComputerTest, StateAndMemoryRestoredFromEightFramesBackPlayTheSameAgain) {
    struct Moment {
        PlayState state;
        ComputerPlayer green, blue;
    };
    Moment now{PlayState{}, makeComputer(Tank::Green, Level::Hard, 3), makeComputer(Tank::Blue, Level::Easy, 4)};
    resetRound(now.state);
    std::vector<Moment> history{now};
    const auto advance = [](Moment& m) {
        Controls c;
        c.green = decide(m.green, m.state);
        c.blue = decide(m.blue, m.state);
        c.space = true;
        step(m.state, c);
    };
    for (int t = 0; t < 1500; ++t) {
        advance(now);
        history.push_back(now);
        if (history.size() <= 8) continue;
        Moment again = history[history.size() - 9];
        for (int k = 0; k < 8; ++k) advance(again);
        ASSERT_EQ(again.state, now.state) << "frame " << t;
        ASSERT_EQ(again.green, now.green) << "frame " << t;
        ASSERT_EQ(again.blue, now.blue) << "frame " << t;
    }
}

// A computer at `level` driving blue, with green standing at `green`.
struct Position {
    PlayState state;
    ComputerPlayer computer;
};
Position position(const TankState& blue, const TankState& green, Level level = Level::Hard) {
    Position p{PlayState{}, makeComputer(Tank::Blue, level, 1)};
    p.state.blue = blue;
    p.state.green = green;
    return p;
}

TEST(ComputerTest, AShotLinedUpThroughTheBirdIsHeldBack) {
    // Both on the bird's row, facing each other across it.
    Position across = position(TankState{104, 216, 0, 270, 0}, TankState{488, 216, 0, 90, 0});
    EXPECT_FALSE(decide(across.computer, across.state).fire);
    // The same line 156 pixels higher passes well above the bird: it fires.
    Position above = position(TankState{104, 60, 0, 270, 0}, TankState{488, 60, 0, 90, 0});
    EXPECT_TRUE(decide(above.computer, above.state).fire);
}

TEST(ComputerTest, AShotAtATankCrossingItsPathIsLed) {
    // Blue at (104, 330) faces right: its bullet's box starts at x 142, y 350
    // and moves 9 pixels a frame, so its right edge reaches green's box (left
    // edge 488 + 8) in frame 39. Green drives down at 1.5 pixels a frame, 58.5
    // pixels in those 39 frames, and its box (y + 8 .. y + 40) must then
    // overlap the bullet's rows 350..355: green's y now between 251.5 and
    // 288.5. From 270 the shot lands; from 328, across the bullet's path
    // now, it would pass behind; standing at 270, the tank is not on the path.
    const TankState blue{104, 330, 0, 270, 0};
    struct Case {
        double greenY;
        double greenSpeed;
        bool fires;
    } cases[] = {{270, 1.5, true}, {328, 1.5, false}, {270, 0, false}};
    for (const Case& c : cases) {
        Position p = position(blue, TankState{488, c.greenY, c.greenSpeed, 180, 0});
        EXPECT_EQ(decide(p.computer, p.state).fire, c.fires) << "green at y " << c.greenY << ", speed " << c.greenSpeed;
    }
}

TEST(ComputerTest, ABulletCrossingItsWayIsDodgedWhereDrivingOnIsHit) {
    // Blue drives up at full speed (3 pixels a frame) toward green, who
    // stands straight above it: its shots line up, so its plan is to drive
    // on. Green's bullet flies right along y 360..365 across blue's way:
    // from x 95 it overlaps blue's box columns (208..240) after 12 to 16
    // moves, and blue's box top (399 + 8 - 3 per frame) comes down to the
    // bullet's bottom row 365 in frame 14. Braking from 3 takes 10 frames and
    // 13.5 pixels, so a braking tank's box stays below the bullet.
    Position p = position(TankState{200, 399, SPEED_LIMIT, 0, 0}, TankState{200, 32, 0, 180, 0});
    p.state.greenBullets[0] = BulletSlot{95, 360, 270, 1};
    PlayState drivingOn = p.state;
    std::optional<RoundOutcome> outcome;
    int frame = 0;
    for (; frame < 40 && !outcome; ++frame) outcome = step(drivingOn, Controls{});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->message, GREEN_SHOT_BLUE.message);
    EXPECT_EQ(frame, 14);

    for (frame = 0; frame < 40; ++frame) {
        Controls c;
        c.blue = decide(p.computer, p.state);
        c.blue.fire = false;  // its shots at green are not what is tested
        ASSERT_FALSE(step(p.state, c).has_value()) << "hit in frame " << frame + 1;
    }
}

TEST(ComputerTest, ATankInsideTheBirdsMarginDrivesOut) {
    // Blue's box (x + 8 .. x + 40, y + 8 .. y + 40) at 340..372, 186..218
    // reaches into the 8-pixel margin kept round the bird (296..344,
    // 216..264) without touching the bird (304..336, 224..256), standing and
    // facing up and right, away from it. Every way on starts inside the
    // margin; it must still find the one out, and never touch the bird.
    Position p = position(TankState{332, 178, 0, 315, 0}, TankState{104, 216, 0, 270, 0}, Level::Easy);
    const Box margin{296, 216, 48, 48};
    bool out = false;
    for (int frame = 0; frame < 60 && !out; ++frame) {
        Controls c;
        c.blue = decide(p.computer, p.state);
        c.blue.fire = false;
        ASSERT_FALSE(step(p.state, c).has_value()) << "frame " << frame + 1;
        out = boxesOverlap(tankBox(p.state.blue), margin) == 0;
    }
    EXPECT_TRUE(out) << "still at " << p.state.blue.x << ", " << p.state.blue.y;
}

// Rounds of `level` (on blue with odd seeds, green with even ones) against
// a player who drives `other` each frame, the computer kept from round to
// round as in the game: the longest round in frames, and the rounds it won
// and lost to its own bullet on the bird or driving over it.
struct RoundsAgainst {
    int longest = 0;
    int won = 0;
    int lostToBird = 0;
};
RoundsAgainst playAgainst(Level level, const TankDecider& other, int seeds, int rounds, int frameCap) {
    RoundsAgainst r;
    for (int seed = 1; seed <= seeds; ++seed) {
        const Tank tank = seed % 2 == 1 ? Tank::Blue : Tank::Green;
        ComputerPlayer computer = makeComputer(tank, level, static_cast<uint64_t>(seed));
        PlayState state;
        for (int round = 0; round < rounds; ++round) {
            int frames = 0;
            const TankDecider driven = [&](const PlayState& s) {
                ++frames;
                return decide(computer, s);
            };
            const int rule = tank == Tank::Green ? playHeadlessRound(state, driven, other, frameCap)
                                                 : playHeadlessRound(state, other, driven, frameCap);
            r.longest = std::max(r.longest, frames);
            if (rule == 0) continue;
            // Rules 1 and 5: green's bullet on the bird, green over it; 2 and 6 blue's.
            const bool birdRule = rule == 1 || rule == 2 || rule == 5 || rule == 6;
            if ((outcomeOfRule(rule).winner == Winner::Green) == (tank == Tank::Green)) ++r.won;
            else if (birdRule && (rule % 2 == 1) == (tank == Tank::Green)) ++r.lostToBird;
        }
    }
    return r;
}

// A player who presses nothing (SPACE apart, which starts the next round).
TankControls standsStill(const PlayState&) {
    return TankControls{};
}

// Against a still player every round ends, the computer's win, within 20 s
// at easy and 10 s at normal and hard: 666 and 333 frames of 30 ms. (The
// benchmark plays 1,000 seeds of this.)
TEST(ComputerTest, EveryRoundAgainstAStillPlayerEndsInTime) {
    struct Case {
        Level level;
        int frameLimit;
    } cases[] = {{Level::Easy, 20000 / FRAME_DELAY_MS}, {Level::Normal, 10000 / FRAME_DELAY_MS},
                 {Level::Hard, 10000 / FRAME_DELAY_MS}};
    for (const Case& c : cases) {
        const RoundsAgainst r = playAgainst(c.level, standsStill, 10, 3, 6000);
        EXPECT_LE(r.longest, c.frameLimit) << levelName(c.level);
        EXPECT_EQ(r.won, 30) << levelName(c.level);
    }
}

// No level loses a round to the bird: not against a still player, whose
// tank stands on the bird's row, so that the straight line to it crosses
// the bird, nor against one who circles on the far side of the bird.
// Easy's and normal's aiming errors turn shots off their line, so the
// guard must hold for the heading a shot is fired at, not the one aimed at.
TEST(ComputerTest, NoLevelLosesARoundToTheBird) {
    const TankDecider circling = [](const PlayState&) {
        TankControls c;
        c.faster = true;
        c.turnLeft = true;
        return c;
    };
    for (Level level : {Level::Easy, Level::Normal, Level::Hard}) {
        EXPECT_EQ(playAgainst(level, standsStill, 10, 3, 2000).lostToBird, 0) << levelName(level) << ", still";
        EXPECT_EQ(playAgainst(level, circling, 10, 3, 2000).lostToBird, 0) << levelName(level) << ", circling";
    }
}

// Each level opens its rounds in many ways, drawn from its seed: the
// computer tank's place and heading over a round's first 40 frames against
// a still player differ from seed to seed (the benchmark counts at least 20
// openings over 100 seeds; here at least 5 over 20).
TEST(ComputerTest, EveryLevelOpensInManyWays) {
    for (Level level : {Level::Easy, Level::Normal, Level::Hard}) {
        std::set<std::vector<double>> openings;
        for (uint64_t seed = 1; seed <= 20; ++seed) {
            ComputerPlayer computer = makeComputer(Tank::Blue, level, seed);
            std::vector<double> opening;
            PlayState state;
            playHeadlessRound(
                state, standsStill,
                [&](const PlayState& s) {
                    opening.insert(opening.end(), {s.blue.x, s.blue.y, static_cast<double>(s.blue.heading)});
                    return decide(computer, s);
                },
                40);
            openings.insert(opening);
        }
        EXPECT_GE(openings.size(), 5u) << levelName(level);
    }
}

// A share of rounds won by the first level, half of them on each colour.
double roundsWon(Level first, Level second, int rounds) {
    int won = 0;
    for (int r = 0; r < rounds; ++r) {
        const Tank firstTank = r % 2 == 0 ? Tank::Green : Tank::Blue;
        ComputerPlayer a = makeComputer(firstTank, first, 100 + 2 * r);
        ComputerPlayer b = makeComputer(otherTank(firstTank), second, 101 + 2 * r);
        ComputerPlayer& green = firstTank == Tank::Green ? a : b;
        ComputerPlayer& blue = firstTank == Tank::Green ? b : a;
        PlayState state;
        const int rule = playHeadlessRound(
            state, [&](const PlayState& s) { return decide(green, s); },
            [&](const PlayState& s) { return decide(blue, s); }, 6000);
        if (rule != 0 && (outcomeOfRule(rule).winner == Winner::Green) == (firstTank == Tank::Green)) ++won;
    }
    return static_cast<double>(won) / rounds;
}

// A quick ranking; the benchmark measures it over many more rounds.
TEST(ComputerTest, HardBeatsNormalAndNormalBeatsEasy) {
    EXPECT_GT(roundsWon(Level::Hard, Level::Normal, 40), 0.6);
    EXPECT_GT(roundsWon(Level::Normal, Level::Easy, 40), 0.6);
}

// The frame loop with the computer on blue, its controls kept as it gave
// them, then the loop again with those controls held as plain keys and no
// computer: the same frames.
using ComputerLoopTest = MatchTest;

TEST_F(ComputerLoopTest, ItsControlsReplayedAsPlainKeysGiveTheSameFrames) {
    std::vector<PlayState> played;
    std::vector<TankControls> given;
    int outcomes = 0;
    const auto greenKeys = [](int frame) {
        std::vector<int> keys;
        if (frame % 50 < 20) keys.push_back(GREEN_KEYS.turnLeft);
        if (frame % 30 < 12) keys.push_back(GREEN_KEYS.faster);
        if (frame % 7 == 0) keys.push_back(GREEN_KEYS.fire);
        return keys;
    };
    const auto tankKeys = [](const TankControls& c, const TankKeys& k, std::vector<int>& keys) {
        for (TankControl control : TANK_CONTROL_LIST)
            if (c[control]) keys.push_back(k[control]);
    };
    const auto run = [&](bool withComputer, std::vector<PlayState>& states) {
        ComputerPlayer computer = makeComputer(Tank::Blue, Level::Normal, 42);
        int tick = 0;
        const auto holdTick = [&] {
            std::vector<int> keys = greenKeys(tick);
            if (!withComputer && tick < static_cast<int>(given.size())) tankKeys(given[tick], BLUE_KEYS, keys);
            // SPACE only while the round-end screen waits, so that no tick
            // holds the frame that ends a round and the next round's first.
            if (match.endRule != 0) keys.push_back(SPACE_KEY);
            if (tick >= 600) keys = {ESC_KEY};
            headlessSetKeys(keys);
        };
        holdTick();
        headlessOnSleep([&](int) {
            ++tick;
            holdTick();
        });
        static_cast<PlayState&>(match) = PlayState{};
        const ControlSource source = [&](const Match& m, Controls& c) {
            c.blue = decide(computer, m);
            given.resize(static_cast<size_t>(tick) + 1);
            given[static_cast<size_t>(tick)] = c.blue;
        };
        playRounds(match,
                   FrameObserver{[&](const Match& m, const std::optional<RoundOutcome>& o) {
                       states.push_back(m);
                       if (o && withComputer) ++outcomes;
                   }},
                   withComputer ? source : ControlSource{});
    };
    run(true, played);
    std::vector<PlayState> replayed;
    run(false, replayed);
    ASSERT_GT(played.size(), 300u);
    EXPECT_GE(outcomes, 2) << "rounds should end and start again on the way";
    EXPECT_TRUE(replayed == played) << "the runs part after frame "
                                    << std::mismatch(played.begin(), played.end(), replayed.begin(), replayed.end()).first - played.begin();
}

}  // namespace
