// A match that survives a drop, between two toy games on simulated time:
// long cuts of the link (one clock 1% fast too), the drop limit, a match
// that stops advancing while packets still come, and a joiner that comes
// back on a new connection and must prove himself while strangers are
// turned away by name.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <utility>

#include "net/hmac_sha256.h"
#include "net/wire.h"
#include "net_test_support.h"

namespace {

constexpr int64_t MS = 1000;
constexpr int64_t SECOND = 1000 * MS;
const LinkConditions LINK{20 * MS, 5 * MS, 0, 0, 0};

// A toy side's session config on the clock `now`.
SessionConfig toyConfig(Role role, const int64_t& now, int64_t dropLimitUs) {
    SessionConfig c;
    c.role = role;
    c.gameVersion = "1.0.0";
    c.tickUs = 30 * MS;
    c.dropLimitUs = dropLimitUs;
    c.clock = [&now] { return now; };
    return c;
}

MatchSetup setupOf(double joinRate = 1.0) {
    MatchSetup s;
    s.hostToJoin = s.joinToHost = LINK;
    s.joinClockRate = joinRate;
    return s;
}

void expectAlike(const ToyMatch& match) { expectConfirmedAlike(match.host, match.join); }

struct CutCase {
    const char* name;
    int64_t cutUs;
    bool hostToJoin, joinToHost;
    double joinRate;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class SessionCuts : public ::testing::TestWithParam<CutCase> {};

// A cut in mid-match: both sides stop, wait, and go on from the first
// unconfirmed tick when the link is back, with fresh schedules: no burst of
// ticks, the counters together again, every tick confirmed once.
TEST_P(SessionCuts, TheMatchGoesOnWhereItStopped) {
    const CutCase& c = GetParam();
    ToyMatch match(setupOf(c.joinRate));
    Session& host = *match.host.session;
    Session& join = *match.join.session;
    ASSERT_TRUE(match.runUntil([&] { return match.bothConfirmed(300); }, 30 * SECOND));
    match.pair().cutAToB(c.hostToJoin);
    match.pair().cutBToA(c.joinToHost);
    const Tick confirmedBefore = std::min(host.confirmedTicks(), join.confirmedTicks());
    ASSERT_FALSE(match.runUntil([&] { return match.host.session->state() == SessionState::Ended; }, c.cutUs));
    // Nothing confirmed while no inputs could cross.
    EXPECT_LE(std::min(host.confirmedTicks(), join.confirmedTicks()), confirmedBefore + Tick{MAX_PREDICTION});
    match.pair().cutAToB(false);
    match.pair().cutBToA(false);
    const int64_t back = match.nowUs;
    const Tick hostAt = host.currentTick();
    ASSERT_TRUE(match.runUntil([&] { return host.currentTick() > hostAt && join.currentTick() > hostAt; }, 2 * SECOND));
    const int64_t firstTickUs = match.nowUs - back;
    EXPECT_LT(firstTickUs, 500 * MS) << "from the link back to a tick on both sides";
    // The second after: about a second's ticks, nothing owed from the cut.
    const Tick resumedAt = host.currentTick();
    ASSERT_FALSE(match.runUntil([] { return false; }, SECOND));
    EXPECT_LE(host.currentTick() - resumedAt, Tick{SECOND / (30 * MS) + 2});
    ASSERT_TRUE(match.runUntil([&] { return match.bothConfirmed(resumedAt + 600); }, 40 * SECOND));
    expectAlike(match);
    const int64_t gap = static_cast<int64_t>(host.currentTick()) - static_cast<int64_t>(join.currentTick());
    EXPECT_LE(gap < 0 ? -gap : gap, 2);
    if (c.cutUs > 2 * PEER_GONE_US) {
        EXPECT_GE(host.stats().resumes + join.stats().resumes, 1u);
    }
    std::printf("%-28s first tick %.1f ms after the link came back\n", c.name,
                static_cast<double>(firstTickUs) / MS);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, SessionCuts,
    ::testing::Values(CutCase{"2 s both ways", 2 * SECOND, true, true, 1.0},
                      CutCase{"15 s both ways", 15 * SECOND, true, true, 1.0},
                      CutCase{"45 s both ways", 45 * SECOND, true, true, 1.0},
                      CutCase{"15 s host to joiner", 15 * SECOND, true, false, 1.0},
                      CutCase{"15 s joiner to host", 15 * SECOND, false, true, 1.0},
                      CutCase{"45 s, joiner 1 pc fast", 45 * SECOND, true, true, 1.01}),
    caseName<CutCase>);

// A cut past the drop limit ends the match on both sides, the peer silent,
// when the limit has passed and not before.
TEST(SessionCutsPastTheLimit, BothEndWithThePeerSilent) {
    ToyMatch match(setupOf());
    ASSERT_TRUE(match.runUntil([&] { return match.bothConfirmed(300); }, 30 * SECOND));
    match.pair().cutAToB(true);
    match.pair().cutBToA(true);
    const int64_t cut = match.nowUs;
    ASSERT_TRUE(match.runUntil([&] { return match.bothEnded(); }, 75 * SECOND));
    EXPECT_GT(match.nowUs - cut, 60 * SECOND);
    EXPECT_LT(match.nowUs - cut, 60 * SECOND + 100 * MS);
    for (const Side* side : {&match.host, &match.join}) EXPECT_EQ(side->session->end().reason, EndReason::PeerSilent);
}

// A transport between the session and its end of the pair that rewrites
// every Inputs packet to carry no inputs: packets come, nothing advances.
class InputsEmptied : public Transport {
public:
    explicit InputsEmptied(Transport& inner) : inner_(inner) {}
    void send(const uint8_t* data, size_t size) override { inner_.send(data, size); }
    bool receive(uint8_t* buffer, size_t capacity, size_t* size) override {
        if (!inner_.receive(buffer, capacity, size)) return false;
        Packet p;
        if (readPacket(buffer, *size, &p) == PacketRefusal::Accepted && p.kind == PacketKind::Inputs) {
            p.inputCount = 0;
            *size = writePacket(p, buffer, capacity);
        }
        return true;
    }

private:
    Transport& inner_;
};

// Each side at the prediction cap, waiting for an input the other never
// sends, while packets still come: after the drop limit the match ends with
// its own reason, on both sides.
TEST(SessionNoProgress, AMatchThatStopsAdvancingEndsAfterTheLimit) {
    int64_t now = 0;
    LinkPair pair([&] { return now; }, 3, LINK, LINK);
    InputsEmptied hostEnd(pair.a()), joinEnd(pair.b());
    Side host, join;
    host.input = join.input = [](uint64_t k) { return static_cast<NetInput>(k); };
    join.player = 1;
    host.session = std::make_unique<Session>(toyConfig(Role::Host, now, 10 * SECOND), host.callbacks(), hostEnd);
    join.session = std::make_unique<Session>(toyConfig(Role::Join, now, 10 * SECOND), join.callbacks(), joinEnd);
    int64_t stuckSince = -1;
    while (now < 15 * SECOND && !(host.session->state() == SessionState::Ended &&
                                  join.session->state() == SessionState::Ended)) {
        now += MS;
        host.step();
        join.step();
        if (stuckSince < 0 && host.session->state() == SessionState::Running && host.session->currentTick() > 0 &&
            host.session->endsInUs() > 0)
            stuckSince = now;
        EXPECT_NE(host.session->state(), SessionState::Reconnecting);
    }
    for (const Side* side : {&host, &join}) {
        EXPECT_EQ(side->session->end().reason, EndReason::NoProgress);
        EXPECT_STREQ(endReasonName(side->session->end().reason), "noProgress");
        EXPECT_GE(side->session->end().silentUs, 10 * SECOND);
        EXPECT_EQ(side->session->currentTick(), Tick{MAX_PREDICTION});
    }
    EXPECT_GT(stuckSince, 0) << "the host never said how long it still waits";
}

// ---- Coming back on a new connection ----------------------------------------

// The host's end of the pair as a transport with a seat: after the joiner
// gives up its connection (seekPeer at the joiner's end), the joiner's
// datagrams come as newcomer 1 until the host takes him; a stranger's come
// as newcomer 2. While the seat is closed a newcomer's datagrams are turned
// away before the session, as busy.
class SeatEnd : public Transport {
public:
    static constexpr PeerId MOVED = 1, STRANGER = 2;
    explicit SeatEnd(Transport& inner) : inner_(inner) {}

