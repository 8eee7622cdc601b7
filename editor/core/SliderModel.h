// State, geometry and trackbar messages of the self-drawn horizontal slider, without a UI
// toolkit: the widget paints what this computes and forwards input to it.
//
// Geometry for a control of width W and height H: the channel runs from x0 = 2 to
// x1 = W - 2, top y0 = H / 2, bottom y0 + channel height + 1; the thumb's top is
// y0 + 2 - thumb height / 2 (not below 0), its left edge between x0 + 2 and
// x1 - thumb width - 1. Positions map to that span linearly.
//
// message() answers the common trackbar's TBM_* messages with their meaning: "set"
// messages return 0, "get" messages the value. Rectangles are written through lParam to a
// SliderRect that the caller owns.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace norvi::editor {

// Trackbar messages (WM_USER + n).
enum : std::uint32_t {
    TBM_GETPOS = 0x400,
    TBM_GETRANGEMIN = 0x401,
    TBM_GETRANGEMAX = 0x402,
    TBM_GETTIC = 0x403,
    TBM_SETTIC = 0x404,
    TBM_SETPOS = 0x405,
    TBM_SETRANGE = 0x406,
    TBM_SETRANGEMIN = 0x407,
    TBM_SETRANGEMAX = 0x408,
    TBM_CLEARTICS = 0x409,
    TBM_SETSEL = 0x40A,
    TBM_SETSELSTART = 0x40B,
    TBM_SETSELEND = 0x40C,
    TBM_GETPTICS = 0x40E,
    TBM_GETTICPOS = 0x40F,
    TBM_GETNUMTICS = 0x410,
    TBM_GETSELSTART = 0x411,
    TBM_GETSELEND = 0x412,
    TBM_CLEARSEL = 0x413,
    TBM_SETTICFREQ = 0x414,
    TBM_SETPAGESIZE = 0x415,
    TBM_GETPAGESIZE = 0x416,
    TBM_SETLINESIZE = 0x417,
    TBM_GETLINESIZE = 0x418,
    TBM_GETTHUMBRECT = 0x419,
    TBM_GETCHANNELRECT = 0x41A,
    TBM_SETTHUMBLENGTH = 0x41B,
    TBM_GETTHUMBLENGTH = 0x41C,
};

// Scroll codes of the WM_HSCROLL notifications.
enum SliderCode : int {
    TB_LINEUP = 0,
    TB_LINEDOWN = 1,
    TB_PAGEUP = 2,
    TB_PAGEDOWN = 3,
    TB_THUMBPOSITION = 4,
    TB_THUMBTRACK = 5,
    TB_TOP = 6,
    TB_BOTTOM = 7,
    TB_ENDTRACK = 8,
};

struct SliderRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

class SliderModel {
public:
    static constexpr int kChannelHeight = 3;
    static constexpr int kInitialThumbX = 4;

    // The control's client size.
    void setSize(int width, int height);
    // From the thumb bitmap.
    void setThumbSize(int width, int height);
    int thumbWidth() const { return thumbWidth_; }
    int thumbHeight() const { return thumbHeight_; }

    std::intptr_t message(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);

    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    int position() const { return position_; }
    int lineSize() const { return lineSize_; }
    int pageSize() const { return pageSize_; }
    int tickFrequency() const { return tickFrequency_; }
    int selectionStart() const { return selStart_; }
    int selectionEnd() const { return selEnd_; }
    // Ticks set one by one (TBM_SETTIC), in order of setting.
    const std::vector<int>& ticks() const { return ticks_; }

    void setMinimum(int value);
    void setMaximum(int value);
    // Clamped to the range; moves the thumb to it.
    void setPosition(int value);

    SliderRect channelRect() const;
    SliderRect thumbRect() const;
    int thumbX() const { return thumbX_; }
    // x limited to the thumb's span.
    int clampX(int x) const;
    // The position at thumb left edge x (limited); the minimum for an empty range.
    int positionFromX(int x) const;
    // The thumb's left edge for a position.
    int xFromPosition(int position) const;
    // Moves the thumb's left edge to x (limited) and takes the position from it.
    void moveThumbTo(int x);

    // Ctrl+Up / Ctrl+Down: the new position (the maximum at most, 0 at least).
    int lineUp();
    int lineDown();

private:
    int width_ = 0;
    int height_ = 0;
    int thumbWidth_ = 0;
    int thumbHeight_ = 0;
    int minimum_ = 0;
    int maximum_ = 0;
    int position_ = 0;
    int lineSize_ = 10;
    int pageSize_ = 0;
    int tickFrequency_ = -1;
    int selStart_ = 0;
    int selEnd_ = 0;
    std::vector<int> ticks_;
    int thumbX_ = kInitialThumbX;
};

} // namespace norvi::editor
