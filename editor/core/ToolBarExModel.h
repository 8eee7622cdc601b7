// Items, layout, pictures and the press, hover and tooltip rules of the flat bitmap toolbar,
// without a UI toolkit: the widget paints what this says and forwards input and time to it.
//
// Items are laid out left to right from (0, 0) (continuing on a new row when multiple rows
// are asked for and the next item does not fit). A press on an enabled item captures the
// mouse; the release over the same item gives its command (with 1 when the item has an
// arrow part and the release is on its rightmost kArrowWidth pixels). The tooltip of an
// enabled item is due once the cursor has rested on it for kTipDelayMs; moving to another
// item hides it.
#pragma once

#include "SliderModel.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace norvi::editor {

class ToolBarExModel {
public:
    static constexpr int kArrowWidth = 13;
    static constexpr std::uint32_t kTipDelayMs = 1000;
    static constexpr int kSeparatorWidth = 8;

    // Item state bits.
    static constexpr int kEnabled = 0x01;
    static constexpr int kChecked = 0x02;
    static constexpr int kCheckStyle = 0x04;
    static constexpr int kArrow = 0x08;
    static constexpr int kSeparator = 0x10;

    enum class Strip { Normal, Hot, Pressed, Checked };

    struct Item {
        int image = 0;
        int command = 0;
        int state = kEnabled;
        SliderRect rect;
    };

    // The size of an item's picture area (the image width and the strips' height); a button
    // is this size plus the frame.
    void setButtonSize(int width, int height);
    void setMultipleRows(bool on, int rowWidth);
    void addItem(int image, int command, int state);
    void addSeparator();
    const std::vector<Item>& items() const { return items_; }
    // The area the items take.
    int width() const;
    int height() const;

    bool enable(int command, bool on);
    bool check(int command, bool on);
    bool isEnabled(int command) const;
    bool isChecked(int command) const;
    // Index of the item at (x, y), or -1.
    int itemAt(int x, int y) const;
    int indexOf(int command) const;

    // Input. press() says whether the mouse is captured.
    bool press(int x, int y);
    void move(int x, int y, std::uint32_t nowMs);
    struct Command {
        int id;
        int lParam;
    };
    std::optional<Command> release(int x, int y);
    void leave();

    // The item shown pressed (-1 none), hovered (-1 none).
    int pressedItem() const { return pressed_ && pressedShown_ ? pressed_.value() : -1; }
    int hotItem() const { return hot_; }
    // The strip an item is painted from, and whether it is greyed.
    Strip stripFor(int index) const;
    bool greyed(int index) const;

    // The command whose tooltip is due at nowMs (once per rest), or empty.
    std::optional<int> tipDue(std::uint32_t nowMs);
    // Set when the hovered item changed since the last call: the shown tip must go.
    bool takeTipHidden();

private:
    void layout();
    void setHot(int index, std::uint32_t nowMs);

    std::vector<Item> items_;
    int buttonWidth_ = 16;
    int buttonHeight_ = 16;
    bool multipleRows_ = false;
    int rowWidth_ = 0;
    std::optional<int> pressed_;
    bool pressedShown_ = false;
    int hot_ = -1;
    std::uint32_t hotSince_ = 0;
    bool tipShown_ = false;
    bool tipHidden_ = false;
};

} // namespace norvi::editor
