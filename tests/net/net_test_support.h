// The session tests' toy game and the harness that plays it between two
// sessions over an in-process LinkPair, on simulated time.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "net/link_pair.h"
#include "net/session.h"
#include "net/split_mix.h"

// A few integers stepped from both inputs: held[p] counts the ticks in which
// player p held bit 0, mix depends on every input and its order.
struct ToyState {
    uint32_t ticks = 0;
    int32_t held[2] = {0, 0};
    uint32_t mix = 2166136261u;

    friend bool operator==(const ToyState&, const ToyState&) = default;
};

inline void PrintTo(const ToyState& s, std::ostream* os) {
    *os << "{ticks " << s.ticks << ", held " << s.held[0] << " and " << s.held[1] << ", mix " << s.mix << "}";
}

inline ToyState stepToy(ToyState s, const NetInputs& in) {
    for (int p = 0; p < 2; ++p) s.held[p] += in[p] & 1;
    s.mix = (s.mix ^ in[0] ^ (uint32_t{in[1]} << 8) ^ (s.ticks << 16)) * 16777619u;
    ++s.ticks;
    return s;
}

inline ToyState toyFrom(const std::vector<uint8_t>& bytes) {
    ToyState s;
    if (bytes.size() == sizeof s) std::memcpy(&s, bytes.data(), sizeof s);
    return s;
}

// A player's input at his own k-th tick: runs of 1 to 6 ticks of one random
// value, so that repeating the last input is sometimes right, often not.
inline NetInput scriptedInput(uint64_t seed, int player, uint64_t k) {
    const uint64_t run = k / (1 + splitMixFinish(seed * 31 + static_cast<uint64_t>(player)) % 6);
    return static_cast<NetInput>(
        splitMixFinish(seed ^ (run * 2 + static_cast<uint64_t>(player)) * SPLIT_MIX_GAMMA));
}

// A parameterised case's name for gtest: the letters and digits of the
// case's `name`.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

struct Side;
// Both sides confirmed the same inputs for each of their common ticks, and
// the states a plain run of those inputs gives (each tick once and in order:
// the toy's confirmed callback checks that).
void expectConfirmedAlike(const Side& host, const Side& join);

struct MatchSetup {
    LinkConditions hostToJoin, joinToHost;
    int hostDelay = -1, joinDelay = -1;
    double hostClockRate = 1.0, joinClockRate = 1.0;
    uint64_t seed = 1;
    std::string hostVersion = "1.0.0", joinVersion = "1.0.0";
    int64_t dropLimitUs = 60'000'000;  // SessionConfig::dropLimitUs
};

// One player's machine: the toy game, its session and what it confirmed.
struct Side {
    int player = 0;
    ToyState state;
    std::unique_ptr<Session> session;
    std::function<NetInput(uint64_t k)> input;  // the local player's input at local tick k
    uint64_t localTicks = 0;
    std::vector<NetInputs> confirmedInputs;
    std::vector<ToyState> confirmedStates;
    Tick desyncAt = UINT32_MAX;  // advancing this tick here goes wrong
    bool frozen = false;         // the machine stopped: no polls, no ticks
    int deepestPrediction = 0;   // most ticks advanced past the confirmed ones

    GameCallbacks callbacks() {
        GameCallbacks g;
        g.save = [this](std::vector<uint8_t>& out) {
            out.resize(sizeof state);
            std::memcpy(out.data(), &state, sizeof state);
        };
        g.load = [this](const std::vector<uint8_t>& in) { state = toyFrom(in); };
        g.advance = [this](Tick t, const NetInputs& in) {
            state = stepToy(state, in);
            if (t == desyncAt) state.mix ^= 1;
        };
        g.confirmed = [this](Tick t, const NetInputs& in, const std::vector<uint8_t>& after) {
            EXPECT_EQ(t, confirmedInputs.size()) << "player " << player << " confirmed out of order";
            confirmedInputs.push_back(in);
            confirmedStates.push_back(toyFrom(after));
        };
        return g;
    }

    // One look at the machine: poll, and every tick that is due.
    void step() {
        if (frozen) return;
        session->poll();
        while (session->tickDue()) {
            session->tick(input(localTicks++));
            const int ahead = static_cast<int>(session->currentTick() - session->confirmedTicks());
            deepestPrediction = std::max(deepestPrediction, ahead);
        }
    }
};

inline void expectConfirmedAlike(const Side& host, const Side& join) {
    const size_t ticks = std::min(host.confirmedInputs.size(), join.confirmedInputs.size());
    ToyState plain;
    for (size_t t = 0; t < ticks; ++t) {
        ASSERT_EQ(host.confirmedInputs[t], join.confirmedInputs[t]) << "tick " << t;
        plain = stepToy(plain, host.confirmedInputs[t]);
        ASSERT_EQ(host.confirmedStates[t], plain) << "tick " << t;
        ASSERT_EQ(join.confirmedStates[t], plain) << "tick " << t;
    }
}

// Two machines on one simulated clock. Each machine's clock may run at its
// own rate (1.01: one percent fast).
class ToyMatch {
public:
    explicit ToyMatch(const MatchSetup& setup)
        : setup_(setup), pair_([this] { return nowUs; }, setup.seed, setup.hostToJoin, setup.joinToHost) {
        host.player = 0;
        join.player = 1;
        host.input = [s = setup.seed](uint64_t k) { return scriptedInput(s, 0, k); };
        join.input = [s = setup.seed](uint64_t k) { return scriptedInput(s, 1, k); };
        host.session = makeSession(host, Role::Host, setup.hostDelay, setup.hostClockRate, setup.hostVersion,
                                   pair_.a());
        join.session = makeSession(join, Role::Join, setup.joinDelay, setup.joinClockRate, setup.joinVersion,
                                   pair_.b());
    }

    // Runs in 1 ms steps until `done` holds or `limitUs` of simulated time
    // passed; false on the limit. `each` runs after every step.
    bool runUntil(const std::function<bool()>& done, int64_t limitUs,
                  const std::function<void()>& each = nullptr) {
        const int64_t end = nowUs + limitUs;
        while (!done()) {
            if (nowUs >= end) return false;
            nowUs += 1000;
            host.step();
            join.step();
            if (each) each();
        }
        return true;
    }

    bool bothConfirmed(Tick ticks) const {
        return host.session->confirmedTicks() >= ticks && join.session->confirmedTicks() >= ticks;
    }
    bool bothEnded() const {
        return host.session->state() == SessionState::Ended && join.session->state() == SessionState::Ended;
    }

    LinkPair& pair() { return pair_; }

    int64_t nowUs = 0;
    Side host, join;

private:
    std::unique_ptr<Session> makeSession(Side& side, Role role, int delay, double rate, const std::string& version,
                                         Transport& transport) {
        SessionConfig c;
        c.role = role;
        c.gameVersion = version;
        c.fixedDelay = delay;
        c.tickUs = 30'000;
        c.dropLimitUs = setup_.dropLimitUs;
        c.clock = [this, rate] { return static_cast<int64_t>(static_cast<double>(nowUs) * rate); };
        return std::make_unique<Session>(c, side.callbacks(), transport);
    }

    MatchSetup setup_;
    LinkPair pair_;
};