    void send(const uint8_t* data, size_t size) override {
        if (!joinerMoved_) inner_.send(data, size);  // the old connection goes nowhere
    }
    void sendTo(PeerId who, const uint8_t* data, size_t size) override {
        if (who == THE_PEER) send(data, size);
        if (who == MOVED && joinerMoved_) inner_.send(data, size);
        if (who == STRANGER) toStranger.emplace_back(data, data + size);
    }
    bool receive(uint8_t* buffer, size_t capacity, size_t* size) override {
        while (true) {
            if (strangerGone_) fromStranger.clear();
            if (!fromStranger.empty() && seatOpen) {
                std::vector<uint8_t>& d = fromStranger.front();
                std::copy(d.begin(), d.end(), buffer);
                *size = d.size();
                fromStranger.pop_front();
                sender_ = STRANGER;
                return true;
            }
            fromStranger.clear();
            if (!inner_.receive(buffer, capacity, size)) return false;
            sender_ = joinerMoved_ ? MOVED : THE_PEER;
            if (sender_ == THE_PEER || seatOpen) return true;
            ++busyRefusals;
        }
    }
    PeerId sender() const override { return sender_; }
    void openSeat(bool open) override { seatOpen = open; }
    void takeNewcomer(PeerId who) override {
        if (who == MOVED) joinerMoved_ = false;
        taken.push_back(who);
    }
    // A newcomer turned away is disconnected: nothing more of his comes.
    void refuseNewcomer(PeerId who, NewcomerRefusal why) override {
        refused.emplace_back(who, why);
        if (who == STRANGER) strangerGone_ = true;
    }
    void joinerMoved() { joinerMoved_ = true; }

