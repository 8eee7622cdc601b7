// A toolbar filled from a toolbar resource: one button per command with its image cut
// from the bitmap of the same number and the text of the same number as its tooltip.
#pragma once

#include "platform/Resources.h"

#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

class QToolButton;

namespace norvi::editor {

class CToolBarCtrl : public QWidget {
    Q_OBJECT
public:
    // Button state bits (TB_SETSTATE, TB_GETSTATE).
    static constexpr int kStateChecked = 0x01;
    static constexpr int kStatePressed = 0x02;
    static constexpr int kStateEnabled = 0x04;
    static constexpr int kStateHidden = 0x08;

    // Separator widths of a flat and of a plain toolbar.
    static constexpr int kFlatSeparator = 6;
    static constexpr int kPlainSeparator = 8;
    // A button is this much larger than its image.
    static constexpr QSize kButtonPadding{7, 6};

    // A flat toolbar draws its buttons only under the mouse and has narrower separators.
    explicit CToolBarCtrl(QWidget* parent = nullptr, bool flat = true);

    // Replaces the items with those of toolbar resource id. On failure (*error says why)
    // the toolbar keeps what it had.
    bool load(const os::ResourceModules& modules, std::uint32_t id, QString* error = nullptr);

    // State bits of the button with that command: false, respectively -1, when there is
    // none. Enabled decides whether it can be clicked, pressed or checked show it down,
    // hidden takes it out of the row.
    bool setState(int command, int state);
    int getState(int command) const;

    bool isFlat() const { return flat_; }
    // Items in order, separators included (command 0).
    int itemCount() const { return static_cast<int>(items_.size()); }
    int itemCommand(int index) const;
    // The item's rectangle in the toolbar (TB_GETRECT); empty for a hidden item.
    QRect itemRect(int index) const;
    // The button of a command, or null.
    QToolButton* button(int command) const;
    QSize buttonSize() const { return buttonSize_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // A button was clicked; its state is left as the owner set it.
    void command(int id);

private:
    struct Item {
        int command = 0;
        int state = kStateEnabled;
        QToolButton* button = nullptr; // null for a separator
        QRect rect;
    };

    void layoutItems();
    void showState(const Item& item);
    const Item* find(int command) const;

    bool flat_;
    QSize buttonSize_;
    std::vector<Item> items_;
};

} // namespace norvi::editor
