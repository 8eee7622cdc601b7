/*
 * Connects mouse input, a clock and painting to the toolbar model. Mouse handlers pass positions
 * to model_, compare or use what it reports, and repaint; a release that yields a command is
 * emitted as a signal. While an item is hot, hoverTimer_ calls tick(), which asks the model
 * whether a tip is due and the provider for its text. Pictures are cut from strips in cells of
 * imageWidth_, so the normal strip has to be set before items can show pictures.
 */
#include "NrvToolBarEx.h"

#include "ResourceImage.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace norvi::editor {
namespace {

constexpr int kHoverTimerMs = 50;
constexpr int kArrowSize = 8;

// The picture in grey, lighter: how a disabled item looks without a disabled strip.
QImage greyedImage(const QImage& image) {
    // The loop reads each line as 32-bit QRgb values, which needs this format.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const int g = 128 + qGray(line[x]) / 2;
            line[x] = qRgba(g, g, g, qAlpha(line[x]));
        }
    }
    return out;
}

} // namespace

CNrvToolBarEx::CNrvToolBarEx(QWidget* parent, bool flat, bool tooltips)
    : QWidget(parent), flat_(flat), tooltips_(tooltips),
      background_(palette().color(QPalette::Button)) {
    // Without tracking, moves arrive only while a button is held and no item would become hot.
    setMouseTracking(true);
    clock_.start();
    hoverTimer_.setInterval(kHoverTimerMs);
    connect(&hoverTimer_, &QTimer::timeout, this, &CNrvToolBarEx::tick);
}

bool CNrvToolBarEx::setImageStrip(Strip strip, const QImage& image, int imageWidth,
                                  QColor transparent) {
    if (image.isNull() || imageWidth <= 0) {
        return false;
    }
    strips_[std::size_t(strip)] = maskedImage(image, transparent);
    // Only the normal strip sets the cell width and item size. A 16 by 15 picture gives a 20 by 19
    // button with the 2-pixel frame on each side. For other strips imageWidth is checked but not
    // stored.
    if (strip == Strip::Normal) {
        imageWidth_ = imageWidth;
        model_.setButtonSize(imageWidth + 2 * kFrame, image.height() + 2 * kFrame);
        updateGeometry();
    }
    update();
    return true;
}

bool CNrvToolBarEx::setImageStrip(Strip strip, const os::ResourceModules& modules, std::uint32_t id,
                                  int imageWidth, QColor transparent) {
    return setImageStrip(strip, resourceBitmap(modules, id), imageWidth, transparent);
}

// Takes no width, as paintEvent cuts this strip with the cell size of the normal one.
bool CNrvToolBarEx::setDisabledStrip(const QImage& image, QColor transparent) {
    if (image.isNull()) {
        return false;
    }
    disabled_ = maskedImage(image, transparent);
    update();
    return true;
}

// An invalid colour leaves the palette's button colour showing.
void CNrvToolBarEx::setBackgroundColor(QColor colour) {
    background_ = colour;
    update();
}

void CNrvToolBarEx::setBorder(Border border) {
    border_ = border;
    update();
}

void CNrvToolBarEx::setMultipleRows(bool on) {
    multipleRows_ = on;
    model_.setMultipleRows(on, width());
    update();
}

void CNrvToolBarEx::resizeEvent(QResizeEvent*) {
    if (multipleRows_) {
        // Rows depend on the width, so the model gets the new one on each resize.
        model_.setMultipleRows(true, width());
    }
}

void CNrvToolBarEx::addButton(int image, int command, int state) {
    model_.addItem(image, command, state);
    updateGeometry();
    update();
}

void CNrvToolBarEx::addSeparator() {
    model_.addSeparator();
    updateGeometry();
    update();
}

bool CNrvToolBarEx::enableButton(int command, bool on) {
    const bool ok = model_.enable(command, on);
    // Harmless for an unknown command: buttonRect is then invalid and redrawButton does nothing.
    redrawButton(command);
    return ok;
}

bool CNrvToolBarEx::checkButton(int command, bool on) {
    const bool ok = model_.check(command, on);
    redrawButton(command);
    return ok;
}

