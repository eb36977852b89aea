// computer_bench: headless matches of the computer opponent against itself
// and two baselines written for this benchmark, on the pure step (no screen).
//
//   computer_bench [--seeds K] [--rounds N] [--still-seeds S]
//                                             the table: K seeds (5), N rounds
//                                             per seed and pairing (100); S
//                                             seeds per level against the
//                                             still player (1,000)
//   computer_bench --decisions N [--against K] hard (green) against K (hard,
//                                             or normal, easy, random, chaser)
//                                             until hard has decided N times,
//                                             for callgrind: prints that number
//
// Every round is capped at 6,000 frames; a round that reaches the cap is
// won by neither. Each pairing plays half of its rounds with the colours
// swapped, since green wins when both tanks hit in the same frame. A figure
// is the share over all seeds, with the lowest and highest seed's share.
//
// The baselines:
//   random  holds random controls, each set kept for 3 to 40 frames;
//   chaser  turns toward the other tank, drives at it, and fires when its
//           heading is within 10 degrees of the other tank's direction,
//           never when the shot's path would cross the bird's box; it turns
//           away and brakes when it would drive onto the bird (else it would
//           lose most rounds on its own);
//   still   presses nothing in play, only SPACE to start each next round:
//           each level plays a match of STILL_ROUNDS rounds against it per
//           seed, the computer on blue with odd seeds and on green with even
//           ones, and every round must end within STILL_LIMIT_MS. Its first
//           rounds give the openings: the computer tank's x, y and heading
//           over a round's first OPENING_FRAMES frames, counted distinct over
//           100 seeds on each colour.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "game/bullets.h"
#include "game/computer.h"
#include "game/frame_loop.h"
#include "game/step.h"
#include "game/tank.h"

namespace {

constexpr int FRAME_CAP = 6000;
constexpr double COS_10_DEGREES = 0.98480775301220802;

enum class Kind { Easy, Normal, Hard, Random, Chaser };

const char* kindName(Kind k) {
    switch (k) {
        case Kind::Easy: return "easy";
        case Kind::Normal: return "normal";
        case Kind::Hard: return "hard";
        case Kind::Random: return "random";
        case Kind::Chaser: return "chaser";
    }
    return "?";
}

struct RandomPlayer {
    uint64_t random;
    TankControls held{};
    int left = 0;

    TankControls decide() {
        if (left == 0) {
            held = TankControls{randomBelow(random, 2) == 1, randomBelow(random, 2) == 1,
                                randomBelow(random, 2) == 1, randomBelow(random, 2) == 1,
                                randomBelow(random, 2) == 1};
            left = 3 + static_cast<int>(randomBelow(random, 38));
        }
        --left;
        return held;
    }
};

bool pathCrossesBird(const TankState& shooter, int32_t heading) {
    TankState aimed = shooter;
    aimed.heading = heading;
    BulletSlots slots{};
    fireBullet(aimed, slots);
    BulletSlot b = slots[0];
    for (;;) {
        flyBullet(b);
        if (b.active == 0) return false;
        if (boxesOverlap(bulletBox(b.x, b.y), BIRD_BOX) == 1) return true;
    }
}

bool drivesOntoBird(TankState tank, const TankControls& c) {
    for (int i = 0; i < 12; ++i) {
        steerTank(tank, c);
        updateTank(tank);
        if (boxesOverlap(tankBox(tank), BIRD_BOX) == 1) return true;
    }
    return false;
}

TankControls chase(const PlayState& state, Tank tank) {
    const TankState& me = tankOf(state, tank);
    const TankState& other = tankOf(state, otherTank(tank));
    const SinCos a = headingSinCos(me.heading);
    const double dx = other.x - me.x;
    const double dy = other.y - me.y;
    const double cross = -a.sin * dy - (-a.cos) * dx;
    const double dot = -a.sin * dx - a.cos * dy;
    TankControls c{};
    if (cross < 0 || (cross == 0 && dot < 0)) c.turnLeft = true;
    else if (cross > 0) c.turnRight = true;
    c.faster = true;
    if (drivesOntoBird(me, c)) {
        // Turn the way that takes the tank's course off the bird's centre.
        const double bx = BIRD_X + 16 - (me.x + 24);
        const double by = BIRD_Y + 16 - (me.y + 24);
        const double birdCross = -a.sin * by - (-a.cos) * bx;
        c = TankControls{};
        c.slower = true;
        if (birdCross < 0) c.turnRight = true;
        else c.turnLeft = true;
    }
    const double distance = std::sqrt(dx * dx + dy * dy);
    const int32_t heading = me.heading + (c.turnLeft ? 3 : 0) - (c.turnRight ? 3 : 0);
    const SinCos h = headingSinCos(heading);
    const double lined = distance > 0 ? (-h.sin * dx - h.cos * dy) / distance : 1;
    c.fire = lined >= COS_10_DEGREES && !pathCrossesBird(me, heading);
    return c;
}

struct Player {
    Kind kind;
    Tank tank;
    ComputerPlayer computer;
    RandomPlayer random;

