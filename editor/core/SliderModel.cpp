/*
 * Keeps a slider's range, position and thumb edge in step, so that painting and input work from
 * the same numbers. Changes of size, thumb or range end in xFromPosition(), which derives the
 * thumb's edge from the position; dragging goes the other way, through positionFromX(). message()
 * maps trackbar messages onto these methods and the plain fields. The control's size and the
 * thumb's size may be set in either order, as each recomputes the edge.
 */
#include "SliderModel.h"

#include <algorithm>

namespace norvi::editor {
namespace {

// MAKELPARAM's two halves, signed.
int low(std::intptr_t v) {
    // The cast to 16 bits restores the sign: a half of 0xFFF6 gives -10.
    return std::int16_t(std::uint16_t(std::uintptr_t(v) & 0xFFFF));
}
int high(std::intptr_t v) {
    return std::int16_t(std::uint16_t((std::uintptr_t(v) >> 16) & 0xFFFF));
}

} // namespace

void SliderModel::setSize(int width, int height) {
    width_ = width;
    height_ = height;
    thumbX_ = xFromPosition(position_);
}

void SliderModel::setThumbSize(int width, int height) {
    thumbWidth_ = std::max(width, 0);
    thumbHeight_ = std::max(height, 0);
    thumbX_ = xFromPosition(position_);
}

void SliderModel::setMinimum(int value) {
    minimum_ = value;
    // The old position may lie outside the new range, so it is clamped again.
    setPosition(position_);
}

void SliderModel::setMaximum(int value) {
    maximum_ = value;
    setPosition(position_);
}

void SliderModel::setPosition(int value) {
    // Setting the ends one by one can leave the maximum below the minimum for a while. std::clamp
    // is undefined for such bounds, so the position rests at the minimum.
    position_ = maximum_ >= minimum_ ? std::clamp(value, minimum_, maximum_) : minimum_;
    thumbX_ = xFromPosition(position_);
}

SliderRect SliderModel::channelRect() const {
    const int y0 = height_ / 2;
    return {2, y0, width_ - 2, y0 + kChannelHeight + 1};
}

SliderRect SliderModel::thumbRect() const {
    const int top = std::max(height_ / 2 + 2 - thumbHeight_ / 2, 0);
    return {thumbX_, top, thumbX_ + thumbWidth_, top + thumbHeight_};
}

int SliderModel::clampX(int x) const {
    const SliderRect channel = channelRect();
    const int lowest = channel.left + 2;
    // Keeps the bounds in order when the thumb is wider than the channel; x then becomes the
    // lowest edge.
    const int highest = std::max(channel.right - thumbWidth_ - 1, lowest);
    return std::clamp(x, lowest, highest);
}

int SliderModel::positionFromX(int x) const {
    const SliderRect channel = channelRect();
    // The distance between clampX()'s two limits: width 100 and a thumb of 10 give 98 - 10 - 2 - 3
    // = 83, for edges 4 to 87.
    const int span = channel.right - thumbWidth_ - channel.left - 3;
    if (maximum_ == minimum_ || span <= 0) {
        return minimum_;
    }
    x = clampX(x);
    return minimum_ + int((long long)(x - channel.left - 2) * (maximum_ - minimum_) / span);
}

int SliderModel::xFromPosition(int position) const {
    const SliderRect channel = channelRect();
    const int span = channel.right - thumbWidth_ - channel.left - 3;
    if (maximum_ <= minimum_ || span <= 0 || width_ <= 0) {
        // Nothing can be mapped without a range and a span, so the thumb takes its initial edge,
        // limited once a width is known.
        return width_ > 0 ? clampX(kInitialThumbX) : kInitialThumbX;
    }
    // Rounded up, so that positionFromX(xFromPosition(p)) gives p back.
    const long long range = maximum_ - minimum_;
    // With span 83 and range 0..10, position 1 gives 8.3, rounded up to 9, and 9 * 10 / 83 is 1
    // again; 8 would give 0. This needs a span at least as long as the range.
    const long long offset = ((long long)(position - minimum_) * span + range - 1) / range;
    return clampX(channel.left + 2 + int(offset));
}

void SliderModel::moveThumbTo(int x) {
    position_ = positionFromX(x);
    // The edge stays where it was dragged instead of jumping to the position's own edge.
    thumbX_ = clampX(x);
}

int SliderModel::lineUp() {
    setPosition(std::min(position_ + lineSize_, maximum_));
    return position_;
}

int SliderModel::lineDown() {
    setPosition(std::max(position_ - lineSize_, 0));
    return position_;
}

std::intptr_t SliderModel::message(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (msg) {
    case TBM_GETPOS:
        return position_;
    case TBM_GETRANGEMIN:
        return minimum_;
    case TBM_GETRANGEMAX:
        return maximum_;
    case TBM_GETTIC:
        return wParam < ticks_.size() ? ticks_[wParam] : -1;
    case TBM_SETTIC:
        // Checked against the range of this moment; a later change of range leaves stored ticks as
        // they are.
        if (lParam < minimum_ || lParam > maximum_) {
            return 0;
        }
        ticks_.push_back(int(lParam));
        return 1;
    case TBM_SETPOS:
        setPosition(int(lParam));
        return 0;
    case TBM_SETRANGE:
        // Both ends are set before the clamp, so the position is not limited by a half-changed
        // range.
        minimum_ = low(lParam);
        maximum_ = high(lParam);
        setPosition(position_);
        return 0;
    case TBM_SETRANGEMIN:
        setMinimum(int(lParam));
        return 0;
    case TBM_SETRANGEMAX:
        setMaximum(int(lParam));
        return 0;
    case TBM_CLEARTICS:
        ticks_.clear();
        return 0;
    case TBM_SETSEL:
        selStart_ = low(lParam);
        selEnd_ = high(lParam);
        return 0;
    case TBM_SETSELSTART:
        selStart_ = int(lParam);
        return 0;
    case TBM_SETSELEND:
        selEnd_ = int(lParam);
        return 0;
    case TBM_GETPTICS:
        // Points into the model's own list and holds only until the ticks change.
        return ticks_.empty() ? 0 : reinterpret_cast<std::intptr_t>(ticks_.data());
    case TBM_GETTICPOS:
        return wParam < ticks_.size() ? xFromPosition(ticks_[wParam]) + thumbWidth_ / 2 : -1;
    case TBM_GETNUMTICS: {
        // The first and last tick always count.
        if (tickFrequency_ > 0 && maximum_ > minimum_) {
            // Range 0..10 with frequency 3 has ticks at 0, 3, 6 and 9 and one more at the end: 3 +
            // 1 + 1 = 5.
            return (maximum_ - minimum_) / tickFrequency_ + 1 +
                   ((maximum_ - minimum_) % tickFrequency_ != 0 ? 1 : 0);
        }
        return std::intptr_t(ticks_.size()) + 2;
    }
    case TBM_GETSELSTART:
        return selStart_;
    case TBM_GETSELEND:
        return selEnd_;
    case TBM_CLEARSEL:
        selStart_ = 0;
        selEnd_ = 0;
        return 0;
    case TBM_SETTICFREQ:
        tickFrequency_ = int(wParam);
        return 0;
    case TBM_SETPAGESIZE: {
        const int old = pageSize_;
        pageSize_ = int(lParam);
        return old;
    }
    case TBM_GETPAGESIZE:
        return pageSize_;
    case TBM_SETLINESIZE: {
        const int old = lineSize_;
        lineSize_ = int(lParam);
        return old;
    }
    case TBM_GETLINESIZE:
        return lineSize_;
    case TBM_GETTHUMBRECT:
    case TBM_GETCHANNELRECT:
        if (lParam != 0) {
            *reinterpret_cast<SliderRect*>(lParam) =
                msg == TBM_GETTHUMBRECT ? thumbRect() : channelRect();
        }
        return 0;
    case TBM_SETTHUMBLENGTH:
        setThumbSize(thumbWidth_, int(wParam));
        return 0;
    case TBM_GETTHUMBLENGTH:
        return thumbHeight_;
    default:
        return 0;
    }
}

} // namespace norvi::editor
