/*
 * Replaces the painting of an existing button while leaving its click handling alone. The object
 * is a child of the button and filters its events: hover events update hover_, and paint events
 * are answered by paint(), which asks shownPicture() for the picture to use. The check state is
 * kept here and not in the button, so setCheck must be called to change what a check box shows.
 */
#include "ButtonST.h"

#include "ResourceImage.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QPainter>
#include <QPushButton>

namespace norvi::editor {

CButtonST* CButtonST::attach(QAbstractButton* button) {
    if (!button)
        return nullptr;
    // Looks for an earlier object among the button's direct children, so that two filters never
    // paint the same button.
    if (auto* existing = button->findChild<CButtonST*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new CButtonST(button);
}

CButtonST::CButtonST(QAbstractButton* button) : QObject(button), button_(button) {
    checkBox_ = qobject_cast<QCheckBox*>(button) != nullptr || button->isCheckable();
    if (checkBox_) {
        // Must be read before setCheckable(false), which also clears the button's checked state.
        checked_ = button->isChecked();
        // Only the owner changes the check state; a click must not flip it.
        button->setCheckable(false);
    } else if (auto* push = qobject_cast<QPushButton*>(button)) {
        default_ = push->isDefault();
    }
    button->setAttribute(Qt::WA_Hover);
    button->installEventFilter(this);
    button->update();
}

bool CButtonST::setBitmaps(const QImage& first, QColor firstTransparent, const QImage& second,
                           QColor secondTransparent) {
    if (first.isNull())
        return false;
    first_ = maskedImage(first, firstTransparent);
    // A null second picture drops an earlier one, and shownPicture() then stays at 0.
    second_ = second.isNull() ? QImage() : maskedImage(second, secondTransparent);
    button_->update();
    return true;
}

bool CButtonST::setBitmaps(const os::ResourceModules& modules, std::uint32_t first,
                           QColor firstTransparent, std::uint32_t second,
                           QColor secondTransparent) {
    const QImage a = resourceBitmap(modules, first);
    const QImage b = second ? resourceBitmap(modules, second) : QImage();
    // Both pictures are loaded before anything is replaced, so a failure keeps the current ones.
    if (a.isNull() || (second && b.isNull()))
        return false;
    return setBitmaps(a, firstTransparent, b, secondTransparent);
}

void CButtonST::setTooltipText(const QString& text) {
    button_->setToolTip(text);
}

void CButtonST::setCheck(bool checked) {
    if (checked_ == checked)
        return;
    checked_ = checked;
    button_->update();
}

int CButtonST::shownPicture() const {
    // With two pictures, a check box shows the first when checked, and a push button shows it when
    // pressed or hovered.
    if (second_.isNull())
        return 0;
    if (checkBox_)
        return checked_ ? 0 : 1;
    return (button_->isDown() || hover_) ? 0 : 1;
}

bool CButtonST::eventFilter(QObject* watched, QEvent* event) {
    if (watched != button_)
        return false;
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
        if (!hover_) {
            hover_ = true;
            button_->update();
        }
        return false;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        if (hover_) {
            hover_ = false;
            button_->update();
        }
        return false;
    case QEvent::Paint:
        paint();
        // Swallowing the event keeps the button's own painting from running over this one.
        return true;
    default:
        return false;
    }
}

void CButtonST::paint() {
    QPainter painter(button_);
    const QPalette& pal = button_->palette();
    const QRect r = button_->rect();
    painter.fillRect(r, pal.color(QPalette::Button));

    const QImage& picture = shownPicture() == 0 ? first_ : second_;
    if (!picture.isNull()) {
        // Centres the picture: 24 × 24 in a 40 × 30 button starts at 8, 3.
        const QPoint at((r.width() - picture.width()) / 2, (r.height() - picture.height()) / 2);
        painter.drawImage(at, picture);
    }

    const int right = r.width() - 1;
    const int bottom = r.height() - 1;
    if (button_->isDown()) {
        painter.setPen(pal.color(QPalette::Dark));
        painter.drawRect(0, 0, right, bottom);
        return;
    }
    // Raised frame: light edges at the top left, shadows at the bottom right.
    painter.setPen(pal.color(QPalette::Light));
    painter.drawLine(0, 0, right - 1, 0);
    painter.drawLine(0, 0, 0, bottom - 1);
    painter.setPen(pal.color(QPalette::Midlight));
    painter.drawLine(1, 1, right - 2, 1);
    painter.drawLine(1, 1, 1, bottom - 2);
    painter.setPen(pal.color(QPalette::Shadow));
    // Drawn after the light edges, which stop one pixel short, so the shadow owns both shared
    // corners.
    painter.drawLine(0, bottom, right, bottom);
    painter.drawLine(right, 0, right, bottom);
    painter.setPen(pal.color(QPalette::Dark));
    painter.drawLine(1, bottom - 1, right - 1, bottom - 1);
    painter.drawLine(right - 1, 1, right - 1, bottom - 1);
}

} // namespace norvi::editor