    TankControls decide(const PlayState& state) {
        switch (kind) {
            case Kind::Random: return random.decide();
            case Kind::Chaser: return chase(state, tank);
            default: return ::decide(computer, state);
        }
    }
};

Player makePlayer(Kind kind, Tank tank, uint64_t seed) {
    Player p{kind, tank, {}, RandomPlayer{seed}};
    if (kind == Kind::Easy) p.computer = makeComputer(tank, Level::Easy, seed);
    if (kind == Kind::Normal) p.computer = makeComputer(tank, Level::Normal, seed);
    if (kind == Kind::Hard) p.computer = makeComputer(tank, Level::Hard, seed);
    return p;
}

// What happened to the first player of a pairing in its rounds.
struct Tally {
    int rounds = 0;
    int won = 0;
    int lost = 0;
    int lostToBird = 0;  // its own bullet on the bird, or it drove over the bird
    int capped = 0;
    long long frames = 0;
};

bool shotOrRanOverBird(int rule, Tank tank) {
    if (tank == Tank::Green) return rule == 1 || rule == 5;
    return rule == 2 || rule == 6;
}

Tally playPairing(Kind first, Kind second, uint64_t seed, int rounds) {
    Tally t;
    for (int r = 0; r < rounds; ++r) {
        const Tank firstTank = r % 2 == 0 ? Tank::Green : Tank::Blue;
        const uint64_t roundSeed = seed * 1000003 + static_cast<uint64_t>(r) * 2;
        Player a = makePlayer(first, firstTank, roundSeed);
        Player b = makePlayer(second, otherTank(firstTank), roundSeed + 1);
        Player& green = firstTank == Tank::Green ? a : b;
        Player& blue = firstTank == Tank::Green ? b : a;
        PlayState state;
        long long frames = 0;
        const int rule = playHeadlessRound(
            state, [&](const PlayState& s) { ++frames; return green.decide(s); },
            [&](const PlayState& s) { return blue.decide(s); }, FRAME_CAP);
        ++t.rounds;
        t.frames += frames;
        if (rule == 0) {
            ++t.capped;
            continue;
        }
        const Winner winner = outcomeOfRule(rule).winner;
        const bool firstWon = (winner == Winner::Green) == (firstTank == Tank::Green);
        if (firstWon) {
            ++t.won;
        } else {
            ++t.lost;
            if (shotOrRanOverBird(rule, firstTank)) ++t.lostToBird;
        }
    }
    return t;
}

struct Figure {
    std::vector<double> perSeed;
    long long part = 0;
    long long whole = 0;
};

void addFigure(Figure& f, long long part, long long whole) {
    f.perSeed.push_back(whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0);
    f.part += part;
    f.whole += whole;
}

void printFigure(const char* what, const Figure& f, const char* target) {
    double low = 100, high = 0;
    for (double v : f.perSeed) {
        if (v < low) low = v;
        if (v > high) high = v;
    }
    std::printf("| %s | %.1f%% (%lld of %lld) | %.1f%% to %.1f%% | %s |\n", what,
                100.0 * static_cast<double>(f.part) / static_cast<double>(f.whole), f.part, f.whole, low, high,
                target);
}

// The pairings: each figure the share over all seeds.
void printPairings(int seeds, int rounds) {
    struct Pairing {
        Kind first, second;
        const char* target;
    };
    const Pairing pairings[] = {
        {Kind::Hard, Kind::Normal, "at least 70%"},   {Kind::Normal, Kind::Easy, "at least 70%"},
        {Kind::Hard, Kind::Chaser, "at least 90%"},   {Kind::Easy, Kind::Chaser, "at most 50%"},
        {Kind::Easy, Kind::Random, "at least 90%"},   {Kind::Normal, Kind::Random, "at least 90%"},
        {Kind::Hard, Kind::Random, "at least 90%"},   {Kind::Hard, Kind::Hard, "-"},
        {Kind::Normal, Kind::Normal, "-"},
    };
    std::printf("%d seeds x %d rounds per pairing, %d frames at most per round\n\n", seeds, rounds, FRAME_CAP);
    std::printf("| what | figure | spread across seeds | target |\n|---|---|---|---|\n");
    Figure birdLosses;
    for (const Pairing& p : pairings) {
        Figure won, ended;
        long long frames = 0;
        for (int s = 1; s <= seeds; ++s) {
            const Tally t = playPairing(p.first, p.second, static_cast<uint64_t>(s), rounds);
            addFigure(won, t.won, t.rounds);
            addFigure(ended, t.rounds - t.capped, t.rounds);
            frames += t.frames;
            addFigure(birdLosses, t.lostToBird, t.rounds);
        }
        const std::string what = std::string(kindName(p.first)) + " against " + kindName(p.second) + ", rounds won";
        printFigure(what.c_str(), won, p.target);
        const std::string endedWhat = std::string(kindName(p.first)) + " against " + kindName(p.second) +
                                      ", rounds ended before the cap";
        printFigure(endedWhat.c_str(), ended, p.first == Kind::Hard && p.second == Kind::Hard ? "at least 95%" : "-");
        std::fprintf(stderr, "%s-%s: %.0f frames per round\n", kindName(p.first), kindName(p.second),
                     static_cast<double>(frames) / static_cast<double>(won.whole));
    }
    printFigure("every level, rounds lost to their own bullet on the bird or driving over it", birdLosses,
                "at most 2%");
}

// Hard plays green against `opponent` on blue until it has decided
// `frames` times; only its decisions are counted (and profiled).
// Against the still player: a level's longest round in frames, and what
// became of its rounds.
constexpr int STILL_ROUNDS = 5;
constexpr int OPENING_FRAMES = 40;
constexpr int OPENING_SEEDS = 100;

int stillLimitMs(Level level) {
    return level == Level::Easy ? 20000 : 10000;
}

struct StillTally {
    int rounds = 0;
    int won = 0;
    int lostToBird = 0;
    int overLimit = 0;
    int longest = 0;       // frames
    uint64_t longestSeed = 0;
    long long frames = 0;
};

StillTally playStill(Level level, int seeds) {
    StillTally t;
    const int limit = stillLimitMs(level) / FRAME_DELAY_MS;
    for (int s = 1; s <= seeds; ++s) {
        const Tank tank = s % 2 == 1 ? Tank::Blue : Tank::Green;
        ComputerPlayer computer = makeComputer(tank, level, static_cast<uint64_t>(s));
        const TankDecider still = [](const PlayState&) { return TankControls{}; };
        const TankDecider driven = [&](const PlayState& state) { return decide(computer, state); };
        PlayState state;
        for (int r = 0; r < STILL_ROUNDS; ++r) {
            int frames = 0;
            const TankDecider counted = [&](const PlayState& state) { ++frames; return driven(state); };
            const int rule = tank == Tank::Green ? playHeadlessRound(state, counted, still, FRAME_CAP)
                                                 : playHeadlessRound(state, still, counted, FRAME_CAP);
            ++t.rounds;
            t.frames += frames;
            if (frames > t.longest) {
                t.longest = frames;
                t.longestSeed = static_cast<uint64_t>(s);
            }
            if (frames > limit || rule == 0) ++t.overLimit;
            if (rule == 0) continue;
            if ((outcomeOfRule(rule).winner == Winner::Green) == (tank == Tank::Green)) ++t.won;
            else if (shotOrRanOverBird(rule, tank)) ++t.lostToBird;
        }
    }
    return t;
}

// The distinct openings of a level against the still player over
// OPENING_SEEDS seeds with the computer on `tank`: each its first round's
// first OPENING_FRAMES frames of the computer tank's x, y and heading.
int openings(Level level, Tank tank) {
    std::set<std::vector<double>> seen;
    for (int s = 1; s <= OPENING_SEEDS; ++s) {
        ComputerPlayer computer = makeComputer(tank, level, static_cast<uint64_t>(s));
        std::vector<double> opening;
        const TankDecider still = [](const PlayState&) { return TankControls{}; };
        const TankDecider driven = [&](const PlayState& state) {
            const TankState& me = tankOf(state, tank);
            opening.insert(opening.end(), {me.x, me.y, static_cast<double>(me.heading)});
            return decide(computer, state);
        };
        PlayState state;
        if (tank == Tank::Green) playHeadlessRound(state, driven, still, OPENING_FRAMES);
        else playHeadlessRound(state, still, driven, OPENING_FRAMES);
        // The place after the last decision counts too.
        const TankState& me = tankOf(state, tank);
        opening.insert(opening.end(), {me.x, me.y, static_cast<double>(me.heading)});
        seen.insert(opening);
    }
    return static_cast<int>(seen.size());
}

void printStill(int seeds) {
    std::printf("\nAgainst the still player: %d seeds per level, a match of %d rounds each\n\n", seeds,
                STILL_ROUNDS);
    std::printf("| level | longest round | rounds over the limit | rounds won | lost to the bird | frames per "
                "round | openings over %d seeds (blue, green) | target |\n|---|---|---|---|---|---|---|---|\n",
                OPENING_SEEDS);
    for (Level level : {Level::Easy, Level::Normal, Level::Hard}) {
        const StillTally t = playStill(level, seeds);
        std::printf("| %s | %d frames, %.2f s (seed %llu) | %d of %d | %.1f%% | %d | %.0f | %d, %d | every round "
                    "within %d s (%d frames); at least 20 openings |\n",
                    std::string(levelName(level)).c_str(), t.longest, t.longest * FRAME_DELAY_MS / 1000.0,
                    static_cast<unsigned long long>(t.longestSeed), t.overLimit, t.rounds,
                    100.0 * t.won / t.rounds, t.lostToBird, static_cast<double>(t.frames) / t.rounds,
                    openings(level, Tank::Blue), openings(level, Tank::Green), stillLimitMs(level) / 1000,
                    stillLimitMs(level) / FRAME_DELAY_MS);
    }
}

int decisionsOnly(long long frames, Kind opponent) {
    long long decisions = 0;
    uint64_t seed = 1;
    while (decisions < frames) {
        Player a = makePlayer(Kind::Hard, Tank::Green, seed++);
        Player b = makePlayer(opponent, Tank::Blue, seed++);
        PlayState state;
        playHeadlessRound(
            state, [&](const PlayState& s) { ++decisions; return a.decide(s); },
            [&](const PlayState& s) { return b.decide(s); },
            static_cast<int>(std::min<long long>(FRAME_CAP, frames - decisions + 1)));
    }
    std::printf("decisions: %lld\n", decisions);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int seeds = 5;
    int rounds = 100;
    int stillSeeds = 1000;
    long long decisions = 0;
    Kind against = Kind::Hard;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (arg == "--seeds") seeds = static_cast<int>(value);
        else if (arg == "--rounds") rounds = static_cast<int>(value);
        else if (arg == "--still-seeds") stillSeeds = static_cast<int>(value);
        else if (arg == "--decisions") decisions = value;
        else if (arg == "--against") {
            const std::string kind = argv[i + 1];
            for (Kind k : {Kind::Easy, Kind::Normal, Kind::Hard, Kind::Random, Kind::Chaser})
                if (kind == kindName(k)) against = k;
        }
    }
    if (decisions > 0) return decisionsOnly(decisions, against);
    if (seeds < 0 || rounds < 2 || stillSeeds < 0) {
        std::fprintf(stderr,
                     "usage: computer_bench [--seeds K] [--rounds N] [--still-seeds S] | --decisions N [--against "
                     "KIND]\n");
        return 2;
    }

    if (seeds > 0) printPairings(seeds, rounds);
    if (stillSeeds > 0) printStill(stillSeeds);
    return 0;
}
