/*
 * Keeps a position and a total split into hours, minutes, seconds and tenths, and paints both as
 * one green line on black. SetPos, SetTotal and Reset change the parts and then call Redraw, and
 * paintEvent builds the text anew from them. The milliseconds themselves are not stored, so GetPos
 * works back from the parts.
 */
#include "PlayerTimeCtrl.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

namespace norvi::editor {

namespace {

const QColor kBackground(0, 0, 0);
const QColor kText(0, 255, 0);

// Keeps only the last two decimal digits: 7 gives 07 and 123 gives 23.
void appendTwoDigits(QString& text, std::uint16_t value) {
    text += QChar(u'0' + (value / 10) % 10);
    text += QChar(u'0' + value % 10);
}

} // namespace

CPlayerTimeCtrl::CPlayerTimeCtrl(QWidget* parent, const QString& windowText) : QWidget(parent) {
    setWindowTitle(windowText);
    // Every pixel is drawn by paintEvent.
    setAttribute(Qt::WA_OpaquePaintEvent);
    initialised_ = true;
}

CPlayerTimeCtrl::~CPlayerTimeCtrl() {
    initialised_ = false;
}

CPlayerTimeCtrl::Parts CPlayerTimeCtrl::Split(std::uint32_t ms) {
    Parts p;
    p.hours = static_cast<std::uint16_t>(ms / 3600000);
    // Whole tenths within the hour. For 3725678 ms the hours are 1 and r is 37256 % 36000 = 1256,
    // which gives 2 minutes, 5 seconds and 6 tenths; the last 78 ms are dropped.
    const std::uint32_t r = (ms / 100) % 36000;
    p.minutes = static_cast<std::uint16_t>(r / 600);
    p.seconds = static_cast<std::uint16_t>((r % 600) / 10);
    p.tenths = static_cast<std::uint16_t>(r % 600 % 10);
    return p;
}

QString CPlayerTimeCtrl::Format(const Parts& parts) {
    QString text;
    appendTwoDigits(text, parts.hours);
    text += u':';
    appendTwoDigits(text, parts.minutes);
    text += u':';
    appendTwoDigits(text, parts.seconds);
    text += u'.';
    text += QChar(u'0' + parts.tenths % 10);
    return text;
}

QString CPlayerTimeCtrl::Text() const {
    return Format(pos_) + u'/' + Format(total_);
}

void CPlayerTimeCtrl::SetPos(std::uint32_t ms) {
    pos_ = Split(ms);
    Redraw();
}

void CPlayerTimeCtrl::SetTotal(std::uint32_t ms) {
    total_ = Split(ms);
    Redraw();
}

void CPlayerTimeCtrl::Reset() {
    pos_ = {};
    total_ = {};
    Redraw();
}

// Exact only to a tenth: after SetPos(1234) this returns 1200.
std::uint32_t CPlayerTimeCtrl::GetPos() const {
    return std::uint32_t(pos_.hours) * 3600000 + std::uint32_t(pos_.minutes) * 60000 +
           std::uint32_t(pos_.seconds) * 1000 + std::uint32_t(pos_.tenths) * 100;
}

QSize CPlayerTimeCtrl::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(Text()) + 4, metrics.height() + 2};
}

void CPlayerTimeCtrl::SizeToText() {
    resize(sizeHint());
}

void CPlayerTimeCtrl::Redraw() {
    // Position reports arrive many times a second while playing: show each one now.
    if (isVisible()) {
        // repaint() paints before it returns instead of waiting for the event loop as update()
        // does.
        repaint();
    } else {
        update();
    }
}

void CPlayerTimeCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = rect();
    painter.fillRect(area, kBackground);
    painter.setPen(kText);
    painter.setFont(font());
    // Text wider than the control is cut at its end, so the total suffers before the position
    // does.
    const QString shown = QFontMetrics(font()).elidedText(Text(), Qt::ElideRight, area.width());
    painter.drawText(area, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

} // namespace norvi::editor
