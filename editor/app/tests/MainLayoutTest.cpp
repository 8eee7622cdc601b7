/*
 * Checks the geometry that ComputeMainLayout derives from a client size, against exact pixel
 * rectangles. Each test goes through layoutFor, which fixes the toolbar height at 26 and the time
 * display at 200 by 20, so only the client size and the scroll flag vary. The cases cover a
 * preview limited by height or by width, the rounding of its 80:60 ratio, the taller timeline when
 * it scrolls, and the height from which the row below the preview is shown.
 */
#include "MainLayout.h"

#include <gtest/gtest.h>

namespace {

using namespace norvi::editor;

MainLayout layoutFor(int w, int h, bool scrolls = false) {
    MainLayoutInput in;
    in.client = QRect(0, 0, w, h);
    in.toolbarHeight = 26;
    in.timeDisplay = QSize(200, 20);
    in.timelineScrolls = scrolls;
    return ComputeMainLayout(in);
}

TEST(MainLayout, LargeWindowIsLimitedByHeight) {
    const MainLayout l = layoutFor(1280, 800);
    // hp = 800 - (158 + 26 + 30) = 586, wp = 586 * 80 / 60 = 781.
    EXPECT_EQ(l.editToolbar, QRect(0, 0, 400, 26));
    EXPECT_EQ(l.timeDisplay, QRect(1080, 0, 200, 20));
    EXPECT_EQ(l.preview, QRect((1280 - 781) / 2, 26, 781, 586));
    EXPECT_EQ(l.timeline, QRect(23, 800 - 158 - 2, 1254, 158));
    ASSERT_TRUE(l.rowShown);
    const int x0 = (1280 - 312) / 2, y0 = 26 + 586;
    EXPECT_EQ(l.muteButton, QRect(x0, y0 + 4, 26, 23));
    EXPECT_EQ(l.volumeSlider, QRect(x0 + 27, y0 + 6, 100, 20));
    EXPECT_EQ(l.transportToolbar, QRect(x0 + 142, y0 + 6, 164, 20));
    EXPECT_EQ(l.audioButton, QRect(2, 800 - 62, 20, 60));
    EXPECT_EQ(l.videoButton, QRect(2, 800 - 122, 20, 60));
}

TEST(MainLayout, NarrowWindowIsLimitedByWidth) {
    const MainLayout l = layoutFor(300, 700);
    // wp = 486 * 80 / 60 = 648 > 300: hp = 300 * 60 / 80 = 225, wp = 300.
    EXPECT_EQ(l.preview, QRect(0, 26, 300, 225));
    EXPECT_EQ(l.editToolbar.width(), 300);
    // No padding below 312 pixels.
    EXPECT_EQ(l.muteButton.topLeft(), QPoint(0, 26 + 225 + 4));
}

TEST(MainLayout, TruncatingArithmetic) {
    // hp = 601 - 214 = 387, wp = 387 * 80 / 60 = 516 (516.0); 602: 388 -> 517 (517.33).
    EXPECT_EQ(layoutFor(1000, 601).preview, QRect(242, 26, 516, 387));
    // Centring truncates too: (1000 - 517) / 2 is 241, while the even remainder above gives
    // exactly 242.
    EXPECT_EQ(layoutFor(1000, 602).preview, QRect(241, 26, 517, 388));
    // Width-limited: 201 * 60 / 80 = 150, back to 150 * 80 / 60 = 200.
    EXPECT_EQ(layoutFor(201, 800).preview, QRect(0, 26, 200, 150));
}

TEST(MainLayout, ScrollBarAllowance) {
    const MainLayout l = layoutFor(1280, 800, true);
    // Scrolling adds 18 pixels to the usual 158. The preview loses the same 18, and both track
    // buttons move up by 18.
    EXPECT_EQ(l.timelineHeight, 176);
    EXPECT_EQ(l.timeline, QRect(23, 800 - 176 - 2, 1254, 176));
    EXPECT_EQ(l.preview.height(), 800 - (176 + 26 + 30));
    EXPECT_EQ(l.audioButton, QRect(2, 800 - 18 - 62, 20, 60));
    EXPECT_EQ(l.videoButton, QRect(2, 800 - 18 - 122, 20, 60));
}

TEST(MainLayout, RowBelowThePreviewHidesWhenThereIsNoRoom) {
    // Too short for a preview: hp = 0, y0 = 26, B - ht = 42 < 26 + 29.
    const MainLayout low = layoutFor(800, 200);
    EXPECT_EQ(low.preview.height(), 0);
    EXPECT_FALSE(low.rowShown);
    EXPECT_EQ(low.muteButton.height(), 0);
    EXPECT_EQ(low.transportToolbar.height(), 0);
    // Width-limited preview leaves room: the row shows.
    EXPECT_TRUE(layoutFor(300, 700).rowShown);
    // The smallest height with a row: B - 158 >= 26 + hp + 29 with hp = H - 214.
    EXPECT_FALSE(layoutFor(800, 212).rowShown);
    // The limit is exact: 213 - 158 = 55 just meets 26 + 0 + 29, while 212 leaves 54.
    EXPECT_TRUE(layoutFor(800, 213).rowShown);
}

} // namespace
