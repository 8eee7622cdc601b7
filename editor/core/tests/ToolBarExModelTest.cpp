#include "ToolBarExModel.h"

#include <gtest/gtest.h>

namespace norvi::editor {
namespace {

using Strip = ToolBarExModel::Strip;

// Record, pause (disabled), a separator, stop with an arrow part; 20x22 buttons.
ToolBarExModel transport() {
    ToolBarExModel m;
    m.setButtonSize(20, 22);
    m.addItem(0, 13976, ToolBarExModel::kEnabled);
    m.addItem(1, 13977, 0);
    m.addSeparator();
    m.addItem(2, 13978, ToolBarExModel::kEnabled | ToolBarExModel::kArrow);
    return m;
}

TEST(ToolBarExModel, LayoutInOneOrMoreRows) {
    ToolBarExModel m = transport();
    EXPECT_EQ(m.items()[3].rect.left, 48);
    EXPECT_EQ(m.width(), 68);
    EXPECT_EQ(m.height(), 22);
    m.setMultipleRows(true, 50);
    EXPECT_EQ(m.items()[3].rect.left, 0);
    EXPECT_EQ(m.items()[3].rect.top, 22);
    EXPECT_EQ(m.height(), 44);
}

TEST(ToolBarExModel, ClickGivesTheCommandOnlyOnTheSameEnabledItem) {
    ToolBarExModel m = transport();
    ASSERT_TRUE(m.press(5, 5));
    EXPECT_EQ(m.stripFor(0), Strip::Pressed);
    // Off the item it shows released, back on it pressed again.
    m.move(25, 5, 0);
    EXPECT_EQ(m.pressedItem(), -1);
    m.move(6, 5, 0);
    EXPECT_EQ(m.pressedItem(), 0);
    auto c = m.release(6, 5);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id, 13976);
    EXPECT_EQ(c->lParam, 0);

    ASSERT_TRUE(m.press(5, 5));
    EXPECT_FALSE(m.release(25, 5));
    // A disabled item and a separator do not react.
    EXPECT_FALSE(m.press(25, 5));
    EXPECT_FALSE(m.release(25, 5));
    EXPECT_FALSE(m.press(42, 5));
    // The arrow part is the rightmost 13 pixels.
    ASSERT_TRUE(m.press(50, 5));
    EXPECT_EQ(m.release(50, 5)->lParam, 0);
    ASSERT_TRUE(m.press(56, 5));
    EXPECT_EQ(m.release(56, 5)->lParam, 1);
    // Disabled while pressed: the release does nothing.
    ASSERT_TRUE(m.press(5, 5));
    m.enable(13976, false);
    EXPECT_FALSE(m.release(5, 5));
}

TEST(ToolBarExModel, PicturesFollowTheState) {
    ToolBarExModel m = transport();
    EXPECT_EQ(m.stripFor(0), Strip::Normal);
    m.check(13976, true);
    EXPECT_TRUE(m.isChecked(13976));
    EXPECT_EQ(m.stripFor(0), Strip::Checked);
    m.move(5, 5, 0);
    EXPECT_EQ(m.stripFor(0), Strip::Hot);
    EXPECT_TRUE(m.greyed(1));
    m.move(25, 5, 0);
    EXPECT_EQ(m.stripFor(1), Strip::Normal); // no hot picture while disabled
    EXPECT_FALSE(m.enable(4242, true));
    EXPECT_TRUE(m.enable(13977, true));
    EXPECT_TRUE(m.isEnabled(13977));
    EXPECT_FALSE(m.isEnabled(4242));
}

TEST(ToolBarExModel, TooltipAfterOneSecondOfRest) {
    ToolBarExModel m = transport();
    m.move(5, 5, 1000);
    EXPECT_FALSE(m.tipDue(1999));
    EXPECT_EQ(m.tipDue(2000), 13976);
    EXPECT_FALSE(m.tipDue(2500)); // once per rest
    m.move(8, 5, 2600);           // same item: no new rest
    EXPECT_FALSE(m.takeTipHidden());
    m.move(50, 5, 2700);
    EXPECT_TRUE(m.takeTipHidden());
    EXPECT_FALSE(m.tipDue(3000));
    EXPECT_EQ(m.tipDue(3700), 13978);
    // A disabled item has no tip.
    m.move(25, 5, 4000);
    EXPECT_FALSE(m.tipDue(9000));
    // The clock wraps.
    m.move(5, 5, 0xFFFFFF00u);
    EXPECT_EQ(m.tipDue(0x300u), 13976);
}

} // namespace
} // namespace norvi::editor
