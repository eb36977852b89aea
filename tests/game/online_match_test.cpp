// playOnline, the game's online loop, against a bare session of the game on
// the other side of an in-process link, on simulated time: what the local
// player sees of his own keys and around a round's end, and a desync planted
// on the other side.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "game/online.h"
#include "game/play_callbacks.h"
#include "game/round_end.h"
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

// What a presented picture is: the field (its top-left wall block), the
// round-end screen (black there, the prompt in white on its row), or neither
// (the texts before and after the match).
enum class Picture { Play, RoundEnd, Other };

Picture pictureOf(const uint32_t* pixels, int width, int pitch) {
    if (pixels[5 * pitch + 5] != 0xFF000000u) return Picture::Play;
    for (int y = PROMPT_Y; y < PROMPT_Y + 8; ++y)
        for (int x = 0; x < width; ++x)
            if (pixels[y * pitch + x] == WHITE) return Picture::RoundEnd;
    return Picture::Other;
}

// Whether the band at the top where a drop's words stand holds them: white
// pixels on its first line of text, on black.
bool wordsIn(const uint32_t* pixels, int width, int pitch) {
    constexpr int FIRST_LINE_Y = 24 + 10;
    for (int y = FIRST_LINE_Y; y < FIRST_LINE_Y + 8; ++y)
        for (int x = 0; x < width; ++x)
            if (pixels[y * pitch + x] == WHITE && pixels[(y - 9) * pitch + x] == 0xFF000000u) return true;
    return false;
}

// The local player (host, green) and the peer (joiner, blue) on one simulated
// clock; each presentation of the local screen is noted with the local reads
// done by then, the green tank's speed shown, what the picture is, and where
// the newest and the confirmed state stood.
class OnlineMatchTest : public MatchTest {
protected:
    struct Shown {
        uint64_t reads;
        double greenSpeed;
        Picture picture;
        bool newestOnRoundEnd;     // the newest tick's state is on the round-end screen
        bool confirmedOnRoundEnd;  // the last confirmed frame ended a round
        int sleepsSinceConfirmed;  // the loop's waits since the last confirmed frame
        bool withWords;            // white in the band at the top where a drop's words stand
    };

    // `during`, when given, runs at each of the loop's waits with the link.
    OnlineResult play(const Link& setup, std::function<Controls(uint64_t read)> local, Peer& peer,
                      std::function<void(LinkPair& link, int64_t now)> during = nullptr) {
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
            if (match.endRule != 0 && !confirmedOnRoundEnd_) newestAheadOfConfirmedHit_ = true;
            ++sleepsSinceConfirmed_;
            now_ += std::max<int64_t>(us, 100);
            if (during) during(link, now_);
            peer.pump();
        };
        io.say = [this](const std::string& line) { said_.push_back(line); };
        io.frame = [&](Tick, const PlayState&, const std::optional<RoundOutcome>& outcome) {
            confirmedOnRoundEnd_ = outcome.has_value();
            confirmedRoundEnds_ += outcome.has_value() ? 1 : 0;
            sleepsSinceConfirmed_ = 0;
        };
        headlessOnPresent([&](const uint32_t* pixels, int width, int, int pitch) {
            shown_.push_back(Shown{reads, match.green.speed, pictureOf(pixels, width, pitch), match.endRule != 0,
                                   confirmedOnRoundEnd_, sleepsSinceConfirmed_, wordsIn(pixels, width, pitch)});
        });
        const OnlineResult result = playOnline(match, hostConfig, link.a(), io, OnlineTexts{"waiting", "connecting"});
        for (int i = 0; i < 200'000 && peer.session->state() != SessionState::Ended; ++i) {
            now_ += 100;
            peer.pump();
        }
        return result;
    }

    // Every picture of the match, checked against what was confirmed: the
    // round-end screen only while the confirmed state is on it, shown in the
    // very pass that confirmed its frame; the field never then, nor while
    // the newest state is past a hit not yet confirmed.
    void expectRoundEndsOnlyConfirmed() {
        bool roundEndUp = false;
        for (size_t i = 0; i < shown_.size(); ++i) {
            const Shown& s = shown_[i];
            SCOPED_TRACE(::testing::Message() << "picture " << i << " after read " << s.reads);
            if (s.picture == Picture::RoundEnd) {
                EXPECT_TRUE(s.confirmedOnRoundEnd);
                if (!roundEndUp) {
                    EXPECT_EQ(s.sleepsSinceConfirmed, 0) << "the round-end screen came late";
                }
            } else if (s.picture == Picture::Play) {
                EXPECT_FALSE(s.confirmedOnRoundEnd);
                EXPECT_FALSE(s.newestOnRoundEnd) << "the field was shown past a hit not yet confirmed";
            }
            roundEndUp = s.picture == Picture::RoundEnd;
        }
    }

    int64_t now_ = 0;
    std::vector<Shown> shown_;
    std::vector<std::string> said_;
    bool confirmedOnRoundEnd_ = false;
    bool newestAheadOfConfirmedHit_ = false;
    int confirmedRoundEnds_ = 0;
    int sleepsSinceConfirmed_ = 0;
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

