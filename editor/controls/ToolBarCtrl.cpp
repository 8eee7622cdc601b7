/*
 * Builds a row of tool buttons from a toolbar resource and keeps a state word for each. load
 * checks the resource and its image strip, replaces the items and lays them out; setState then
 * changes one item and passes it to showState, and to layoutItems if its visibility changed. The
 * stored state is the authority: the Qt buttons are set from it and not read back. Clicks leave
 * through the command signal, and the owner answers with setState if the look should change.
 */
#include "ToolBarCtrl.h"

#include "ResourceImage.h"

#include <QIcon>
#include <QPixmap>
#include <QToolButton>

namespace norvi::editor {

namespace {

// Toolbar strips paint the button face in light grey.
constexpr QRgb kStripBackground = qRgb(0xC0, 0xC0, 0xC0);

// Pressed and checked share the one checked look that a QToolButton offers.
bool showsDown(int state) {
    return (state & (CToolBarCtrl::kStatePressed | CToolBarCtrl::kStateChecked)) != 0;
}

} // namespace

CToolBarCtrl::CToolBarCtrl(QWidget* parent, bool flat) : QWidget(parent), flat_(flat) {
    setGeometry(0, 0, 100, 100);
}

bool CToolBarCtrl::load(const os::ResourceModules& modules, std::uint32_t id, QString* error) {
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // Each step that can fail comes before the old items are touched, which is how a failed load
    // leaves the toolbar as it was.
    const os::ResourceData data = modules.find(os::ResourceType::Toolbar, id);
    if (!data)
        return fail(QStringLiteral("toolbar resource %1 is missing").arg(id));
    const auto resource = os::decodeToolbar(data.bytes());
    if (!resource)
        return fail(QStringLiteral("toolbar resource %1 is damaged").arg(id));
    const int width = resource->width;
    const int height = resource->height;
    if (width == 0 || height == 0)
        return fail(QStringLiteral("toolbar resource %1 has an empty button size").arg(id));
    const int images = static_cast<int>(resource->buttonCount());
    QImage strip;
    if (images > 0) {
        strip = resourceBitmap(modules, id);
        if (strip.isNull())
            return fail(QStringLiteral("bitmap %1 of the toolbar is missing or damaged").arg(id));
        // The images sit side by side in one row: three of 16x15 need a strip at least 48 wide and
        // 15 high.
        if (strip.width() < images * width || strip.height() < height)
            return fail(QStringLiteral("bitmap %1 holds fewer than %2 images of %3x%4")
                            .arg(id)
                            .arg(images)
                            .arg(width)
                            .arg(height));
        strip = maskedImage(strip, QColor(kStripBackground));
    }

    // A reload may come from a click on one of these buttons: they go once it returns.
    for (Item& item : items_) {
        if (item.button) {
            item.button->hide();
            item.button->deleteLater();
        }
    }
    items_.clear();

    // A 16x15 image gives a 23x21 button.
    buttonSize_ = QSize(width, height) + kButtonPadding;
    // Counts images, not items: for commands 10, 0, 11 and a width of 16 the images are cut at x 0
    // and 16, since the separator uses none.
    int image = 0;
    for (const std::uint16_t cmd : resource->commands) {
        Item item;
        item.command = cmd;
        if (cmd != 0) {
            auto* button = new QToolButton(this);
            button->setAutoRaise(flat_);
            button->setFocusPolicy(Qt::NoFocus);
            // Without this, setChecked in showState would have no effect. It also makes Qt toggle
            // the button on a click, which the handler below undoes.
            button->setCheckable(true);
            button->setIconSize(QSize(width, height));
            button->setIcon(QIcon(QPixmap::fromImage(strip.copy(image * width, 0, width, height))));
            button->setToolTip(resourceText(modules, cmd));
            ++image;
            const int command = cmd;
            connect(button, &QToolButton::clicked, this, [this, command] {
                // The owner decides the state; a click only reports the command.
                if (const Item* clicked = find(command))
                    showState(*clicked);
                // this-> selects the signal, because the captured number has the same name.
                // Nothing follows the emit, so a handler may call load and drop the items.
                emit this->command(command);
            });
            item.button = button;
        }
        items_.push_back(item);
    }
    for (const Item& item : items_)
        showState(item);
    layoutItems();
    resize(sizeHint());
    return true;
}

bool CToolBarCtrl::setState(int command, int state) {
    for (Item& item : items_) {
        if (item.button && item.command == command) {
            // The XOR leaves the hidden bit set only if the old and new states differ in it, so
            // other changes skip the layout.
            const bool relayout = ((item.state ^ state) & kStateHidden) != 0;
            // The new state replaces all the bits: passing kStateChecked alone also disables the
            // button.
            item.state = state;
            showState(item);
            if (relayout) {
                layoutItems();
                updateGeometry();
            }
            return true;
        }
    }
    return false;
}

int CToolBarCtrl::getState(int command) const {
    const Item* item = find(command);
    return item ? item->state : -1;
}

int CToolBarCtrl::itemCommand(int index) const {
    if (index < 0 || index >= itemCount())
        return -1;
    return items_[static_cast<std::size_t>(index)].command;
}

QRect CToolBarCtrl::itemRect(int index) const {
    if (index < 0 || index >= itemCount())
        return {};
    return items_[static_cast<std::size_t>(index)].rect;
}

QToolButton* CToolBarCtrl::button(int command) const {
    const Item* item = find(command);
    return item ? item->button : nullptr;
}

QSize CToolBarCtrl::sizeHint() const {
    int right = 0;
    // QRect::right() is x + width - 1, hence the + 1. The empty rectangle of a hidden item has
    // right() -1 and so adds nothing.
    for (const Item& item : items_)
        right = std::max(right, item.rect.right() + 1);
    return {right, buttonSize_.height()};
}

// Packs the items from the left without gaps. In a flat toolbar with 23-pixel buttons, a button, a
// separator and a button start at x 0, 23 and 29 and end at 52.
void CToolBarCtrl::layoutItems() {
    int x = 0;
    const int separator = flat_ ? kFlatSeparator : kPlainSeparator;
    for (Item& item : items_) {
        // A hidden button does not advance x, so its right neighbours close up.
        if (item.button && (item.state & kStateHidden)) {
            item.rect = {};
            item.button->hide();
            continue;
        }
        const int w = item.button ? buttonSize_.width() : separator;
        item.rect = QRect(x, 0, w, buttonSize_.height());
        if (item.button) {
            item.button->setGeometry(item.rect);
            // A child created after its parent was shown stays invisible until show() is called.
            item.button->show();
        }
        x += w;
    }
}

void CToolBarCtrl::showState(const Item& item) {
    if (!item.button)
        return;
    item.button->setEnabled((item.state & kStateEnabled) != 0);
    item.button->setChecked(showsDown(item.state));
}

// Separators have no button and are passed over, so command 0 gives null. If a command occurs
// twice, the first button is found.
const CToolBarCtrl::Item* CToolBarCtrl::find(int command) const {
    for (const Item& item : items_) {
        if (item.button && item.command == command)
            return &item;
    }
    return nullptr;
}

} // namespace norvi::editor
