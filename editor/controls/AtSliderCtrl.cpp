/*
 * Lets the user drag, click or step a value along a horizontal track and draws the result. The
 * model holds the range, position and thumb geometry; the widget keeps the pictures and the state
 * of the current press. A press sets either dragging_ or clicking_, and the release acts on
 * whichever is set. During a drag the thumb follows the cursor through moveThumbTo, and setting
 * the position to itself afterwards settles it. Reports go out after the model has changed,
 * because they carry its position.
 */
#include "AtSliderCtrl.h"

#include "ResourceImage.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace norvi::editor {
namespace {

const QColor kMagenta(255, 0, 255);
const QColor kFrame(160, 160, 160);
const QColor kCorner(192, 192, 192);
const QColor kChannel(63, 63, 63);
const QColor kChannelDisabled(128, 128, 128);
const QColor kSelection(0, 255, 0);
const QColor kSelectionDisabled(0, 128, 0);
const QColor kBackground(233, 230, 230);
constexpr int kDragTimerMs = 100;

} // namespace

CAtSliderCtrl::CAtSliderCtrl(QWidget* parent, int style) : QWidget(parent), style_(style) {
    setFocusPolicy(Qt::StrongFocus);
    // Qt does not clear an opaque widget before painting, so paintEvent has to cover the whole
    // rectangle itself, which its background step does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    dragTimer_.setInterval(kDragTimerMs);
    connect(&dragTimer_, &QTimer::timeout, this, &CAtSliderCtrl::followCursor);
    model_.setSize(width(), height());
}

std::intptr_t CAtSliderCtrl::sendMessage(std::uint32_t msg, std::uintptr_t wParam,
                                         std::intptr_t lParam) {
    const std::intptr_t result = model_.message(msg, wParam, lParam);
    // Queries ask for a redraw too; update() merely schedules one, and Qt merges repeated requests
    // into a single paint.
    update();
    return result;
}

bool CAtSliderCtrl::setThumbBitmap(const QImage& image) {
    // A null picture leaves the previous thumb and its size in place.
    if (image.isNull()) {
        return false;
    }
    thumb_ = maskedImage(image, kMagenta);
    model_.setThumbSize(thumb_.width(), thumb_.height());
    update();
    return true;
}

bool CAtSliderCtrl::setThumbBitmap(const os::ResourceModules& modules, std::uint32_t id) {
    return setThumbBitmap(resourceBitmap(modules, id));
}

void CAtSliderCtrl::setBackgroundBitmap(const QImage& image, const QRect& controlRect) {
    background_ = image;
    backgroundRect_ = controlRect;
    update();
}

void CAtSliderCtrl::showEndMarks(bool on) {
    endMarks_ = on;
    update();
}

void CAtSliderCtrl::SetMin(int value, bool redraw) {
    model_.setMinimum(value);
    // Without redraw the new limit shows at the next paint, so several setters can share one
    // update.
    if (redraw) {
        update();
    }
}

void CAtSliderCtrl::SetMax(int value, bool redraw) {
    model_.setMaximum(value);
    if (redraw) {
        update();
    }
}

void CAtSliderCtrl::SetPos(int value, bool redraw) {
    model_.setPosition(value);
    if (redraw) {
        update();
    }
}

void CAtSliderCtrl::resizeEvent(QResizeEvent*) {
    model_.setSize(width(), height());
}

void CAtSliderCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool enabled = isEnabled();
    // Background: our part of the parent's picture, or the plain colour.
    if (!background_.isNull() && backgroundRect_.isValid()) {
        p.drawImage(rect(), background_, backgroundRect_);
    } else {
        p.fillRect(rect(), kBackground);
    }
    const SliderRect c = model_.channelRect();
    const int x0 = c.left;
    const int x1 = c.right;
    const int y0 = c.top;
    const int y1 = c.bottom;
    const QColor channel = enabled ? kChannel : kChannelDisabled;
    // Channel: grey frame along the top and both sides, black inner top and left line.
    p.fillRect(QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)), channel);
    p.setPen(kFrame);
    p.drawLine(x0, y0, x1 - 1, y0);
    p.drawLine(x0, y0, x0, y1 - 1);
    p.drawLine(x1 - 1, y0, x1 - 1, y1 - 1);
    p.setPen(kCorner);
    p.drawPoint(x0, y0);
    p.drawPoint(x1 - 1, y0);
    p.setPen(Qt::black);
    p.drawLine(x0 + 1, y0 + 1, x1 - 2, y0 + 1);
    p.drawLine(x0 + 1, y0 + 1, x0 + 1, y1 - 1);

    const int tw = model_.thumbWidth();
    // Marks line up with the thumb's middle, not its left edge: a thumb 11 wide whose left edge is
    // at 40 gives 45.
    const auto xAt = [&](int position) { return model_.xFromPosition(position) + tw / 2; };
    if ((style_ & TBS_ENABLESELRANGE) != 0 && model_.selectionEnd() > model_.selectionStart()) {
        p.fillRect(QRect(QPoint(xAt(model_.selectionStart()), y0 + 2),
                         QPoint(xAt(model_.selectionEnd()), y1 - 2)),
                   enabled ? kSelection : kSelectionDisabled);
    }
    if ((style_ & TBS_AUTOTICKS) != 0 && model_.tickFrequency() > 0 &&
        model_.maximum() > model_.minimum()) {
        p.setPen(kFrame);
        const int f = model_.tickFrequency();
        for (int v = model_.minimum(); v <= model_.maximum(); v += f) {
            p.drawLine(xAt(v), y0 - 8, xAt(v), y0 - 2);
            // Short ticks sit halfway between long ones and stop before the maximum. With range 0
            // to 10 and frequency 4, long ticks fall on 0, 4 and 8, short ones on 2 and 6; 10 gets
            // none.
            if (v + f / 2 < model_.maximum() && f >= 2) {
                p.drawLine(xAt(v + f / 2), y0 - 5, xAt(v + f / 2), y0 - 2);
            }
        }
    }
    if (endMarks_) {
        QFont font("Arial");
        font.setPixelSize(16);
        font.setBold(true);
        p.setFont(font);
        p.setPen(kChannelDisabled);
        const int baseline = y1 + QFontMetrics(font).ascent();
        p.drawText(x0 + 2, baseline, QStringLiteral("-"));
        p.drawText(x1 - 6, baseline, QStringLiteral("+"));
    }
    if (!thumb_.isNull()) {
        const SliderRect t = model_.thumbRect();
        p.drawImage(QPoint(t.left, t.top), thumb_);
    }
}

void CAtSliderCtrl::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled() || event->button() != Qt::LeftButton) {
        return;
    }
    const int x = int(event->position().x());
    const int y = int(event->position().y());
    cursorX_ = x;
    if (model_.thumbRect().contains(x, y)) {
        dragging_ = true;
        // Keeps the grabbed point under the cursor: a thumb at 40 pressed at 46 gives offset 6, so
        // a cursor at 100 puts the thumb at 94, with no jump on the first move.
        grabOffset_ = x - model_.thumbX();
        dragTimer_.start();
    } else {
        clicking_ = true;
    }
}

void CAtSliderCtrl::followCursor() {
    if (!dragging_) {
        dragTimer_.stop();
        return;
    }
    // Repeats the last known cursor place on each timer tick and sends no report.
    model_.moveThumbTo(cursorX_ - grabOffset_);
    update();
}

void CAtSliderCtrl::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        return;
    }
    cursorX_ = int(event->position().x());
    model_.moveThumbTo(cursorX_ - grabOffset_);
    update();
    report(TB_THUMBTRACK);
}

// Shared end of a drag. reportEnd is false when lost focus or disabling ended it, so listeners
// then get neither closing code.
void CAtSliderCtrl::endDrag(int x, bool reportEnd) {
    dragTimer_.stop();
    dragging_ = false;
    model_.moveThumbTo(x - grabOffset_);
    model_.setPosition(model_.position()); // the thumb settles on its position
    update();
    if (reportEnd) {
        report(TB_THUMBPOSITION);
        report(TB_ENDTRACK);
    }
}

void CAtSliderCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const int x = int(event->position().x());
    if (dragging_) {
        endDrag(x, true);
    } else if (clicking_) {
        clicking_ = false;
        // The thumb's middle jumps to the cursor.
        model_.moveThumbTo(x - model_.thumbWidth() / 2);
        model_.setPosition(model_.position());
        update();
        report(TB_THUMBPOSITION);
    }
}

void CAtSliderCtrl::keyPressEvent(QKeyEvent* event) {
    if (!isEnabled() || (event->modifiers() & Qt::ControlModifier) == 0 ||
        (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down)) {
        // QWidget ignores keys it does not handle, which lets the parent receive them.
        QWidget::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Up) {
        model_.lineUp();
    } else {
        model_.lineDown();
    }
    update();
    report(TB_THUMBTRACK);
}

void CAtSliderCtrl::keyReleaseEvent(QKeyEvent* event) {
    // A held key produces release events while it repeats; without the auto-repeat test each of
    // them would report a final position.
    if (isEnabled() && (event->modifiers() & Qt::ControlModifier) != 0 &&
        (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && !event->isAutoRepeat()) {
        report(TB_THUMBPOSITION);
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void CAtSliderCtrl::focusInEvent(QFocusEvent*) {
    update();
}

void CAtSliderCtrl::focusOutEvent(QFocusEvent*) {
    // Losing focus mid-drag cancels the capture: the thumb settles where it is.
    if (dragging_) {
        endDrag(cursorX_, false);
    }
    update();
}

void CAtSliderCtrl::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        if (!isEnabled() && dragging_) {
            endDrag(cursorX_, false);
        }
        // Forgets a pending click, so that a release after the slider is enabled again does not
        // move the thumb.
        clicking_ = false;
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace norvi::editor
