// Bullets: where they start, how they fly and expire, the refill of freed
// slots, and the precedence of the six outcomes.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "game/bullets.h"
#include "game/step.h"
#include "game/tank.h"
#include "game_test_support.h"

namespace {

using BulletTest = MatchTest;

// A flying bullet at heading 0: it moves exactly 9 pixels up per frame.
void placeBullet(BulletSlots& slots, int index, double x, double yBeforeMove) {
    slots[index] = BulletSlot{x, yBeforeMove, 0, 1};
}

// One step with no one at the controls, in play: the tanks stand, so only
// the bullets fly and the hit rules decide.
std::optional<RoundOutcome> standingStep(PlayState& state) {
    state.endRule = 0;
    return step(state, Controls{});
}

// Winner and message together name the outcome.
void expectOutcome(const std::optional<RoundOutcome>& got, const RoundOutcome& want) {
    ASSERT_TRUE(got.has_value()) << "expected: " << want.message;
    EXPECT_EQ(got->message, want.message);
    EXPECT_EQ(got->winner, want.winner);
}

TEST_F(BulletTest, FiredBulletStartsEighteenPixelsOutFromTheReferencePoint) {
    fireBullet(match.green, match.greenBullets);
    const BulletSlot& slot = match.greenBullets[0];
    EXPECT_EQ(slot.active, 1);
    EXPECT_EQ(slot.heading, 90);
    EXPECT_EQ(slot.x, (20 + 488.0) - SIN_90 * 18);
    EXPECT_EQ(slot.y, (20 + 216.0) - COS_90 * 18);
    for (int i = 1; i <= LAST_BULLET_SLOT; ++i) EXPECT_EQ(match.greenBullets[i].active, 0);
}

TEST_F(BulletTest, FireTakesTheFirstFreeSlotAndNothingWhenAllFly) {
    for (int i : {0, 1, 3}) placeBullet(match.greenBullets, i, 100, 300);
    fireBullet(match.green, match.greenBullets);
    EXPECT_EQ(match.greenBullets[2].active, 1);
    EXPECT_EQ(match.greenBullets[4].active, 0);

    for (int i = 0; i <= LAST_BULLET_SLOT; ++i) placeBullet(match.blueBullets, i, 100 + i, 300);
    const BulletSlots before = match.blueBullets;
    fireBullet(match.blue, match.blueBullets);
    for (int i = 0; i <= LAST_BULLET_SLOT; ++i) {
        EXPECT_EQ(match.blueBullets[i].x, before[i].x);
        EXPECT_EQ(match.blueBullets[i].active, 1);
    }
}

TEST_F(BulletTest, BulletFiredAcrossTheWrapKeepsThreeSixtyOrMinusThree) {
    struct Case {
        int heading;
        int turnKey;
        int bulletHeading;
        int tankHeading;
        double sin, cos;  // of the bullet's motion angle
    } cases[] = {{357, GREEN_KEYS.turnLeft, 360, 0, SIN_360, COS_360},
                 {0, GREEN_KEYS.turnRight, -3, 357, SIN_MINUS_3, COS_MINUS_3}};
    // 3.14 for pi: heading 360 is not straight up.
    EXPECT_EQ(headingSinCos(360).sin, SIN_360);
    for (const Case& c : cases) {
        resetRound(match);
        match.green.heading = c.heading;
        holdKeys({c.turnKey, GREEN_KEYS.fire});
        ASSERT_FALSE(playKeyedFrame(match).has_value());
        const BulletSlot& slot = match.greenBullets[0];
        EXPECT_EQ(slot.heading, c.bulletHeading);
        EXPECT_EQ(match.green.heading, c.tankHeading);
        double x = (20 + 488.0) - c.sin * 18;
        double y = (20 + 216.0) - c.cos * 18;
        for (int frame = 0; frame < 3; ++frame) {
            x = x - c.sin * 9;
            y = y - c.cos * 9;
            EXPECT_EQ(slot.x, x);
            EXPECT_EQ(slot.y, y);
            holdKeys({});
            ASSERT_FALSE(playKeyedFrame(match).has_value());
        }
        // The same course as the wrapped heading would not be: 360 is not 0.
        EXPECT_NE(headingSinCos(c.bulletHeading).sin, headingSinCos(c.tankHeading).sin);
    }
}

TEST_F(BulletTest, BulletsExpireAtTheBoundsThemselves) {
    struct Case {
        double x, yBeforeMove;
        bool expires;
    } cases[] = {
        {38, 300, true},       {38.5, 300, false},     // left bound
        {595, 300, true},      {594.5, 300, false},    // right bound
        {200, 47, true},       {200, 47.5, false},     // top bound: 47 - 9 = 38
        {200, 444, true},      {200, 443.5, false},    // bottom bound: 444 - 9 = 435
    };
    for (const Case& c : cases) {
        resetRound(match);
        placeBullet(match.greenBullets, 0, c.x, c.yBeforeMove);
        placeBullet(match.blueBullets, 0, c.x, c.yBeforeMove);
        EXPECT_FALSE(standingStep(match).has_value());
        EXPECT_EQ(match.greenBullets[0].active, c.expires ? 0 : 1) << c.x << "," << c.yBeforeMove;
        EXPECT_EQ(match.blueBullets[0].active, c.expires ? 0 : 1) << c.x << "," << c.yBeforeMove;
        EXPECT_EQ(match.greenBullets[0].y, c.yBeforeMove - 9);  // moved before the test
    }
}

TEST_F(BulletTest, ExpiredBulletNoLongerHitsEvenInItsLastFrame) {
    match.blue.y = 32;                                // blue box spans y 40..72
    placeBullet(match.greenBullets, 0, 120, 47);      // to y 38: touches it, but expires
    EXPECT_FALSE(standingStep(match).has_value());
    placeBullet(match.greenBullets, 0, 120, 47.5);    // to y 38.5: flies and hits
    expectOutcome(standingStep(match), GREEN_SHOT_BLUE);
}

TEST_F(BulletTest, BulletFiredAgainstTheLeftWallIsDrawnOnceThenGone) {
    loadSpritesFrom(ASSETS_DIR);
    ScreenGrab screen;
    screen.watch();
    match.green.x = 32;
    holdKeys({GREEN_KEYS.fire});
    ASSERT_FALSE(playKeyedFrame(match).has_value());
    const BulletSlot& slot = match.greenBullets[0];
    EXPECT_EQ(slot.active, 0);
    const double x = (52 - 18 * 0.9999996829318346) - 9 * 0.9999996829318346;
    EXPECT_NEAR(slot.x, x, 1e-12);
    EXPECT_NEAR(slot.x, 25, 0.01);
    // Its last place is drawn over the wall: the bullet's centre pixel, alpha 0.
    const uint32_t centre = imagePixels(match.sprites.bullet, 2)[2] & 0x00FFFFFFu;
    const int px = static_cast<int>(std::lround(slot.x));
    const int py = static_cast<int>(std::lround(slot.y));
    ASSERT_EQ(screen.count, 1u);
    EXPECT_EQ(screen.at(px + 2, py + 2), centre);
}

TEST_F(BulletTest, FreedSlotIsRefilledOnlyInTheNextFrame) {
    for (int i = 0; i <= LAST_BULLET_SLOT; ++i) placeBullet(match.greenBullets, i, 60 + 30 * i, 300);
    placeBullet(match.greenBullets, 4, 180, 47);  // expires in this frame's pass
    holdKeys({GREEN_KEYS.fire});
    ASSERT_FALSE(playKeyedFrame(match).has_value());
    EXPECT_EQ(match.greenBullets[4].active, 0);
    ASSERT_FALSE(playKeyedFrame(match).has_value());
    const BulletSlot& refilled = match.greenBullets[4];
    EXPECT_EQ(refilled.active, 1);
    EXPECT_EQ(refilled.heading, 90);
    // Fired from the green tank's start (it stands still) and moved once.
    EXPECT_EQ(refilled.x, ((20 + 488.0) - SIN_90 * 18) - SIN_90 * 9);
}

TEST_F(BulletTest, TheFirstRuleThatHoldsDecides) {
    // Bullets at heading 0 land 9 pixels above where they are placed.
    // Bird box (304, 224); blue tank box (112, 224); green tank box (496, 224).
    struct Hit {
        bool green;  // whose bullet
        int slot;
        double x, y;
    };
    struct Case {
        const char* what;
        std::vector<Hit> hits;
        double greenTankX;  // 488 keeps it off the bird
        RoundOutcome expected;
    } cases[] = {
        {"green shoots the bird", {{true, 0, 310, 239}}, 488, GREEN_SHOT_BIRD},
        {"blue shoots the bird", {{false, 0, 310, 239}}, 488, BLUE_SHOT_BIRD},
        {"green shoots blue", {{true, 0, 120, 239}}, 488, GREEN_SHOT_BLUE},
        {"blue shoots green", {{false, 0, 500, 239}}, 488, BLUE_SHOT_GREEN},
        {"bullet box touches the bird's left edge", {{true, 0, 299, 239}}, 488, GREEN_SHOT_BIRD},
        {"bullet box touches the bird's bottom edge", {{false, 0, 320, 265}}, 488, BLUE_SHOT_BIRD},
        {"lower index first: green 3 on blue, blue 1 on green",
         {{true, 3, 120, 239}, {false, 1, 500, 239}}, 488, BLUE_SHOT_GREEN},
        {"same index: green on the bird before blue on green",
         {{true, 0, 310, 239}, {false, 0, 500, 239}}, 488, GREEN_SHOT_BIRD},
        {"same index: green on the bird before blue on the bird",
         {{true, 0, 310, 239}, {false, 0, 320, 239}}, 488, GREEN_SHOT_BIRD},
        {"same index: green on blue before blue on green",
         {{true, 4, 120, 239}, {false, 4, 500, 239}}, 488, GREEN_SHOT_BLUE},
        {"same index: blue on the bird before green on blue",
         {{false, 2, 310, 239}, {true, 2, 120, 239}}, 488, BLUE_SHOT_BIRD},
        {"bullet rules before the tank on the bird", {{false, 5, 500 - 160, 239}}, 328, BLUE_SHOT_GREEN},
        {"green tank touching the bird", {}, 328, GREEN_RAN_OVER_BIRD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetRound(match);
        match.green.x = c.greenTankX;
        for (const Hit& h : c.hits) placeBullet(h.green ? match.greenBullets : match.blueBullets, h.slot, h.x, h.y);
        expectOutcome(standingStep(match), c.expected);
    }
}

// In play: both players fire at the start. Green's bullet leaves from x 490
// and blue's from 142, 9 pixels a frame; green's box first reaches the bird
// box (x <= 335) after 18 moves at 328, blue's (x + 4 >= 304) after 18 moves
// at 304. Both hit in frame 18, in slot 0 each, and green's test comes first.
TEST_F(BulletTest, BothFiringAtTheStartGreenHitsTheBirdFirst) {
    holdKeys({GREEN_KEYS.fire, BLUE_KEYS.fire});
    std::optional<RoundOutcome> outcome = playKeyedFrame(match);
    holdKeys({});
    int frame = 1;
    while (!outcome && frame < 40) {
        outcome = playKeyedFrame(match);
        ++frame;
    }
    EXPECT_EQ(frame, 18);
    EXPECT_EQ(match.greenBullets[0].active, 1);
    EXPECT_EQ(match.blueBullets[0].active, 1);
    expectOutcome(outcome, GREEN_SHOT_BIRD);
}

TEST_F(BulletTest, BirdRunOverRulesGreenBeforeBlue) {
    match.green.x = 328;  // box 336..368 touches the bird's right edge 336
    match.blue.x = 264;   // box 272..304 touches its left edge 304
    expectOutcome(standingStep(match), GREEN_RAN_OVER_BIRD);
    match.green.x = 488;
    expectOutcome(standingStep(match), BLUE_RAN_OVER_BIRD);
    match.blue.x = 263.5;
    EXPECT_FALSE(standingStep(match).has_value());
}

TEST_F(BulletTest, AHitStopsThePassBeforeHigherSlotsMove) {
    placeBullet(match.greenBullets, 0, 310, 239);
    placeBullet(match.greenBullets, 5, 200, 300);
    placeBullet(match.blueBullets, 0, 200, 300);  // same index: moved before the rules
    expectOutcome(standingStep(match), GREEN_SHOT_BIRD);
    EXPECT_EQ(match.greenBullets[5].y, 300.0);
    EXPECT_EQ(match.blueBullets[0].y, 291.0);
}

}  // namespace
