// The position, selection and length that the main window reads from its timeline.
#pragma once

#include <cstdint>

namespace norvi::editor {

class CTimelineState {
public:
    static constexpr std::uint32_t kStep = 10000;

    std::uint32_t Step() const { return kStep; }
    std::uint32_t Total() const { return total_; }
    std::uint32_t Position() const { return position_; }
    std::uint32_t SelectionStart() const { return selStart_; }
    std::uint32_t SelectionEnd() const { return selEnd_; }
    std::uint32_t Scroll() const { return scroll_; }
    bool HasSelection() const { return selStart_ < selEnd_; }

    void SetTotal(std::uint32_t total);
    void SetPosition(std::uint32_t position) { position_ = position; }
    void SetSelection(std::uint32_t start, std::uint32_t end);
    void ClearSelection() { selStart_ = selEnd_ = 0; }
    void SelectAll() { SetSelection(0, total_); }
    // The position goes to the selection start when a selection exists.
    void MoveToSelectionStart();
    // Scrolls so that time is in view; the scroll is a multiple of the step.
    void ScrollTo(std::uint32_t time) { scroll_ = time / kStep * kStep; }
    // While playing: the position follows the preview.
    void Follow(std::uint32_t time);
    // Pixel width of the content: one 80-pixel cell per step.
    int ContentWidth() const;

private:
    std::uint32_t total_ = 0;
    std::uint32_t position_ = 0;
    std::uint32_t selStart_ = 0;
    std::uint32_t selEnd_ = 0;
    std::uint32_t scroll_ = 0;
};

} // namespace norvi::editor
