// Exports of the keyboard-focus library norvikeys, which components embedded in another
// program's window use to take and give back the keyboard focus.
//
// The library keeps an install count: KbSetFocus moves the platform's keyboard focus
// (os::setFocus) only while at least one component has installed the focus control, so a
// component that has uninstalled can no longer take the focus from the program.
#pragma once

#include "platform/Window.h"

#include <cstdint>

extern "C" {

// Counts one more user of the focus control; returns the new count.
std::int32_t KbInstallFocusControl();
// Gives the keyboard focus to window (0 takes it away). 1 when the focus moved, 0 when
// the control is not installed or window is not a window.
std::int32_t KbSetFocus(norvi::os::WindowHandle window);
// Counts one user less (never below 0); returns the new count.
std::int32_t KbUninstallFocusControl();
}