// The model's right and bottom are exclusive while QRect's corners are inclusive: left 0 and right
// 20 become 0 to 19, still 20 wide. The index must be valid, as it isn't checked.
QRect CNrvToolBarEx::qrect(int index) const {
    const SliderRect r = model_.items()[std::size_t(index)].rect;
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

QRect CNrvToolBarEx::buttonRect(int command) const {
    const int i = model_.indexOf(command);
    return i < 0 ? QRect() : qrect(i);
}

void CNrvToolBarEx::redrawButton(int command) {
    const QRect r = buttonRect(command);
    if (r.isValid()) {
        update(r);
    }
}

QSize CNrvToolBarEx::sizeHint() const {
    return QSize(model_.width(), model_.height());
}

void CNrvToolBarEx::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette pal = palette();
    const QColor face = pal.color(QPalette::Button);
    p.fillRect(rect(), face);
    if (background_.isValid()) {
        p.fillRect(rect(), background_);
    }
    // Light falls from the top left: a raised frame has white top and left lines and grey bottom
    // and right ones, a sunken frame the reverse.
    const auto frame = [&](const QRect& r, bool raised) {
        p.setPen(raised ? Qt::white : QColor(128, 128, 128));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(raised ? QColor(128, 128, 128) : Qt::white);
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    };
    if (border_ != Border::None) {
        frame(rect(), border_ == Border::Raised);
    }
    const std::vector<ToolBarExModel::Item>& items = model_.items();
    for (int i = 0; i < int(items.size()); ++i) {
        const ToolBarExModel::Item& item = items[std::size_t(i)];
        const QRect r = qrect(i);
        if ((item.state & ToolBarExModel::kSeparator) != 0) {
            // A grey line with a white one beside it looks like a groove. The item has no picture,
            // so the rest of the loop is skipped.
            const int x = r.center().x();
            p.setPen(QColor(128, 128, 128));
            p.drawLine(x, r.top() + 1, x, r.bottom() - 1);
            p.setPen(Qt::white);
            p.drawLine(x + 1, r.top() + 1, x + 1, r.bottom() - 1);
            continue;
        }
        const bool pressed = model_.pressedItem() == i;
        const bool hot = model_.hotItem() == i && !model_.greyed(i);
        const bool checked = (item.state & ToolBarExModel::kChecked) != 0;
        if (checked && !hot && !pressed) {
            // The button colour goes first so that the white dots mix with it and not with
            // background_.
            p.fillRect(r, face);
            p.fillRect(r, QBrush(Qt::white, Qt::Dense4Pattern));
        }
        Strip strip = model_.stripFor(i);
        // A strip that was not set falls back to the normal pictures.
        if (strips_[std::size_t(strip)].isNull()) {
            strip = Strip::Normal;
        }
        QImage picture;
        // Picture 3 in a strip with 16-pixel cells starts at x = 48.
        const QRect source(item.image * imageWidth_, 0, imageWidth_,
                           strips_[std::size_t(Strip::Normal)].height());
        if (model_.greyed(i)) {
            picture =
                !disabled_.isNull() ? disabled_.copy(source) : greyedImage(strips_[0].copy(source));
        } else {
            picture = strips_[std::size_t(strip)].copy(source);
        }
        // A pressed picture moves one pixel right and down.
        const int shift = pressed ? 1 : 0;
        p.drawImage(QPoint(r.left() + kFrame + shift, r.top() + kFrame + shift), picture);
        // A flat bar frames only hot or pressed items, so a checked item at rest shows just its
        // dotted fill. On a bar that isn't flat each button has a frame, sunken when pressed or
        // checked.
        if (!flat_ || hot || pressed) {
            if (pressed || (!flat_ && checked)) {
                frame(r, false);
            } else if (hot || !flat_) {
                frame(r, true);
            }
        }
        if ((item.state & ToolBarExModel::kArrow) != 0) {
            const int ax = r.right() - kArrowSize - 1;
            const int ay = r.center().y() - kArrowSize / 4;
            p.setPen(model_.greyed(i) ? QColor(128, 128, 128) : Qt::black);
            // Draws a triangle pointing down, with rows 8, 6, 4 and 2 pixels wide.
            for (int row = 0; row < kArrowSize / 2; ++row) {
                p.drawLine(ax + row, ay + row, ax + kArrowSize - 1 - row, ay + row);
            }
        }
    }
}

void CNrvToolBarEx::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (model_.press(pos.x(), pos.y())) {
        hideTip();
        update();
    }
}

void CNrvToolBarEx::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    // Both are read before move() changes them, so a repaint happens only when one differs.
    const int hot = model_.hotItem();
    const int pressed = model_.pressedItem();
    model_.move(pos.x(), pos.y(), now());
    if (model_.takeTipHidden()) {
        hideTip();
    }
    if (hot != model_.hotItem() || pressed != model_.pressedItem()) {
        update();
    }
    // The timer is left alone if it already runs; restarting it on each move would keep delaying
    // tick().
    if (model_.hotItem() >= 0 && !hoverTimer_.isActive()) {
        hoverTimer_.start();
    }
}

void CNrvToolBarEx::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint pos = event->position().toPoint();
    const std::optional<ToolBarExModel::Command> c = model_.release(pos.x(), pos.y());
    update();
    // The signal goes out last, after the model has ended the press and a repaint is queued.
    if (c) {
        emit command(c->id, c->lParam);
    }
}

void CNrvToolBarEx::leaveEvent(QEvent*) {
    model_.leave();
    hideTip();
    hoverTimer_.stop();
    update();
}

void CNrvToolBarEx::tick() {
    // With no hot item there is nothing to wait for; the next move onto an item starts the timer
    // again.
    if (model_.hotItem() < 0) {
        hoverTimer_.stop();
        return;
    }
    if (!tooltips_ || !tipProvider_) {
        return;
    }
    if (const std::optional<int> due = model_.tipDue(now())) {
        const QString text = tipProvider_(*due);
        // The hovered item says the cursor is still over the toolbar (leaving clears it).
        if (!text.isEmpty() && model_.hotItem() >= 0) {
            shownTip_ = text;
            const QPoint at =
                underMouse() ? QCursor::pos() : mapToGlobal(qrect(model_.hotItem()).center());
            QToolTip::showText(at, text, this);
        }
    }
}

void CNrvToolBarEx::hideTip() {
    // QToolTip is shared by the whole application, so it is hidden only if this toolbar showed a
    // tip.
    if (!shownTip_.isEmpty()) {
        shownTip_.clear();
        QToolTip::hideText();
    }
}

} // namespace norvi::editor
