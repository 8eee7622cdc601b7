/*
 * Turns mouse positions and times into the look and the commands of a toolbar. Changes to the item
 * list or the sizes run layout(), which stores a rectangle in each item; hit tests work from these
 * rectangles. A press is kept as an item index until release() or until that item is disabled,
 * while pressedShown_ follows whether the cursor is over it. Hovering goes through setHot(), which
 * also starts the clock that tipDue() reads.
 */
#include "ToolBarExModel.h"

#include <algorithm>

namespace norvi::editor {

void ToolBarExModel::setButtonSize(int width, int height) {
    buttonWidth_ = std::max(width, 1);
    buttonHeight_ = std::max(height, 1);
    layout();
}

void ToolBarExModel::setMultipleRows(bool on, int rowWidth) {
    multipleRows_ = on;
    rowWidth_ = rowWidth;
    layout();
}

void ToolBarExModel::addItem(int image, int command, int state) {
    // A separator bit passed in is dropped; only addSeparator() sets it.
    items_.push_back({image, command, state & ~kSeparator, {}});
    layout();
}

void ToolBarExModel::addSeparator() {
    items_.push_back({0, 0, kSeparator, {}});
    layout();
}

void ToolBarExModel::layout() {
    int x = 0;
    int y = 0;
    for (Item& item : items_) {
        const int w = (item.state & kSeparator) != 0 ? kSeparatorWidth : buttonWidth_;
        // The test for x > 0 keeps an item wider than the row from leaving an empty row before it.
        // With 16-pixel buttons and a row width of 40, the third would end at 48 and goes to the
        // next row.
        if (multipleRows_ && x > 0 && x + w > rowWidth_) {
            x = 0;
            y += buttonHeight_;
        }
        item.rect = {x, y, x + w, y + buttonHeight_};
        x += w;
    }
}

int ToolBarExModel::width() const {
    int w = 0;
    for (const Item& item : items_) {
        w = std::max(w, item.rect.right);
    }
    return w;
}

int ToolBarExModel::height() const {
    int h = 0;
    for (const Item& item : items_) {
        h = std::max(h, item.rect.bottom);
    }
    return h;
}

int ToolBarExModel::indexOf(int command) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // Separators have command 0 and must not be found for it. Of several items with one
        // command the first is taken.
        if ((items_[i].state & kSeparator) == 0 && items_[i].command == command) {
            return int(i);
        }
    }
    return -1;
}

bool ToolBarExModel::enable(int command, bool on) {
    const int i = indexOf(command);
    if (i < 0) {
        return false;
    }
    items_[i].state = on ? items_[i].state | kEnabled : items_[i].state & ~kEnabled;
    // Ends a press on this item, so the release that follows gives no command.
    if (!on && pressed_ == i) {
        pressed_.reset();
    }
    return true;
}

bool ToolBarExModel::check(int command, bool on) {
    const int i = indexOf(command);
    if (i < 0) {
        return false;
    }
    items_[i].state = on ? items_[i].state | kChecked : items_[i].state & ~kChecked;
    return true;
}

bool ToolBarExModel::isEnabled(int command) const {
    const int i = indexOf(command);
    return i >= 0 && (items_[i].state & kEnabled) != 0;
}

bool ToolBarExModel::isChecked(int command) const {
    const int i = indexOf(command);
    return i >= 0 && (items_[i].state & kChecked) != 0;
}

int ToolBarExModel::itemAt(int x, int y) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].rect.contains(x, y)) {
            return int(i);
        }
    }
    return -1;
}

bool ToolBarExModel::press(int x, int y) {
    const int i = itemAt(x, y);
    // One comparison asks for both: enabled set and separator clear.
    if (i < 0 || (items_[i].state & (kSeparator | kEnabled)) != kEnabled) {
        return false;
    }
    pressed_ = i;
    pressedShown_ = true;
    return true;
}

void ToolBarExModel::setHot(int index, std::uint32_t nowMs) {
    if (index != hot_) {
        // Only a tip that tipDue() has handed out needs hiding.
        if (tipShown_) {
            tipHidden_ = true;
        }
        tipShown_ = false;
        hot_ = index;
        hotSince_ = nowMs;
    }
}

void ToolBarExModel::move(int x, int y, std::uint32_t nowMs) {
    const int i = itemAt(x, y);
    if (pressed_) {
        // Dragging off the item shows it released but keeps the press; coming back shows it
        // pressed again.
        pressedShown_ = i == *pressed_;
    }
    setHot(i >= 0 && (items_[i].state & kSeparator) == 0 ? i : -1, nowMs);
}

std::optional<ToolBarExModel::Command> ToolBarExModel::release(int x, int y) {
    if (!pressed_) {
        return std::nullopt;
    }
    const int i = *pressed_;
    pressed_.reset();
    pressedShown_ = false;
    if (itemAt(x, y) != i || (items_[i].state & kEnabled) == 0) {
        return std::nullopt;
    }
    const Item& item = items_[i];
    const bool onArrow = (item.state & kArrow) != 0 && x >= item.rect.right - kArrowWidth;
    return Command{item.command, onArrow ? 1 : 0};
}

void ToolBarExModel::leave() {
    // The time does not matter, as hotSince_ is not read while nothing is hovered.
    setHot(-1, 0);
}

ToolBarExModel::Strip ToolBarExModel::stripFor(int index) const {
    const Item& item = items_[index];
    // The order ranks the looks: pressed over hovered over checked. A disabled item under the
    // cursor falls through to checked or normal.
    if (pressedItem() == index) {
        return Strip::Pressed;
    }
    if (hot_ == index && (item.state & kEnabled) != 0) {
        return Strip::Hot;
    }
    if ((item.state & kChecked) != 0) {
        return Strip::Checked;
    }
    return Strip::Normal;
}

bool ToolBarExModel::greyed(int index) const {
    return (items_[index].state & kEnabled) == 0;
}

std::optional<int> ToolBarExModel::tipDue(std::uint32_t nowMs) {
    // The unsigned difference stays right when the clock wraps: from 0xFFFFFF00 to 0x2E8 it is
    // 0x3E8, or 1000 ms.
    if (hot_ < 0 || tipShown_ || (items_[hot_].state & kEnabled) == 0 ||
        std::uint32_t(nowMs - hotSince_) < kTipDelayMs) {
        return std::nullopt;
    }
    tipShown_ = true;
    return items_[hot_].command;
}

bool ToolBarExModel::takeTipHidden() {
    const bool hidden = tipHidden_;
    tipHidden_ = false;
    return hidden;
}

} // namespace norvi::editor
