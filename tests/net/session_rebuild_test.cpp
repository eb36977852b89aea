// A side that lost its process mid-match (a reloaded page) rebuilds itself
// from what it kept (SessionConfig::resume) and comes back on a new
// connection: the side that stayed challenges it, whatever their roles, and
// both go on confirming the same ticks, the rebuilt one from tick 0.
#include <gtest/gtest.h>

#include "net_test_support.h"

namespace {

constexpr int64_t MS = 1000;
constexpr int64_t SECOND = 1000 * MS;
const LinkConditions LINK{20 * MS, 5 * MS, 0, 0, 0};

// One end of the pair for the side that stays: once the far side came back
// on a new connection (renewed), its datagrams come as newcomer FRESH until
// this side takes it, and what goes to the old connection reaches no one.
class StayingEnd : public Transport {
public:
    static constexpr PeerId FRESH = 1;
    explicit StayingEnd(Transport& inner) : inner_(inner) {}

    void send(const uint8_t* data, size_t size) override {
        if (!renewed_) inner_.send(data, size);
    }
    void sendTo(PeerId who, const uint8_t* data, size_t size) override {
        if (who == THE_PEER ? !renewed_ : who == FRESH && renewed_) inner_.send(data, size);
    }
    bool receive(uint8_t* buffer, size_t capacity, size_t* size) override {
        while (inner_.receive(buffer, capacity, size)) {
            sender_ = renewed_ ? FRESH : THE_PEER;
            if (sender_ == THE_PEER || seatOpen_) return true;
        }
        return false;
    }
    PeerId sender() const override { return sender_; }
    void openSeat(bool open) override { seatOpen_ = open; }
    void takeNewcomer(PeerId who) override {
        if (who == FRESH) renewed_ = false;
        ++taken;
    }
    void refuseNewcomer(PeerId, NewcomerRefusal why) override { refused.push_back(why); }
    void renew() { renewed_ = true; }

    int taken = 0;
    std::vector<NewcomerRefusal> refused;

private:
    Transport& inner_;
    PeerId sender_ = THE_PEER;
    bool renewed_ = false;
    bool seatOpen_ = false;
};

// What a side keeps after every step, as a page keeps it in its tab's store.
void keep(const Session& session, SessionResume& kept) {
    session.keptSecret(&kept.secret);
    for (Tick t = static_cast<Tick>(kept.local.size()); t < session.localInputCount(); ++t)
        kept.local.push_back(session.localInputAt(t));
    for (Tick t = static_cast<Tick>(kept.remote.size()); t < session.remoteInputCount(); ++t)
        kept.remote.push_back(session.remoteInputAt(t));
}

struct RebuildMatch {
    int64_t now = 0;
    LinkPair pair{[this] { return now; }, 9, LINK, LINK};
    std::unique_ptr<StayingEnd> hostEnd = std::make_unique<StayingEnd>(pair.a());
    std::unique_ptr<StayingEnd> joinEnd = std::make_unique<StayingEnd>(pair.b());
    int taken = 0;  // newcomers taken by either side
    Side host, join;
    SessionResume hostKept, joinKept;

    RebuildMatch() {
        join.player = 1;
        host.input = [](uint64_t k) { return scriptedInput(3, 0, k); };
        join.input = [](uint64_t k) { return scriptedInput(3, 1, k); };
        host.session = std::make_unique<Session>(config(Role::Host), host.callbacks(), *hostEnd);
        join.session = std::make_unique<Session>(config(Role::Join), join.callbacks(), *joinEnd);
    }
    SessionConfig config(Role role) {
        SessionConfig c;
        c.role = role;
        c.gameVersion = "1.0.0";
        c.tickUs = 30 * MS;
        c.dropLimitUs = 60 * SECOND;
        c.clock = [this] { return now; };
        return c;
    }
    bool run(const std::function<bool()>& done, int64_t limitUs) {
        const int64_t end = now + limitUs;
        while (!done()) {
            if (now >= end) return false;
            now += MS;
            host.step();
            keep(*host.session, hostKept);
            join.step();
            keep(*join.session, joinKept);
        }
        return true;
    }
    bool bothConfirmed(Tick t) const {
        return host.session->confirmedTicks() >= t && join.session->confirmedTicks() >= t;
    }

