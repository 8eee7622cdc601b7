// The X11 screen as a ScreenSource, through XCB: the shared-memory extension reads the
// pixels (plain GetImage when the display is not local), the damage extension says which
// areas changed since the last grab (without it every grab reads the whole area and the
// encoder compares), and XFixes hands out the pointer, which is drawn into the image.
//
// Threads: a source is used by one thread at a time (the recorder's capture thread).
#pragma once

#include "author/ScreenSource.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace norvi::author {

struct X11Options {
    std::string display;      // empty: $DISPLAY
    std::optional<Area> area; // a rectangle of the screen; empty: the whole screen
    std::uint32_t window = 0; // non-zero: this window, followed when it moves (its size and
                              // the part of it on the screen at the start)
    bool pointer = true;      // draw the pointer into the image
    bool damage = true;       // use the damage extension when the display has it
};

// Why this is a Wayland session, where capture needs an X11 session for now; empty on
// other desktops.
std::string waylandProblem();

// Null with *error (one line) when the display cannot be opened, the area or window lies
// outside the screen, or the screen has a pixel format that cannot be read.
std::unique_ptr<ScreenSource> openX11Screen(const X11Options& options, std::string* error);

// Size of the screen of a display, for callers that offer a choice of areas; false with
// *error when the display cannot be opened.
bool x11ScreenSize(const std::string& display, std::uint32_t* width, std::uint32_t* height,
                   std::string* error);

// Lets the user click a window on the display (the pointer becomes a cross until a button
// is pressed) and returns its top-level window; 0 with *error when the display cannot be
// opened, the pointer is held by another program, or Escape or the deadline ends it.
std::uint32_t pickX11Window(const std::string& display, std::uint32_t timeoutMs,
                            std::string* error);

} // namespace norvi::author
