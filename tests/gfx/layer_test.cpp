#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "gfx/platform.h"

#include "gfx_test_support.h"
#include "test_support.h"

namespace {

using LayerTest = HeadlessScreenTest;

TEST_F(LayerTest, OpenScreenIsBlackAndDescribesItself) {
    const ScreenInfo info = getScreenInfo();
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 480);
    EXPECT_EQ(info.bitsPerPixel, 32);
    EXPECT_EQ(info.bytesPerPixel, 4);
    EXPECT_EQ(info.pitch, 2560);
    EXPECT_EQ(headlessPresentCount(), 0u);
    const ScreenCapture shot = presentAndCapture();
    for (uint32_t v : shot.pixels) ASSERT_EQ(v, 0xFF000000u);
    EXPECT_STREQ(screenOpenError(), "");
}

TEST_F(LayerTest, ClearScreenMakesEveryPixelBlack) {
    Image* white = createImage(640, 480, 0xFFFFFFFFu);
    putImage(nullptr, 0.0f, 0.0f, white, PutMode::Pset);
    destroyImage(white);
    clearScreen();
    for (uint32_t v : presentAndCapture().pixels) ASSERT_EQ(v, 0xFF000000u);
}

TEST_F(LayerTest, NothingIsPresentedWhileLockedAndTheLockIsAFlag) {
    Image* dot = createImage(1, 1, 0xFFFFFFFFu);
    screenLock();
    screenLock();  // a second lock does nothing
    putImage(nullptr, 5.0f, 5.0f, dot, PutMode::Pset);
    drawText(0.0f, 0.0f, "x", 0xFFFFFFFFu);
    keyDown(1);
    sleepMs(30);
    EXPECT_EQ(headlessPresentCount(), 0u);
    // One unlock releases it whatever number of locks came before.
    const ScreenCapture shot = presentAndCapture();
    EXPECT_EQ(headlessPresentCount(), 1u);
    EXPECT_EQ(shot.at(5, 5), 0xFFFFFFFFu);
    headlessSetKey(1, true);
    EXPECT_EQ(keyDown(1), -1) << "keys are sampled again after the single unlock";
    destroyImage(dot);
}

TEST_F(LayerTest, EveryUnlockPresentsWhateverItMarks) {
    for (auto [first, last] : {std::pair{-1, -1}, {10, 20}, {479, 479}, {-5, 900}, {30, 10}})
        screenUnlock(first, last);
    EXPECT_EQ(headlessPresentCount(), 5u);
}

TEST_F(LayerTest, KeysAreSampledOutsideALockAndFrozenInsideIt) {
    headlessSetKey(29, true);
    EXPECT_EQ(keyDown(29), -1) << "keyDown outside a lock samples first";
    EXPECT_EQ(keyDown(30), 0);

    screenLock();
    headlessSetKey(29, false);
    headlessSetKey(30, true);
    EXPECT_EQ(keyDown(29), -1) << "inside a lock the table stays as sampled";
    EXPECT_EQ(keyDown(30), 0);
    sleepMs(30);
    EXPECT_EQ(keyDown(29), -1) << "not even a sleep refreshes it inside a lock";
    screenUnlock(-1, -1);

    screenLock();
    EXPECT_EQ(keyDown(29), -1) << "nothing sampled between unlock and lock";
    screenUnlock(-1, -1);
    sleepMs(30);
    screenLock();
    EXPECT_EQ(keyDown(29), 0) << "the sleep sampled the release";
    EXPECT_EQ(keyDown(30), -1);
    screenUnlock(-1, -1);
}

TEST_F(LayerTest, ReleaseFreesTheLockWithoutPresenting) {
    screenLock();
    headlessSetKey(29, true);
    EXPECT_EQ(keyDown(29), 0);
    screenRelease();
    EXPECT_EQ(keyDown(29), -1) << "keys are sampled again after the release";
    EXPECT_EQ(headlessPresentCount(), 0u);
}

TEST_F(LayerTest, KeysChangedDuringASleepAreSeenByTheNextFrame) {
    int sleeps = 0;
    headlessOnSleep([&sleeps](int ms) {
        EXPECT_EQ(ms, 30);
        headlessSetKey(57, ++sleeps == 1);
    });
    sleepMs(30);
    screenLock();
    EXPECT_EQ(keyDown(57), -1);
    screenUnlock(-1, -1);
    sleepMs(30);
    screenLock();
    EXPECT_EQ(keyDown(57), 0);
    screenUnlock(-1, -1);
    EXPECT_EQ(headlessClockMs(), 60u);
}

