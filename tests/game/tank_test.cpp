// Tank control and motion: speed steps, dead band, the move along the
// heading with 3.14 for pi, the heading wrap, the clamp and the contact rule.
#include <gtest/gtest.h>

#include <cmath>

#include "game/tank.h"
#include "game_test_support.h"

namespace {

class TankTest : public HeadlessScreenTest {
protected:
    // One frame of a lone tank: key phase, then update.
    void drive(TankState& tank, const TankKeys& keys = GREEN_KEYS) {
        steerTank(tank, keysAsControls(keys));
        updateTank(tank);
    }
};

TEST_F(TankTest, FasterStepsUpToAboutThreePointThreeAndStaysThere) {
    // From rest, 0.3 more a frame while below 3.0, in double: the tenth step
    // ends just below 3.0, so an eleventh gives the top speed of about 3.3.
    const double expected[] = {0.3, 0.6, 0.8999999999999999, 1.2, 1.5, 1.8, 2.1, 2.4,
                               2.6999999999999997, 2.9999999999999996, 3.2999999999999994,
                               3.2999999999999994, 3.2999999999999994};
    for (const TankKeys& keys : {GREEN_KEYS, BLUE_KEYS}) {
        TankState tank{300, 200, 0, 0, 0};
        holdKeys({keys.faster});
        for (double speed : expected) {
            drive(tank, keys);
            EXPECT_EQ(tank.speed, speed);
        }
    }
}

TEST_F(TankTest, SlowerBrakesBackToExactlyZeroAndNeverReverses) {
    // From the top speed, 0.3 less a frame in double; the eleventh step leaves
    // about -1.1e-16, which the dead band makes exactly 0, and a standing tank
    // brakes no further.
    const double expected[] = {2.9999999999999996, 2.6999999999999997, 2.4, 2.1, 1.8, 1.5, 1.2,
                               0.8999999999999999, 0.5999999999999999, 0.2999999999999999, 0, 0, 0, 0};
    TankState tank{300, 200, 3.2999999999999994, 0, 0};
    holdKeys({GREEN_KEYS.slower});
    int frame = 0;
    for (double speed : expected) {
        drive(tank);
        EXPECT_EQ(tank.speed, speed) << "frame " << ++frame;
        EXPECT_GE(tank.speed, 0.0);
    }
    EXPECT_EQ(tank.speed, 0.0);
    EXPECT_FALSE(std::signbit(tank.speed));
}

TEST_F(TankTest, BothSpeedKeysAtRestLeaveTheTankStanding) {
    TankState tank{300, 200, 0, 0, 0};
    holdKeys({GREEN_KEYS.faster, GREEN_KEYS.slower});
    drive(tank);
    EXPECT_EQ(tank.speed, 0.0);
    EXPECT_EQ(tank.x, 300.0);
    EXPECT_EQ(tank.y, 200.0);
}

TEST_F(TankTest, FirstMoveOfARoundIsNotQuiteHorizontal) {
    Match match;
    resetRound(match);
    holdKeys({GREEN_KEYS.faster});
    drive(match.green);
    // Heading 90 with 3.14 for pi, times the speed 0.3.
    EXPECT_EQ(match.green.x, 488 - SIN_90 * 0.3);
    EXPECT_EQ(match.green.y, 216 - COS_90 * 0.3);
    EXPECT_EQ(match.green.x, 487.70000009512046);
    EXPECT_EQ(match.green.y, 215.9997611019868);
}

TEST(HeadingSinCos, NearestDoublesOfTheMotionAngle) {
    // The real values of 281 * 3.14 / 180 and 39 * 3.14 / 180 rounded to
    // double; common C libraries round the first cosine and the second sine
    // the other way. Headings outside the table (never reached in play) too.
    EXPECT_EQ(headingSinCos(281).sin, -0x1.f6d59f51186bap-1);
    EXPECT_EQ(headingSinCos(281).cos, 0x1.81c6f761a1955p-3);
    EXPECT_EQ(headingSinCos(39).sin, 0x1.421320990b098p-1);
    EXPECT_EQ(headingSinCos(39).cos, 0x1.8e0288893d3c1p-1);
    // The ends of the table (-3 and 362) and a heading beyond it, each the
    // nearest double to the real value at -3, 362 and 720 times 3.14 / 180.
    EXPECT_EQ(headingSinCos(-3).sin, SIN_MINUS_3);
    EXPECT_EQ(headingSinCos(-3).cos, COS_MINUS_3);
    EXPECT_EQ(headingSinCos(362).sin, 0x1.03ac17aa26759p-5);
    EXPECT_EQ(headingSinCos(362).cos, 0x1.ffbe225887bc7p-1);
    EXPECT_EQ(headingSinCos(720).sin, -0x1.a18073405bf58p-8);
    EXPECT_EQ(headingSinCos(720).cos, 0x1.fffd571a8353ep-1);
}

TEST_F(TankTest, HeadingIsWrappedOnlyAfterTheKeyPhase) {
    struct Case {
        int heading;
        std::initializer_list<int> keys;
        int afterKeys;
        int afterUpdate;
    } cases[] = {
        {0, {GREEN_KEYS.turnRight}, -3, 357},
        {357, {GREEN_KEYS.turnLeft}, 360, 0},
        {90, {GREEN_KEYS.turnLeft, GREEN_KEYS.turnRight}, 90, 90},
        {180, {GREEN_KEYS.turnLeft}, 183, 183},
    };
    for (const Case& c : cases) {
        TankState tank{300, 200, 0, c.heading, 0};
        holdKeys(c.keys);
        steerTank(tank, keysAsControls(GREEN_KEYS));
        EXPECT_EQ(tank.heading, c.afterKeys) << "from " << c.heading;
        updateTank(tank);
        EXPECT_EQ(tank.heading, c.afterUpdate) << "from " << c.heading;
    }
}

TEST_F(TankTest, ClampStopsTheTankAtTheWallsButKeepsItsSpeed) {
    struct Case {
        double x, y;
        int heading;
        double clampedX, clampedY;
    } cases[] = {
        {558, 200, 270, 559, -1},  // right
        {33, 200, 90, 32, -1},     // left
        {300, 398, 180, -1, 399},  // bottom
        {300, 33, 0, -1, 32},      // top
    };
    for (const Case& c : cases) {
        TankState tank{c.x, c.y, 3.2999999999999994, c.heading, 0};
        holdKeys({});
        updateTank(tank);
        if (c.clampedX >= 0) {
            EXPECT_EQ(tank.x, c.clampedX) << "heading " << c.heading;
        }
        if (c.clampedY >= 0) {
            EXPECT_EQ(tank.y, c.clampedY) << "heading " << c.heading;
        }
        EXPECT_EQ(tank.speed, 3.2999999999999994);
    }
}

TEST(BoxesOverlap, IsInclusiveOnEveryEdgeWithSumsInDouble) {
    struct Case {
        double ax, ay;
        int aw, ah;
        double bx, by;
        int bw, bh;
        int expected;
    } cases[] = {
        {0, 0, 5, 5, 5, 0, 5, 5, 1},          // A's right edge on B's left edge
        {0, 0, 5, 5, 5.000001, 0, 5, 5, 0},   // just apart
        {10, 0, 5, 5, 5, 0, 5, 5, 1},         // A's left edge on B's right edge
        {10.000001, 0, 5, 5, 5, 0, 5, 5, 0},
        {0, 0, 5, 5, 0, 5, 5, 5, 1},          // bottom on top
        {0, 10, 5, 5, 0, 5, 5, 5, 1},         // top on bottom
        {0, 0, 5, 5, 0, 5.5, 5, 5, 0},
        {0, 0, 5, 5, 5, 5, 5, 5, 1},          // corners touch
        {0.5, 0, 5, 5, 5.5, 0, 5, 5, 1},      // fractional sums
        {304, 224, 32, 32, 310, 230, 5, 5, 1},// inside
        {0, 0, 5, 5, 100, 100, 5, 5, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(boxesOverlap(c.ax, c.ay, c.aw, c.ah, c.bx, c.by, c.bw, c.bh), c.expected)
            << c.ax << "," << c.ay << " vs " << c.bx << "," << c.by;
}

TEST(TankBox, IsTheInnerSquareOfThePicture) {
    const Box box = tankBox(TankState{100.25, 50.5, 0, 123, 0});
    EXPECT_EQ(box.x, 108.25);
    EXPECT_EQ(box.y, 58.5);
    EXPECT_EQ(box.width, 32);
    EXPECT_EQ(box.height, 32);
}

TEST_F(TankTest, TanksWhoseBoxesTouchBothStop) {
    struct Case {
        double gap;
        bool stop;
    } cases[] = {{32, true}, {32.5, false}, {0, true}, {-32, true}, {-32.25, false}};
    for (const Case& c : cases) {
        TankState blue{200, 216, 1.5, 270, 0};
        TankState green{200 + c.gap, 216, 2.1, 90, 0};
        stopOnContact(green, blue);
        EXPECT_EQ(green.speed == 0 && blue.speed == 0, c.stop) << "gap " << c.gap;
        EXPECT_EQ(green.x, 200 + c.gap);  // not moved apart
    }
}

TEST_F(TankTest, TankInContactCreepsThroughTheOtherAtThreeTenths) {
    TankState blue{200, 216, 0, 270, 0};
    TankState green{232, 216, 0, 90, 0};  // boxes touch; green faces blue
    holdKeys({GREEN_KEYS.faster});
    // 0.3 a frame along heading 90: SIN_90 * 0.3 less each time.
    const double positions[] = {231.70000009512046, 231.40000019024092, 231.10000028536138,
                                230.80000038048183, 230.5000004756023};
    for (double x : positions) {
        drive(green);
        stopOnContact(green, blue);
        EXPECT_EQ(green.speed, 0.0);
        EXPECT_EQ(green.x, x);
    }
    EXPECT_LT(green.x, 231.0);
}

}  // namespace
