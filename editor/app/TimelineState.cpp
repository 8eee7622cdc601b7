/*
 * Holds the rule that a new length pulls position and selection back inside it; the other setters
 * store their values as given.
 */
#include "TimelineState.h"

namespace norvi::editor {

void CTimelineState::SetTotal(std::uint32_t total) {
    total_ = total;
    if (position_ > total_)
        position_ = total_;
    // The end is limited first, because the start is then limited to the end.
    if (selEnd_ > total_)
        selEnd_ = total_;
    if (selStart_ > selEnd_)
        selStart_ = selEnd_;
}

void CTimelineState::SetSelection(std::uint32_t start, std::uint32_t end) {
    selStart_ = start;
    selEnd_ = end;
}

void CTimelineState::MoveToSelectionStart() {
    if (HasSelection())
        position_ = selStart_;
}

void CTimelineState::Follow(std::uint32_t time) {
    position_ = time;
    ScrollTo(time);
}

int CTimelineState::ContentWidth() const {
    // A partial last step adds a cell: a total of 25000 gives 2 + 1 + 1 = 4 cells, so 328 pixels.
    const std::uint32_t cells = total_ / kStep + 1 + (total_ % kStep != 0 ? 1 : 0);
    return static_cast<int>(80 * cells + 8);
}

} // namespace norvi::editor