    bool seatOpen = false;
    uint64_t busyRefusals = 0;
    std::deque<std::vector<uint8_t>> fromStranger;
    std::vector<std::vector<uint8_t>> toStranger;
    std::vector<PeerId> taken;
    std::vector<std::pair<PeerId, NewcomerRefusal>> refused;

private:
    Transport& inner_;
    PeerId sender_ = THE_PEER;
    bool joinerMoved_ = false;
    bool strangerGone_ = false;
};

// The joiner's end: seekPeer is a fresh connection, a newcomer at the host.
class SeekingEnd : public Transport {
public:
    SeekingEnd(Transport& inner, SeatEnd& host) : inner_(inner), host_(host) {}
    void send(const uint8_t* data, size_t size) override { inner_.send(data, size); }
    bool receive(uint8_t* buffer, size_t capacity, size_t* size) override {
        return inner_.receive(buffer, capacity, size);
    }
    void seekPeer() override {
        ++seeks;
        host_.joinerMoved();
    }
    uint64_t seeks = 0;

private:
    Transport& inner_;
    SeatEnd& host_;
};

std::vector<uint8_t> wire(const Packet& p) {
    uint8_t out[MAX_PACKET_BYTES];
    return std::vector<uint8_t>(out, out + writePacket(p, out, sizeof out));
}

// Two toy sides over the pair, the host's end with a seat.
struct SeatMatch {
    int64_t now = 0;
    LinkPair pair{[this] { return now; }, 5, LINK, LINK};
    SeatEnd hostEnd{pair.a()};
    SeekingEnd joinEnd{pair.b(), hostEnd};
    Side host, join;
    // The joiner's Proof packets as they left it.
    std::vector<std::vector<uint8_t>> proofsSent;

