// The mixer against the rules' ticks: scripted ticks are stepped by the game
// (advanceTick) and every frame is mixed as the replay tool mixes it; what
// must sound where is read off the frames themselves (the tick a bullet
// appears in, the hit's tick, the speeds), never off the mixer.
#include "game/sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "game/bullets.h"
#include "game/computer.h"
#include "game/step.h"
#include "game/tick.h"

namespace {

// One frame line's tick of sound, with what the frame shows.
struct FrameSound {
    std::vector<int16_t> samples;
    PlayState state;
    bool outcome = false;
    int newBullets[2] = {0, 0};  // slots of green, blue that became active

    int peak(int channel) const {
        int p = 0;
        for (size_t i = static_cast<size_t>(channel); i < samples.size(); i += SOUND_CHANNELS)
            p = std::max(p, std::abs(static_cast<int>(samples[i])));
        return p;
    }
    int peak() const { return std::max(peak(0), peak(1)); }
};

int activeCount(const BulletSlots& slots) {
    return static_cast<int>(std::count_if(slots.begin(), slots.end(), [](const BulletSlot& s) { return s.active; }));
}

struct Played {
    std::vector<FrameSound> frames;  // frames[k] is frame k + 1
    SoundState sound;

    // The first frame (from 1) for which `holds` is true, 0 when none is.
    int firstFrame(const std::function<bool(const FrameSound&)>& holds) const {
        for (size_t k = 0; k < frames.size(); ++k)
            if (holds(frames[k])) return static_cast<int>(k) + 1;
        return 0;
    }
    const FrameSound& frame(int n) const { return frames.at(static_cast<size_t>(n - 1)); }
};

// Plays `ticks` ticks from `start` (the mixer having shown `start`), each
// tick's controls from `hold` (tick from 1), mixing every frame.
Played play(const PlayState& start, int ticks, const std::function<Controls(int)>& hold) {
    Played played;
    played.sound.shown = start;
    PlayState state = start;
    for (int t = 1; t <= ticks; ++t) {
        advanceTick(state, hold(t), [&played](const PlayState& after, const std::optional<RoundOutcome>& outcome) {
            FrameSound f;
            f.samples.resize(SOUND_SAMPLES_PER_TICK);
            const PlayState& before = played.frames.empty() ? played.sound.shown : played.frames.back().state;
            f.newBullets[0] = std::max(0, activeCount(after.greenBullets) - activeCount(before.greenBullets));
            f.newBullets[1] = std::max(0, activeCount(after.blueBullets) - activeCount(before.blueBullets));
            mixShownTick(played.sound, after, f.samples.data());
            f.state = after;
            f.outcome = outcome.has_value();
            played.frames.push_back(std::move(f));
        });
    }
    return played;
}

PlayState roundStart() {
    PlayState s;
    resetRound(s);
    return s;
}

Controls greenHolds(bool TankControls::*control) {
    Controls c;
    c.green.*control = true;
    return c;
}

constexpr int LEFT = 0, RIGHT = 1;
// Loud enough to be a sound and not a rounding's remains.
constexpr int HEARD = 300;

bool silent(const FrameSound& f) {
    return std::all_of(f.samples.begin(), f.samples.end(), [](int16_t s) { return s == 0; });
}

TEST(SoundTest, NothingHeldForThirtyTicksIsExactlySilent) {
    const Played p = play(roundStart(), 30, [](int) { return Controls{}; });
    ASSERT_EQ(p.frames.size(), 30u);
    for (int n = 1; n <= 30; ++n) EXPECT_TRUE(silent(p.frame(n))) << "frame " << n;
}

// A shot sounds from the tick its bullet appears, on its tank's side, and
// the bullet's flight is silent until it hits.
TEST(SoundTest, AShotSoundsFromTheTickItsBulletAppearsOnItsTanksSide) {
    // Green starts right of the bird, blue left of it.
    for (const auto& [name, tank, fireTick, louder] :
         {std::tuple{"green", Tank::Green, 5, RIGHT}, std::tuple{"blue", Tank::Blue, 3, LEFT}}) {
        SCOPED_TRACE(name);
        const Played p = play(roundStart(), 60, [tank = tank, fireTick = fireTick](int t) {
            Controls c;
            if (t == fireTick) controlsOf(c, tank).fire = true;
            return c;
        });
        const int side = tank == Tank::Green ? 0 : 1;
        const int appears = p.firstFrame([side](const FrameSound& f) { return f.newBullets[side] > 0; });
        ASSERT_EQ(appears, fireTick);
        for (int n = 1; n < appears; ++n) EXPECT_TRUE(silent(p.frame(n))) << "frame " << n;
        const FrameSound& shot = p.frame(appears);
        EXPECT_GE(shot.peak(), HEARD);
        EXPECT_GT(shot.peak(louder), shot.peak(1 - louder));
        // Both tanks fire along the row of the bird: the round ends there.
        const int hit = p.firstFrame([](const FrameSound& f) { return f.outcome; });
        ASSERT_GT(hit, appears + 4);
        for (int n = appears + 4; n < hit; ++n) EXPECT_TRUE(silent(p.frame(n))) << "frame " << n;
        EXPECT_GE(p.frame(hit).peak(), 4 * HEARD);
        EXPECT_EQ(p.sound.counts.shots, 1u);
        EXPECT_EQ(p.sound.counts.birdHits, 1u);
    }
}

TEST(SoundTest, ATankHitSoundsOnTheHitsTick) {
    // A green bullet two steps right of the blue tank's box, flying left.
    PlayState start = roundStart();
    const Box blue = tankBox(start.blue);
    start.greenBullets[0] = BulletSlot{blue.x + blue.width + 2 * BULLET_STEP - 1, blue.y + 10, 90, 1};
    const Played p = play(start, 3, [](int) { return Controls{}; });
    ASSERT_TRUE(p.frame(2).outcome);
    EXPECT_TRUE(silent(p.frame(1)));
    EXPECT_GE(p.frame(2).peak(), 4 * HEARD);
    // The blue tank is on the left.
    EXPECT_GT(p.frame(2).peak(LEFT), p.frame(2).peak(RIGHT));
    EXPECT_EQ(p.sound.counts.tankHits, 1u);
    EXPECT_EQ(p.sound.counts.shots, 0u);
}

// Green speeds up for 10 ticks (0.3 each: 3.0, the limit), drives 10 at
// full speed, brakes 10, and rests 20.
TEST(SoundTest, ATankAtFullSpeedHumsAndOneAtRestDoesNot) {
    const Played p = play(roundStart(), 50, [](int t) {
        if (t <= 10) return greenHolds(&TankControls::faster);
        if (t > 20 && t <= 30) return greenHolds(&TankControls::slower);
        return Controls{};
    });
    ASSERT_EQ(p.frames.size(), 50u);
    int fullSpeed = 0, atRest = 0;
    for (int n = 1; n <= 50; ++n) {
        const FrameSound& f = p.frame(n);
        if (f.state.green.speed >= SPEED_LIMIT - SPEED_STEP / 2) {
            ++fullSpeed;
            EXPECT_GE(f.peak(LEFT), HEARD / 3) << "frame " << n;
            EXPECT_GT(f.peak(RIGHT), f.peak(LEFT)) << "frame " << n;
        }
        // At rest since the tick before: the hum has died away.
        if (n > 1 && f.state.green.speed == 0 && p.frame(n - 1).state.green.speed == 0) {
            ++atRest;
            EXPECT_TRUE(silent(f)) << "frame " << n;
        }
    }
    EXPECT_GE(fullSpeed, 10);
    EXPECT_GE(atRest, 15);
}

// The round-end screen: the sting after the hit, then quiet, though the
// state keeps the speeds the tanks had.
TEST(SoundTest, TheRoundEndScreenIsQuietAfterItsSting) {
    PlayState start = roundStart();
    start.green.speed = start.blue.speed = SPEED_LIMIT;
    const Box blue = tankBox(start.blue);
    start.greenBullets[0] = BulletSlot{blue.x + blue.width + BULLET_STEP - 1, blue.y + 10, 90, 1};
    SoundState sound;
    sound.shown = start;
    PlayState state = start;
    std::vector<int16_t> samples(SOUND_SAMPLES_PER_TICK);
    const std::optional<RoundOutcome> outcome = step(state, Controls{});
    ASSERT_TRUE(outcome);
    std::vector<int> peaks;
    for (int poll = 0; poll < 60; ++poll) {
        mixShownTick(sound, state, samples.data());
        int peak = 0;
        for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
        peaks.push_back(peak);
    }
    EXPECT_EQ(sound.counts.roundEnds, 1u);
    // The sting's notes come after the hit, within a second (33 ticks).
    EXPECT_GE(*std::max_element(peaks.begin() + 8, peaks.begin() + 33), 4 * HEARD);
    for (size_t k = 33; k < peaks.size(); ++k) EXPECT_EQ(peaks[k], 0) << "poll " << k;
    EXPECT_TRUE(soundIsSilent(sound));
}

// Online the ticks shown may change under a rollback.
TEST(SoundTest, ARollbackNeverPlaysAShotTwiceAndCutsOneTakenBack) {
    const PlayState rest = roundStart();
    PlayState fired = rest;
    fireBullet(fired.green, fired.greenBullets);
    PlayState refired = fired;  // the same slot, fired a tick later than predicted
    refired.greenBullets[0].x += 1;
    std::vector<int16_t> samples(SOUND_SAMPLES_PER_TICK);

    SoundState kept;
    mixShownTick(kept, fired, samples.data());
    SoundState copy = kept;
    mixShownTick(kept, refired, samples.data());
    mixShownTick(kept, refired, samples.data());
    EXPECT_EQ(kept.counts.shots, 1u);
    EXPECT_EQ(kept.counts.takenBack, 0u);

    // Taken back: the slot free again without having flown out.
    mixShownTick(copy, rest, samples.data());
    EXPECT_EQ(copy.counts.takenBack, 1u);
    EXPECT_EQ(copy.counts.left, 0u);
    // Faded out within 6 ms, the rest of the tick silent.
    const int fade = SOUND_RATE * 6 / 1000;
    EXPECT_TRUE(std::all_of(samples.begin() + fade * SOUND_CHANNELS, samples.end(), [](int16_t s) { return s == 0; }));
    EXPECT_GT(std::abs(samples[0]) + std::abs(samples[1]), 0);
    EXPECT_TRUE(soundIsSilent(copy));
}

TEST(SoundTest, ABulletFlyingOutOfTheFieldIsHeard) {
    PlayState before = roundStart();
    before.blueBullets[4] = BulletSlot{BULLET_LOW_BOUND + 2, 200, 90, 1};  // one step from the left bound
    PlayState after = before;
    flyBullet(after.blueBullets[4]);
    ASSERT_EQ(after.blueBullets[4].active, 0);
    SoundState sound;
    sound.shown = before;
    std::vector<int16_t> samples(SOUND_SAMPLES_PER_TICK);
    mixShownTick(sound, after, samples.data());
    EXPECT_EQ(sound.counts.left, 1u);
    int left = 0, right = 0;
    for (size_t i = 0; i < samples.size(); i += 2) {
        left = std::max(left, std::abs(static_cast<int>(samples[i])));
        right = std::max(right, std::abs(static_cast<int>(samples[i + 1])));
    }
    EXPECT_GT(left, right);
    EXPECT_GE(left, HEARD);
}

// The state is a plain value: a copy goes on as the original does.
TEST(SoundTest, ACopiedStateGivesTheSameSamples) {
    const Played p = play(roundStart(), 12, [](int t) {
        Controls c;
        c.green.faster = c.blue.faster = true;
        c.green.fire = c.blue.fire = t % 3 == 0;
        return c;
    });
    SoundState copy = p.sound;
    SoundState original = p.sound;
    std::vector<int16_t> a(SOUND_SAMPLES_PER_TICK), b(SOUND_SAMPLES_PER_TICK);
    PlayState next = p.frames.back().state;
    for (int t = 0; t < 5; ++t) {
        step(next, Controls{});
        mixShownTick(original, next, a.data());
        mixShownTick(copy, next, b.data());
        ASSERT_EQ(a, b);
    }
    EXPECT_EQ(original, copy);
}

}  // namespace
