/*
 * Checks the slider's arithmetic without a window: trackbar messages and direct calls set the
 * size, range and position, and the getters and rectangles show what came of them. Positions and
 * thumb places convert both ways through positionFromX and xFromPosition, and both are held within
 * their limits.
 */
#include "SliderModel.h"

#include <gtest/gtest.h>

namespace norvi::editor {
namespace {

// 114 pixels wide, a 10-pixel thumb, range 0..100.
SliderModel slider() {
    SliderModel m;
    m.setSize(114, 30);
    m.setThumbSize(10, 12);
    // The range travels in one value, with the minimum in the low word and the maximum in the high
    // word.
    m.message(TBM_SETRANGE, 1, (100 << 16) | 0);
    return m;
}

TEST(SliderModel, InitialState) {
    SliderModel m;
    EXPECT_EQ(m.message(TBM_GETRANGEMIN, 0, 0), 0);
    EXPECT_EQ(m.message(TBM_GETRANGEMAX, 0, 0), 0);
    EXPECT_EQ(m.message(TBM_GETLINESIZE, 0, 0), 10);
    EXPECT_EQ(m.message(TBM_GETPAGESIZE, 0, 0), 0);
    EXPECT_EQ(m.tickFrequency(), -1);
    EXPECT_EQ(m.thumbX(), 4);
    // An empty range maps every x to the minimum.
    m.setSize(114, 30);
    EXPECT_EQ(m.positionFromX(60), 0);
}

// The thumb's left edge runs from 4 to 101, which makes 98 places for 101 positions. Each place
// therefore comes back from its position, but not every position can have a place of its own. The
// thumb is centred on the channel: 15 + 2 - 6 gives a top of 11.
TEST(SliderModel, GeometryAndMapping) {
    SliderModel m = slider();
    const SliderRect channel = m.channelRect();
    EXPECT_EQ(channel.left, 2);
    EXPECT_EQ(channel.right, 112);
    EXPECT_EQ(channel.top, 15);
    EXPECT_EQ(channel.bottom, 19);
    EXPECT_EQ(m.thumbRect().top, 15 + 2 - 6);
    EXPECT_EQ(m.positionFromX(4), 0);
    EXPECT_EQ(m.positionFromX(101), 100);
    // Limited to the thumb's span.
    EXPECT_EQ(m.positionFromX(-50), 0);
    EXPECT_EQ(m.positionFromX(500), 100);
    EXPECT_EQ(m.clampX(500), 101);
    // Every thumb place survives the way to a position and back.
    for (int x = 4; x <= 101; ++x) {
        EXPECT_EQ(m.xFromPosition(m.positionFromX(x)), x) << x;
    }
    // A tall thumb does not go above the control.
    m.setThumbSize(10, 80);
    EXPECT_EQ(m.thumbRect().top, 0);
}

TEST(SliderModel, MessagesFollowTheTrackbar) {
    SliderModel m = slider();
    m.message(TBM_SETPOS, 1, 150);
    EXPECT_EQ(m.message(TBM_GETPOS, 0, 0), 100);
    EXPECT_EQ(m.thumbX(), 101);
    m.message(TBM_SETPOS, 1, -3);
    EXPECT_EQ(m.message(TBM_GETPOS, 0, 0), 0);
    m.message(TBM_SETPOS, 1, 70);
    // Lowering the maximum below the position pulls the position along, from 70 to 50.
    m.message(TBM_SETRANGEMAX, 1, 50);
    EXPECT_EQ(m.message(TBM_GETPOS, 0, 0), 50);
    m.message(TBM_SETRANGEMIN, 1, 10);
    EXPECT_EQ(m.message(TBM_GETRANGEMIN, 0, 0), 10);

    m.message(TBM_SETSEL, 0, (40 << 16) | 20);
    EXPECT_EQ(m.message(TBM_GETSELSTART, 0, 0), 20);
    EXPECT_EQ(m.message(TBM_GETSELEND, 0, 0), 40);
    m.message(TBM_SETSELEND, 0, 45);
    EXPECT_EQ(m.selectionEnd(), 45);
    m.message(TBM_CLEARSEL, 1, 0);
    EXPECT_EQ(m.selectionStart(), 0);
    EXPECT_EQ(m.selectionEnd(), 0);

    EXPECT_EQ(m.message(TBM_SETTIC, 0, 30), 1);
    EXPECT_EQ(m.message(TBM_SETTIC, 0, 99), 0); // outside the range
    EXPECT_EQ(m.message(TBM_GETTIC, 0, 0), 30);
    EXPECT_EQ(m.message(TBM_GETTIC, 1, 0), -1);
    // One tick was set; the count adds the two ends of the range. The refused tick at 99 is not
    // counted.
    EXPECT_EQ(m.message(TBM_GETNUMTICS, 0, 0), 3);
    EXPECT_NE(m.message(TBM_GETPTICS, 0, 0), 0);
    m.message(TBM_CLEARTICS, 1, 0);
    EXPECT_EQ(m.message(TBM_GETPTICS, 0, 0), 0);

    // Both setters return the previous step: 10 for the line and 0 for the page.
    EXPECT_EQ(m.message(TBM_SETLINESIZE, 0, 5), 10);
    EXPECT_EQ(m.message(TBM_SETPAGESIZE, 0, 20), 0);
    EXPECT_EQ(m.message(TBM_GETPAGESIZE, 0, 0), 20);

    SliderRect r;
    m.message(TBM_GETCHANNELRECT, 0, reinterpret_cast<std::intptr_t>(&r));
    EXPECT_EQ(r.right, 112);
    m.message(TBM_GETTHUMBRECT, 0, reinterpret_cast<std::intptr_t>(&r));
    EXPECT_EQ(r.right - r.left, 10);
    m.message(TBM_SETTHUMBLENGTH, 20, 0);
    EXPECT_EQ(m.message(TBM_GETTHUMBLENGTH, 0, 0), 20);
}

// A step is 10 and stops at the ends: 5 goes down to 0 and 95 up to 100, where another step up
// changes nothing.
TEST(SliderModel, KeyboardSteps) {
    SliderModel m = slider();
    m.setPosition(5);
    EXPECT_EQ(m.lineDown(), 0);
    m.setPosition(95);
    EXPECT_EQ(m.lineUp(), 100);
    EXPECT_EQ(m.lineUp(), 100);
    EXPECT_EQ(m.lineDown(), 90);
}

} // namespace
} // namespace norvi::editor