    SeatMatch() {
        join.player = 1;
        host.input = [](uint64_t k) { return scriptedInput(7, 0, k); };
        join.input = [](uint64_t k) { return scriptedInput(7, 1, k); };
        host.session = std::make_unique<Session>(toyConfig(Role::Host, now, 60 * SECOND), host.callbacks(), hostEnd);
        join.session = std::make_unique<Session>(toyConfig(Role::Join, now, 60 * SECOND), join.callbacks(), joinEnd);
        pair.dropBToA([this](const uint8_t* d, size_t n) {
            if (n > 2 && d[2] == static_cast<uint8_t>(PacketKind::Proof)) proofsSent.emplace_back(d, d + n);
            return false;
        });
    }
    bool run(const std::function<bool()>& done, int64_t limitUs, const std::function<void()>& each = nullptr) {
        const int64_t end = now + limitUs;
        while (!done()) {
            if (now >= end) return false;
            now += MS;
            host.step();
            join.step();
            if (each) each();
        }
        return true;
    }
    // The link cut for `us`, the joiner seeking a new connection meanwhile.
    void cut(int64_t us, const std::function<void()>& each = nullptr) {
        pair.cutAToB(true);
        pair.cutBToA(true);
        run([] { return false; }, us, each);
        pair.cutAToB(false);
        pair.cutBToA(false);
    }
    bool bothConfirmed(Tick t) const {
        return host.session->confirmedTicks() >= t && join.session->confirmedTicks() >= t;
    }
};

// The joiner, back on a new connection, proves himself and the match goes
// on; a third party's connection meanwhile, while the match runs, is turned
// away as busy before the session sees it.
TEST(SessionNewcomer, AJoinerOnANewConnectionProvesHimselfAndPlaysOn) {
    SeatMatch m;
    ASSERT_TRUE(m.run([&] { return m.bothConfirmed(300); }, 30 * SECOND));
    EXPECT_FALSE(m.hostEnd.seatOpen);
    m.cut(5 * SECOND);
    EXPECT_TRUE(m.hostEnd.seatOpen);
    EXPECT_GE(m.joinEnd.seeks, 1u);
    const Tick at = m.host.session->confirmedTicks();
    ASSERT_TRUE(m.run([&] { return m.bothConfirmed(at + 600); }, 40 * SECOND));
    EXPECT_EQ(m.hostEnd.taken, std::vector<PeerId>{SeatEnd::MOVED});
    EXPECT_TRUE(m.hostEnd.refused.empty());
    EXPECT_FALSE(m.hostEnd.seatOpen);
    EXPECT_EQ(m.proofsSent.size(), 1u);
    expectConfirmedAlike(m.host, m.join);
}

struct StrangerCase {
    const char* name;
    // What the stranger sends, given the challenge it got (none yet: null)
    // and an old proof of the real joiner's.
    std::function<std::optional<std::vector<uint8_t>>(const Packet* challenge, const std::vector<uint8_t>& oldProof)>
        answer;
    NewcomerRefusal refusal;
};

void PrintTo(const StrangerCase& c, std::ostream* os) { *os << c.name; }

class SessionStrangers : public ::testing::TestWithParam<StrangerCase> {};

Packet bare(PacketKind kind) {
    Packet p;
    p.kind = kind;
    p.sentAt = 1;
    return p;
}

// While the seat is open a stranger asks for it and answers its challenge
// badly: he is turned away by name, and the real joiner comes back.
TEST_P(SessionStrangers, AreTurnedAwayByNameWhileTheJoinerComesBack) {
    const StrangerCase& c = GetParam();
    SeatMatch m;
    ASSERT_TRUE(m.run([&] { return m.bothConfirmed(300); }, 30 * SECOND));
    m.cut(3 * SECOND);  // a first drop: the joiner's proof of it is old now
    const Tick afterFirst = m.host.session->confirmedTicks() + 100;
    ASSERT_TRUE(m.run([&] { return m.bothConfirmed(afterFirst); }, 10 * SECOND));
    ASSERT_EQ(m.proofsSent.size(), 1u);
    const std::vector<uint8_t> oldProof = m.proofsSent[0];

    // The second drop: the stranger speaks first, every 100 ms.
    int64_t lastSaid = 0;
    bool done = false;
    m.cut(4 * SECOND, [&] {
        if (!m.hostEnd.seatOpen || done || m.now - lastSaid < 100 * MS) return;
        lastSaid = m.now;
        std::optional<Packet> challenge;
        for (const std::vector<uint8_t>& d : m.hostEnd.toStranger) {
            Packet p;
            if (readPacket(d.data(), d.size(), &p) == PacketRefusal::Accepted && p.kind == PacketKind::Challenge)
                challenge = p;
        }
        const std::optional<std::vector<uint8_t>> said = c.answer(challenge ? &*challenge : nullptr, oldProof);
        if (said) m.hostEnd.fromStranger.push_back(*said);
        done = !m.hostEnd.refused.empty();
    });
    const Tick at = m.host.session->confirmedTicks();
    ASSERT_TRUE(m.run([&] { return m.bothConfirmed(at + 300); }, 20 * SECOND));
    ASSERT_FALSE(m.hostEnd.refused.empty()) << "the stranger was never turned away";
    EXPECT_EQ(m.hostEnd.refused[0].first, SeatEnd::STRANGER);
    EXPECT_STREQ(newcomerRefusalName(m.hostEnd.refused[0].second), newcomerRefusalName(c.refusal));
    EXPECT_EQ(m.hostEnd.taken, (std::vector<PeerId>{SeatEnd::MOVED, SeatEnd::MOVED}));
    EXPECT_EQ(m.host.session->stats().lastNewcomerRefusal, c.refusal);
    expectConfirmedAlike(m.host, m.join);
}

// The stranger's answers: a proof with a secret of his own, the joiner's old
// proof replayed (its nonce is not the one he was given), and none at all.
std::optional<std::vector<uint8_t>> wrongSecret(const Packet* challenge, const std::vector<uint8_t>&) {
    if (!challenge) return wire(bare(PacketKind::Rejoin));
    Packet proof = bare(PacketKind::Proof);
    proof.nonce = challenge->nonce;
    const uint8_t guess[SECRET_BYTES] = {1, 2, 3};
    uint8_t message[1 + NONCE_BYTES] = {1};
    std::copy(challenge->nonce.begin(), challenge->nonce.end(), message + 1);
    proof.proof = hmacSha256(guess, sizeof guess, message, sizeof message);
    return wire(proof);
}

std::optional<std::vector<uint8_t>> replayed(const Packet* challenge, const std::vector<uint8_t>& oldProof) {
    if (!challenge) return wire(bare(PacketKind::Rejoin));
    return oldProof;
}

std::optional<std::vector<uint8_t>> noProof(const Packet*, const std::vector<uint8_t>&) {
    Packet inputs = bare(PacketKind::Inputs);
    inputs.inputCount = 4;
    return wire(inputs);
}

INSTANTIATE_TEST_SUITE_P(Answers, SessionStrangers,
                         ::testing::Values(StrangerCase{"wrong secret", wrongSecret, NewcomerRefusal::WrongProof},
                                           StrangerCase{"old proof replayed", replayed, NewcomerRefusal::StaleProof},
                                           StrangerCase{"no proof", noProof, NewcomerRefusal::NoProof}),
                         caseName<StrangerCase>);

}  // namespace
