/*
 * Draws two stacked arrow buttons and turns a held left button into a stream of deltaPos signals.
 * pressed_ links the handlers: a press sets it to -1 or 1, painting and the timer read it, and a
 * release clears it. The first delta goes out on the press itself, the next after 400 ms and later
 * ones every 100 ms.
 */
#include "UpDownCtrl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QTimerEvent>

namespace norvi::editor {

namespace {

constexpr int kFirstRepeatMs = 400;
constexpr int kRepeatMs = 100;

} // namespace

CUpDownCtrl::CUpDownCtrl(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
    resize(kDefaultWidth, height());
}

void CUpDownCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int w = width();
    const int h = height();
    const int half = h / 2;
    const QPalette& pal = palette();
    const QRect up(0, 0, w, half);
    // The lower box takes the odd pixel: a height of 23 gives 11 rows above and 12 below.
    const QRect down(0, half, w, h - half);
    for (const auto& [box, delta] : {std::pair{up, -1}, std::pair{down, 1}}) {
        painter.fillRect(box, pal.color(QPalette::Button));
        // Light on the top and left edges looks raised; swapping the two colours for the held
        // arrow makes it look sunken.
        painter.setPen(pressed_ == delta ? pal.color(QPalette::Dark) : pal.color(QPalette::Light));
        painter.drawLine(box.topLeft(), box.topRight());
        painter.drawLine(box.topLeft(), box.bottomLeft());
        painter.setPen(pressed_ == delta ? pal.color(QPalette::Light) : pal.color(QPalette::Dark));
        painter.drawLine(box.bottomLeft(), box.bottomRight());
        painter.drawLine(box.topRight(), box.bottomRight());
        const QPoint c = box.center();
        const int dir = delta < 0 ? -1 : 1; // the tip points up for the upper arrow
        QPolygon arrow;
        // With dir -1 the base lies one pixel below the centre and the tip two above it; dir 1
        // mirrors that.
        arrow << QPoint(c.x() - 3, c.y() - dir) << QPoint(c.x() + 3, c.y() - dir)
              << QPoint(c.x(), c.y() + 2 * dir);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isEnabled() ? pal.color(QPalette::ButtonText)
                                     : pal.color(QPalette::Disabled, QPalette::ButtonText));
        painter.drawPolygon(arrow);
    }
}

void CUpDownCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    pressed_ = event->position().y() < height() / 2 ? -1 : 1;
    update();
    emit deltaPos(pressed_);
    repeat_.start(kFirstRepeatMs, this);
}

void CUpDownCtrl::mouseReleaseEvent(QMouseEvent*) {
    pressed_ = 0;
    repeat_.stop();
    update();
}

void CUpDownCtrl::timerEvent(QTimerEvent* event) {
    if (event->timerId() != repeat_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    // Disabling the control while an arrow is held ends the repeat here.
    if (pressed_ == 0 || !isEnabled()) {
        repeat_.stop();
        return;
    }
    // Replaces the longer first interval. As the timer is restarted before the emit, a release
    // handled inside a slot still stops it.
    repeat_.start(kRepeatMs, this);
    emit deltaPos(pressed_);
}

} // namespace norvi::editor