// Green fires at the bird at once (its bullet gets there in 17 frames), and
// SPACE starts the next round once the end is up. With the peer 60 ms away
// the newest tick reaches the hit before it is confirmed: the last picture
// of the field stays until then, and the round-end screen comes with the
// confirmed hit and goes with the confirmed SPACE.
TEST_F(OnlineMatchTest, TheRoundEndScreenComesWithTheConfirmedHitAndGoesWithTheConfirmedSpace) {
    Peer peer;
    uint64_t endShownAt = 0;
    const auto local = [&](uint64_t read) {
        Controls c;
        c.green.fire = read < 5;
        if (confirmedRoundEnds_ > 0 && endShownAt == 0) endShownAt = read;
        c.space = endShownAt != 0 && read >= endShownAt + 10 && read < endShownAt + 12;
        c.escape = read > 150;
        return c;
    };
    const OnlineResult result = play(Link{1, 1, {60'000, 0}}, local, peer);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(confirmedRoundEnds_, 1);
    EXPECT_TRUE(newestAheadOfConfirmedHit_) << "the hit was confirmed as soon as played: the case shows nothing";
    const auto count = [this](Picture p) {
        return std::count_if(shown_.begin(), shown_.end(), [p](const Shown& s) { return s.picture == p; });
    };
    EXPECT_GE(count(Picture::RoundEnd), 1);
    // The next round was shown after the round-end screen.
    const auto end =
        std::find_if(shown_.begin(), shown_.end(), [](const Shown& s) { return s.picture == Picture::RoundEnd; });
    EXPECT_NE(std::find_if(end, shown_.end(), [](const Shown& s) { return s.picture == Picture::Play; }), shown_.end());
    expectRoundEndsOnlyConfirmed();
}

// The peer drives blue towards the bird at full speed and then brakes so
// that it stops short of it. 240 ms away, the local game first guesses that
// blue drove on, over the bird: a hit that never happens, and never shown.
TEST_F(OnlineMatchTest, AGuessedHitThatDoesNotHappenIsNeverShown) {
    Peer peer;
    // Faster for BRAKE_AT ticks takes blue from x 104 to 245.9, its speed
    // going up by 0.3 to 3.3; braking then takes it 16.5 on, to 262.4, so
    // that its box's right edge (x + 40) stays left of the bird's box (304).
    // Guessed to drive on at 3.3, it touches the bird (x >= 264) 6 ticks on.
    constexpr uint64_t BRAKE_AT = 48;
    peer.input = [](uint64_t read) {
        return packInput(TankControls{false, false, read < BRAKE_AT, read >= BRAKE_AT, false}, false, false);
    };
    const auto local = [](uint64_t read) {
        Controls c;
        c.escape = read > 120;
        return c;
    };
    const OnlineResult result = play(Link{1, 0, {240'000, 0}}, local, peer);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(confirmedRoundEnds_, 0);
    EXPECT_LT(peer.state.blue.x + 40, 304) << "blue should stop short of the bird";
    EXPECT_TRUE(newestAheadOfConfirmedHit_) << "the guess never ran blue over the bird: the case shows nothing";
    EXPECT_EQ(std::count_if(shown_.begin(), shown_.end(),
                            [](const Shown& s) { return s.picture == Picture::RoundEnd; }),
              0);
    expectRoundEndsOnlyConfirmed();
}

// The link cut for 3 s mid-match: a second after the last tick the picture
// of play stays with the words over it (white in the band at its top),
// drawn again once a second as the seconds left count down; then the match
// goes on and ends as the local player leaves.
TEST_F(OnlineMatchTest, ACutKeepsThePictureWithTheWordsOverItAndTheMatchGoesOn) {
    Peer peer;
    const auto local = [](uint64_t read) {
        Controls c;
        c.escape = read > 200;
        return c;
    };
    constexpr int64_t CUT_FROM = 3'000'000, CUT_TO = 6'000'000;
    const OnlineResult result = play(Link{1, 1, {10'000, 0}}, local, peer, [&](LinkPair& link, int64_t now) {
        const bool cut = now >= CUT_FROM && now < CUT_TO;
        link.cutAToB(cut);
        link.cutBToA(cut);
    });
    EXPECT_EQ(result.exitStatus, ONLINE_EXIT_LEFT);
    EXPECT_EQ(result.reason, EndReason::LocalLeft);
    // The presentations with the words: the field under them, white on the band's first line.
    int withWords = 0;
    for (const Shown& s : shown_) withWords += s.withWords ? 1 : 0;
    EXPECT_GE(withWords, 2);  // about 2 s of the cut shown: 59 s, then 58 s left
    EXPECT_LE(withWords, 3);
    for (const Shown& s : shown_) {
        if (s.withWords) {
            EXPECT_EQ(s.picture, Picture::Play);
        }
    }
    const auto saidStarting = [&](const std::string& word) {
        return std::count_if(said_.begin(), said_.end(), [&](const std::string& l) { return l.rfind(word, 0) == 0; });
    };
    EXPECT_EQ(saidStarting("waiting:"), 1);
    EXPECT_EQ(saidStarting("resumed:"), 1);
}

}  // namespace
