// playOnline, the game's online loop, against a bare session of the game on
// the other side of an in-process link, on simulated time: what the local
// player sees of his own keys, and a desync planted on the other side.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "game/online.h"
#include "game/play_callbacks.h"
#include "game_test_support.h"
#include "net/link_pair.h"

namespace {

// The other machine: the game's state stepped by its own session, nothing drawn.
struct Peer {
    PlayState state;
    std::unique_ptr<Session> session;
    uint64_t reads = 0;
    std::optional<Tick> nudgeAt;  // advancing this tick here goes wrong
    std::function<NetInput(uint64_t read)> input = [](uint64_t) { return NetInput{0}; };

    GameCallbacks callbacks() {
        return playStateCallbacks(state, [this](Tick t, bool) {
            if (nudgeAt == t) state.blue.x += 1.0 / 1024;
        });
    }
    void pump() {
        if (session->state() == SessionState::Ended) return;
        session->poll();
        if (session->tickDue()) session->tick(input(reads++));
    }
};

struct Link {
    int localDelay, peerDelay;
    LinkConditions link;
};

// The local player (host, green) and the peer (joiner, blue) on one simulated
// clock; each presentation of the local screen is noted with the local reads
// done by then and the green tank's speed shown.
class OnlineMatchTest : public MatchTest {
protected:
    struct Shown {
        uint64_t reads;
        double greenSpeed;
    };

    OnlineResult play(const Link& setup, std::function<Controls(uint64_t read)> local, Peer& peer) {
        if (match.sprites.bird == nullptr) loadSpritesFrom(ASSETS_DIR);
        static_cast<PlayState&>(match) = PlayState{};
        peer.state = PlayState{};
        resetRound(peer.state);
        now_ = 1'000'000;
        const Clock clock = [this] { return now_; };
        LinkPair link(clock, 7, setup.link, setup.link);
        peer.session = std::make_unique<Session>(onlineSessionConfig(Role::Join, "1.0.0", setup.peerDelay, clock),
                                                 peer.callbacks(), link.b());
        const SessionConfig hostConfig = onlineSessionConfig(Role::Host, "1.0.0", setup.localDelay, clock);
        uint64_t reads = 0;
        OnlineIo io;
        io.read = [&] { return local(reads++); };
        io.sleep = [&](int64_t us) {
            now_ += std::max<int64_t>(us, 100);
            peer.pump();
        };
        io.say = [](const std::string&) {};
        headlessOnPresent([&](const uint32_t*, int, int, int) { shown_.push_back(Shown{reads, match.green.speed}); });
        const OnlineResult result = playOnline(match, hostConfig, link.a(), io, OnlineTexts{"waiting", "connecting"});
        for (int i = 0; i < 200'000 && peer.session->state() != SessionState::Ended; ++i) {
            now_ += 100;
            peer.pump();
        }
        return result;
    }

    int64_t now_ = 0;
    std::vector<Shown> shown_;
};

// At input delay D a key first held at the local read k moves the local tank
// in the first picture after the tick k + D, and in none before, whatever the
// peer's delay and the link's.
TEST_F(OnlineMatchTest, LocalKeyShowsInTheFirstPictureOfItsTick) {
    constexpr uint64_t FIRST_HELD = 40, LAST_READ = 120;
    const Link setups[] = {{0, 0, {}}, {1, 3, {20'000, 5'000}}, {2, 0, {40'000, 10'000, 5}}, {3, 8, {}}};
    for (const Link& setup : setups) {
        shown_.clear();
        Peer peer;
        const auto local = [](uint64_t read) {
            Controls c;
            c.green.faster = read >= FIRST_HELD;
            c.escape = read > LAST_READ;
            return c;
        };
        const OnlineResult result = play(setup, local, peer);
        EXPECT_EQ(result.exitStatus, 0);
        // The picture presented right after read k + D is the first whose tank moves.
        const uint64_t due = FIRST_HELD + static_cast<uint64_t>(setup.localDelay) + 1;
        const auto moved = std::find_if(shown_.begin(), shown_.end(), [](const Shown& s) { return s.greenSpeed > 0; });
        ASSERT_NE(moved, shown_.end()) << "delays " << setup.localDelay << "/" << setup.peerDelay;
        EXPECT_EQ(moved->reads, due) << "delays " << setup.localDelay << "/" << setup.peerDelay;
        EXPECT_TRUE(moved == shown_.begin() || std::prev(moved)->reads < due);
    }
}

// A state nudged on the peer's side at tick 100 ends both as a desync at
// tick 100; the local game says so on its screen and ends with status 3.
TEST_F(OnlineMatchTest, DesyncPlantedOnThePeerEndsBothNamingItsTick) {
    Peer peer;
    peer.nudgeAt = 100;
    peer.input = [](uint64_t read) { return NetInput(read % 7 == 0 ? 0x15 : 0x04); };
    const auto local = [](uint64_t read) {
        Controls c;
        c.green.turnLeft = read % 5 < 2;
        c.green.fire = read % 3 == 0;
        c.escape = read > 400;
        return c;
    };
    const OnlineResult result = play(Link{1, 1, {15'000, 5'000, 5}}, local, peer);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.screenText, "Igre su se razisle na potezu 100.");
    EXPECT_EQ(peer.session->end().reason, EndReason::Desync);
    EXPECT_EQ(peer.session->end().tick, 100u);
    EXPECT_GE(result.ticks, 101u) << "tick 100 itself is confirmed here before the checksums differ";
}

}  // namespace