    // `side` loses its process for `goneUs` (what was in flight to it is
    // lost with it), then a new one starts from what it kept, on a new
    // connection: a newcomer at the other side's end. `secretFlip` spoils
    // the kept secret.
    void rebuild(Side& side, Role role, int64_t goneUs, uint8_t secretFlip = 0) {
        side.frozen = true;
        run([] { return false; }, goneUs);
        Transport& wire = role == Role::Host ? pair.a() : pair.b();
        uint8_t drop[MAX_PACKET_BYTES];
        size_t size = 0;
        while (wire.receive(drop, sizeof drop, &size)) {
        }
        (role == Role::Host ? joinEnd : hostEnd)->renew();
        std::unique_ptr<StayingEnd>& end = role == Role::Host ? hostEnd : joinEnd;
        taken += end->taken;
        end = std::make_unique<StayingEnd>(wire);
        SessionConfig c = config(role);
        c.resume = role == Role::Host ? hostKept : joinKept;
        c.resume->secret[0] ^= secretFlip;
        side.state = ToyState{};
        side.confirmedInputs.clear();
        side.confirmedStates.clear();
        side.frozen = false;
        side.session = std::make_unique<Session>(c, side.callbacks(), *end);
        // Its keeper starts from what the new process was given.
        (role == Role::Host ? hostKept : joinKept) = *c.resume;
    }
};

// The joiner's page reloads, then the host's: each comes back within a few
// seconds of its new start and the match goes on where it stood.
TEST(SessionRebuild, TheJoinerThenTheHostComeBackFromWhatTheyKept) {
    RebuildMatch m;
    ASSERT_TRUE(m.run([&] { return m.bothConfirmed(300); }, 30 * SECOND));
    for (const Role role : {Role::Join, Role::Host}) {
        SCOPED_TRACE(role == Role::Host ? "the host" : "the joiner");
        Side& side = role == Role::Host ? m.host : m.join;
        const Tick before = side.session->confirmedTicks();
        m.rebuild(side, role, 2 * SECOND);
        EXPECT_EQ(side.session->state(), SessionState::Reconnecting);
        const int64_t back = m.now;
        ASSERT_TRUE(m.run([&] { return m.host.session->state() == SessionState::Running &&
                                       m.join.session->state() == SessionState::Running; },
                          5 * SECOND));
        EXPECT_LT(m.now - back, 1 * SECOND) << "the rebuilt side took long to come back";
        EXPECT_GE(side.confirmedInputs.size(), before) << "the kept ticks were not stepped again";
        const Tick at = std::max(m.host.session->confirmedTicks(), m.join.session->confirmedTicks());
        ASSERT_TRUE(m.run([&] { return m.bothConfirmed(at + 300); }, 30 * SECOND));
        EXPECT_EQ(side.session->stats().resumes, 1u);
        expectConfirmedAlike(m.host, m.join);
    }
    EXPECT_EQ(m.taken + m.hostEnd->taken + m.joinEnd->taken, 2) << "a side came back without its proof";
    EXPECT_TRUE(m.hostEnd->refused.empty() && m.joinEnd->refused.empty());
    EXPECT_EQ(m.host.session->state(), SessionState::Running);
}

// A host that comes back with another secret is turned away by the joiner
// by name, and the joiner keeps waiting.
TEST(SessionRebuild, AHostWithAnotherSecretIsTurnedAway) {
    RebuildMatch m;
    ASSERT_TRUE(m.run([&] { return m.bothConfirmed(200); }, 30 * SECOND));
    m.rebuild(m.host, Role::Host, 2 * SECOND, 0x5a);
    ASSERT_TRUE(m.run([&] { return !m.joinEnd->refused.empty(); }, 5 * SECOND));
    EXPECT_EQ(m.joinEnd->refused[0], NewcomerRefusal::WrongProof);
    EXPECT_EQ(m.joinEnd->taken, 0);
    EXPECT_EQ(m.join.session->state(), SessionState::Reconnecting);
}

// What was kept must fit what a side can have sent or received ahead of
// the ticks both hold.
TEST(SessionRebuild, KeptInputsTooFarAheadAreNamed) {
    struct Case {
        size_t local, remote;
        const char* problem;
    };
    const Case cases[] = {
        {0, 0, nullptr},
        {500, 500, nullptr},
        {517, 500, nullptr},
        {518, 500, "localTooFarAhead"},
        {500, 500 + SyncLayer::INPUT_HORIZON, nullptr},
        {500, 501 + SyncLayer::INPUT_HORIZON, "remoteTooFarAhead"},
    };
    for (const Case& c : cases) {
        SessionResume kept;
        kept.local.assign(c.local, 0);
        kept.remote.assign(c.remote, 0);
        const char* problem = resumeProblem(kept);
        EXPECT_STREQ(problem ? problem : "", c.problem ? c.problem : "") << c.local << " and " << c.remote;
    }
}

}  // namespace
