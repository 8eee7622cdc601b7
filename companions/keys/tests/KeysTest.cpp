/*
 * Takes the shared install count from 0 to 2 and back, checking returned values and where the
 * focus ends up; the steps build on each other, so their order matters.
 */
#include "keys/KeysApi.h"

#include <gtest/gtest.h>

namespace {

using namespace norvi;

TEST(KeysTest, TheFocusMovesOnlyWhileTheControlIsInstalled) {
    const os::WindowHandle component = os::createWindow({});
    const os::WindowHandle frame = os::createWindow({});
    // With no focus at the start, the refused request below would show if it moved anything.
    os::setFocus(0);
    EXPECT_EQ(KbSetFocus(component), 0);
    EXPECT_EQ(os::focusWindow(), 0u);

    EXPECT_EQ(KbInstallFocusControl(), 1);
    EXPECT_EQ(KbInstallFocusControl(), 2); // a second component
    EXPECT_EQ(KbSetFocus(component), 1);
    EXPECT_EQ(os::focusWindow(), component);
    EXPECT_EQ(KbSetFocus(frame), 1);
    EXPECT_EQ(os::focusWindow(), frame);
    EXPECT_EQ(KbSetFocus(987654), 0); // not a window
    EXPECT_EQ(os::focusWindow(), frame);
    EXPECT_EQ(KbSetFocus(0), 1);
    EXPECT_EQ(os::focusWindow(), 0u);

    EXPECT_EQ(KbUninstallFocusControl(), 1);
    EXPECT_EQ(KbSetFocus(frame), 1); // the other component still has it installed
    EXPECT_EQ(KbUninstallFocusControl(), 0);
    EXPECT_EQ(KbUninstallFocusControl(), 0);
    EXPECT_EQ(KbSetFocus(component), 0);
    // Uninstalling leaves the focus where the last accepted request put it.
    EXPECT_EQ(os::focusWindow(), frame);
    os::destroyWindow(frame);
    os::destroyWindow(component);
}

} // namespace