// A tap: down and up again before the layer samples the keys.
void tap(int code) {
    headlessSetKey(code, true);
    headlessSetKey(code, false);
}

TEST_F(LayerTest, ATapBetweenTwoReadsReadsAsHeldOnceThenReleased) {
    tap(1);
    sleepMs(30);
    EXPECT_EQ(keyDown(1), -1) << "the tap is read at the next read";
    EXPECT_EQ(keyDown(1), 0) << "and only once";
    sleepMs(30);
    EXPECT_EQ(keyDown(1), 0);

    tap(57);
    EXPECT_EQ(keyDown(57), -1) << "a read outside a lock samples the tap itself";
    EXPECT_EQ(keyDown(57), 0);

    // Two taps between the same two reads are still one press.
    tap(29);
    tap(29);
    sleepMs(30);
    EXPECT_EQ(keyDown(29), -1);
    EXPECT_EQ(keyDown(29), 0);

    // Each key keeps its own press: reading one leaves the other's.
    tap(30);
    tap(32);
    sleepMs(30);
    screenLock();
    EXPECT_EQ(keyDown(30), -1);
    EXPECT_EQ(keyDown(32), -1);
    EXPECT_EQ(keyDown(30), 0);
    screenUnlock(-1, -1);
}

TEST_F(LayerTest, ATapIsForgottenWhenTheNextReadComesLaterThanOneHundredMs) {
    // The twin's clock moves 10 ms a slice; the release is seen at the first slice.
    tap(1);
    sleepMs(80);
    EXPECT_EQ(keyDown(1), -1) << "about 80 ms after the release";
    tap(1);
    sleepMs(200);
    EXPECT_EQ(keyDown(1), 0) << "about 200 ms after the release";
    EXPECT_EQ(keyDown(1), 0);
}

TEST_F(LayerTest, APressSeenHeldByAReadIsNotReadAgainAfterItsRelease) {
    headlessSetKey(75, true);
    sleepMs(30);
    EXPECT_EQ(keyDown(75), -1);
    sleepMs(30);
    headlessSetKey(75, false);
    sleepMs(30);
    EXPECT_EQ(keyDown(75), 0) << "held, read, released: nothing more";

    // Held through several samples but never read while held, then released:
    // both ends fell between two reads, so it reads as held once.
    headlessSetKey(77, true);
    sleepMs(30);
    headlessSetKey(77, false);
    sleepMs(30);
    EXPECT_EQ(keyDown(77), -1);
    EXPECT_EQ(keyDown(77), 0);
}

TEST_F(LayerTest, ATapDuringALockIsReadAfterIt) {
    screenLock();
    tap(1);
    EXPECT_EQ(keyDown(1), 0) << "inside the lock the table stays as sampled";
    screenUnlock(-1, -1);
    sleepMs(30);
    screenLock();
    EXPECT_EQ(keyDown(1), -1);
    screenUnlock(-1, -1);
}

TEST(LayerOpenTest, TapsBeforeTheScreenOpensAreNotPresses) {
    useHeadlessScreen();
    tap(1);
    ASSERT_TRUE(openScreen(640, 480, 32, true));
    EXPECT_EQ(keyDown(1), 0);
    closeScreen();
}

TEST_F(LayerTest, CodesOutsideTheTableAreNeverHeld) {
    std::array<int, 128> all{};
    for (int i = 0; i < 128; ++i) all[static_cast<size_t>(i)] = i;
    headlessSetKeys(all);
    for (int code : {-1, 128, 255, 1000, -1000}) EXPECT_EQ(keyDown(code), 0) << code;
    EXPECT_EQ(keyDown(0), -1);
    EXPECT_EQ(keyDown(127), -1);
}

TEST(LayerOpenTest, KeysHeldAtOpenCountBeforeAnySleep) {
    useHeadlessScreen();
    const int held[] = {72};
    headlessSetKeys(held);
    ASSERT_TRUE(openScreen(640, 480, 32, true));
    screenLock();
    EXPECT_EQ(keyDown(72), -1);
    screenUnlock(-1, -1);
    headlessSetKeys({});
    closeScreen();
}

