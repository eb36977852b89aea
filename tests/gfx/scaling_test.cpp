#include <gtest/gtest.h>

#include "gfx/scaling.h"

namespace {

TEST(ScalingTest, ThePictureFillsTheDisplayKeepingItsAspect) {
    struct Case {
        int displayWidth, displayHeight;
        PictureBox box;
    };
    for (Case c : {Case{640, 480, {0, 0, 640, 480}},      // as it is
                   Case{1024, 768, {0, 0, 1024, 768}},    // 4:3, no bars
                   Case{1280, 720, {160, 0, 960, 720}},   // bars left and right
                   Case{1920, 1080, {240, 0, 1440, 1080}},
                   Case{1366, 768, {171, 0, 1024, 768}},  // odd bar width rounds down
                   Case{1280, 1024, {0, 32, 1280, 960}},  // bars above and below
                   Case{1080, 1920, {0, 555, 1080, 810}},
                   Case{320, 200, {27, 0, 266, 200}},     // smaller than the picture
                   Case{1, 1, {0, 0, 1, 1}}}) {
        SCOPED_TRACE(testing::Message() << c.displayWidth << " x " << c.displayHeight);
        const PictureBox box = fitPicture(640, 480, c.displayWidth, c.displayHeight);
        EXPECT_EQ(box.x, c.box.x);
        EXPECT_EQ(box.y, c.box.y);
        EXPECT_EQ(box.width, c.box.width);
        EXPECT_EQ(box.height, c.box.height);
    }
}

// Every destination index shows exactly one source index, the nearest one
// below, and the ranges that firstDestIndexFor gives cover the destination
// without gaps or overlaps.
TEST(ScalingTest, SourceRangesPartitionTheDestination) {
    for (auto [source, dest] : {std::pair{480, 768}, {480, 720}, {640, 1024}, {640, 1440},
                                {480, 480}, {640, 266}, {480, 1}}) {
        SCOPED_TRACE(testing::Message() << source << " onto " << dest);
        EXPECT_EQ(firstDestIndexFor(0, dest, source), 0);
        EXPECT_EQ(firstDestIndexFor(source, dest, source), dest);
        for (int s = 0; s < source; ++s) {
            const int from = firstDestIndexFor(s, dest, source);
            const int to = firstDestIndexFor(s + 1, dest, source);
            ASSERT_LE(from, to);
            for (int d = from; d < to; ++d) ASSERT_EQ(sourceIndexFor(d, dest, source), s);
        }
    }
    // 1.6 times: source rows 0..4 take 2, 2, 1, 2, 1 rows (0, 2, 4, 5, 7, 8).
    for (auto [s, first] : {std::pair{0, 0}, {1, 2}, {2, 4}, {3, 5}, {4, 7}, {5, 8}})
        EXPECT_EQ(firstDestIndexFor(s, 768, 480), first) << s;
}

}  // namespace