TEST(LayerOpenTest, OnlyThirtyTwoBitScreensOpen) {
    useHeadlessScreen();
    EXPECT_FALSE(openScreen(640, 480, 16, true));
    EXPECT_FALSE(screenIsOpen());
    EXPECT_STRNE(screenOpenError(), "");
    EXPECT_EQ(getScreenInfo().width, 0);
}

TEST(LayerOpenTest, NoBackendInstalledMeansNoScreen) {
    installScreenBackend(nullptr);
    EXPECT_FALSE(openScreen(640, 480, 32, true));
    EXPECT_FALSE(screenIsOpen());
    EXPECT_STREQ(screenOpenError(), "no screen backend was installed");
    EXPECT_EQ(createImage(4, 4), nullptr);
}

// The twin shows what a window would show: its copy changes only where the
// layer hands over changed rows and spans, never straight from the screen, so
// a draw path that writes the screen without marking it is caught here as it
// would be seen in a window. The screen below is all white, as if written by
// such a path; only some of it is marked.
TEST(HeadlessTwinTest, ShowsOnlyTheRowsAndSpansItIsHanded) {
    constexpr int WIDTH = 32;  // two spans of 16 columns
    constexpr int HEIGHT = 3;
    constexpr uint32_t WHITE = 0xFFFFFFFFu;
    constexpr uint32_t BLACK = 0xFF000000u;
    std::vector<uint32_t> shown;
    headlessOnPresent([&shown](const uint32_t* pixels, int width, int height, int pitch) {
        shown.clear();
        for (int y = 0; y < height; ++y)
            shown.insert(shown.end(), pixels + y * pitch, pixels + y * pitch + width);
    });
    const std::unique_ptr<PlatformBackend> twin = makeHeadlessBackend();
    ASSERT_TRUE(twin->open(WIDTH, HEIGHT, false));

    const std::vector<uint32_t> screen(WIDTH * HEIGHT, WHITE);  // written, mostly unmarked
    std::array<uint64_t, HEIGHT> spans = {0b01, 0b11, 0b11};
    // Rows 0 and 1 are handed over; row 2 is marked but outside the rows.
    twin->present(FrameView{screen.data(), WIDTH, HEIGHT, WIDTH, spans.data(), 16}, 0, 1);
    ASSERT_EQ(shown.size(), static_cast<size_t>(WIDTH * HEIGHT));
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            const bool handed = y == 1 || (y == 0 && x < 16);
            EXPECT_EQ(shown[static_cast<size_t>(y * WIDTH + x)], handed ? WHITE : BLACK)
                << "pixel (" << x << ", " << y << ")";
        }

    spans = {0b10, 0, 0};
    twin->present(FrameView{screen.data(), WIDTH, HEIGHT, WIDTH, spans.data(), 16}, 0, 2);
    EXPECT_EQ(shown[31], WHITE) << "the second span of row 0, once marked, is shown";
    EXPECT_EQ(shown[2 * WIDTH], BLACK) << "row 2 was never marked inside the presented rows";
    twin->close();
    headlessOnPresent(nullptr);
}

TEST_F(LayerTest, TitlesAreCutAtOneHundredTwentySevenBytes) {
    const std::string title = "Korvastrum - DEATHMATCH | 2 igraca";
    setWindowTitle(title.c_str());
    EXPECT_EQ(headlessWindowTitle(), title);

    const std::string exact(127, 'x');
    setWindowTitle(exact.c_str());
    EXPECT_EQ(headlessWindowTitle(), exact);

    const std::string longer = std::string(126, 'y') + "zzzz";
    setWindowTitle(longer.c_str());
    EXPECT_EQ(headlessWindowTitle(), longer.substr(0, 127));

    // A two-byte character that the cut would split is left out whole.
    const std::string split = std::string(126, 'a') + "\xC5\xA1" + "b";
    setWindowTitle(split.c_str());
    EXPECT_EQ(headlessWindowTitle(), std::string(126, 'a'));
    // One that ends right at the cut stays.
    const std::string whole = std::string(125, 'a') + "\xC5\xA1" + "b";
    setWindowTitle(whole.c_str());
    EXPECT_EQ(headlessWindowTitle(), whole.substr(0, 127));
}

}  // namespace
