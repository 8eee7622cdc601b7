/*
 * Keeps a time as four separate numbers and lets the user edit it as ten fixed characters with
 * eleven caret positions. Keys, mouse and spin work on the caret, on the anchor that marks the
 * other end of a selection, and on the part the caret lies in. Value edits end in Changed(), which
 * repaints and emits valueChanged. Painting, hit testing and the size hint read the offsets_
 * table, so MeasureDigits has to run before them and again after a font change.
 */
#include "EditorTimeCtrl.h"

#include "UpDownCtrl.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <algorithm>
#include <cstdlib>

namespace norvi::editor {

namespace {

const QColor kBackground(255, 255, 255);
const QColor kSelection(10, 36, 106);
const QColor kCaretOn(0, 0, 0);
const QColor kCaretOff(255, 255, 255);
// Left edge of position 0: the one-pixel border plus half the 8 pixels of slack.
constexpr int kTextLeft = 4;

// A position just before a separator belongs to the part on its left: 2 is still hours, 3 is
// already minutes.
int partOf(int position) {
    if (position <= 2) {
        return 0;
    }
    if (position <= 5) {
        return 1;
    }
    if (position <= 8) {
        return 2;
    }
    return 3;
}

int partStart(int part) {
    return part * 3;
}
// Tenths have a single digit, so their end is 10; the general formula would give 11, one past the
// last caret position.
int partEnd(int part) {
    return part == 3 ? 10 : part * 3 + 2;
}
// Hours wrap at 60 just like minutes and seconds.
int partModulo(int part) {
    return part == 3 ? 10 : 60;
}

} // namespace

CEditorTimeCtrl::CEditorTimeCtrl(QWidget* parent, bool withSpin)
    : QWidget(parent), withSpin_(withSpin) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    // The offsets must exist before SizeToContent below, which takes the text width from them.
    MeasureDigits();
    if (withSpin_) {
        spin_ = new CUpDownCtrl(this);
        connect(spin_, &CUpDownCtrl::deltaPos, this, [this](int delta) {
            if (isEnabled()) {
                // The spin changes the part that holds the caret. Its delta is negated, so a
                // positive delta lowers the value.
                AddToPart(partOf(caret_), -delta);
            }
        });
    }
    caretTimer_.start(kCaretBlinkMs, this);
    SizeToContent();
}

CEditorTimeCtrl::~CEditorTimeCtrl() = default;

// Builds the x of each caret position by adding up cell widths. A digit cell is half the width of
// "00" plus 2 pixels, so digits share one width. Positions 3, 6 and 9 follow a separator and add
// its width instead; the point before the tenths gets the width of a colon too.
void CEditorTimeCtrl::MeasureDigits() {
    const QFontMetrics metrics(font());
    const int twoDigits = metrics.horizontalAdvance(QStringLiteral("00")) + 2;
    const int separator = metrics.horizontalAdvance(QLatin1Char(':')) + 1;
    const int half = twoDigits / 2;
    offsets_[0] = kTextLeft;
    for (int p = 1; p < kCaretPositions; ++p) {
        const bool afterSeparator = p == 3 || p == 6 || p == 9;
        offsets_[std::size_t(p)] =
            offsets_[std::size_t(p - 1)] + (afterSeparator ? separator : half);
    }
}

QSize CEditorTimeCtrl::sizeHint() const {
    int width = TextWidth() + 8;
    // isHidden() is false for a spin whose parent is merely not shown yet, so its width is counted
    // before the field first appears. isVisible() would leave it out.
    if (spin_ != nullptr && !spin_->isHidden()) {
        width += spin_->width() > 0 ? spin_->width() : CUpDownCtrl::kDefaultWidth;
    }
    const int height = std::max(kMinHeight, QFontMetrics(font()).height() + 4);
    return {width, height};
}

void CEditorTimeCtrl::SizeToContent() {
    resize(sizeHint());
    // A hidden widget gets its resize event only when shown.
    PlaceSpin();
}

// Only the spin changes here; the field keeps its width until SizeToContent is called.
void CEditorTimeCtrl::ShowSpin(bool show) {
    if (spin_ != nullptr) {
        spin_->setVisible(show);
        PlaceSpin();
    }
}

void CEditorTimeCtrl::PlaceSpin() {
    if (spin_ == nullptr) {
        return;
    }
    const int w = spin_->width() > 0 ? spin_->width() : CUpDownCtrl::kDefaultWidth;
    // One pixel is left free at the top, right and bottom for the edge that paintEvent draws.
    spin_->setGeometry(width() - 1 - w, 1, w, std::max(0, height() - 2));
}

void CEditorTimeCtrl::resizeEvent(QResizeEvent*) {
    PlaceSpin();
}

void CEditorTimeCtrl::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // Only the offsets follow the new font. The widget keeps its size until SizeToContent is
        // called.
        MeasureDigits();
        update();
    } else if (event->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::IBeamCursor : Qt::ArrowCursor);
    }
    QWidget::changeEvent(event);
}

void CEditorTimeCtrl::Enable(bool enable) {
    setEnabled(enable);
    // Only the field's own disabling clears it: a parent that is disabled for a while
    // keeps the fields' values.
    if (!enable) {
        hours_ = minutes_ = seconds_ = tenths_ = 0;
        Changed();
    }
}

// Splits hundredths into parts and drops the last digit. For 4529678, the hours are 12 and r is
// 452967 % 36000 = 20967 tenths, which gives 34 minutes, 56 seconds and 7 tenths; GetValue then
// returns 4529670.
void CEditorTimeCtrl::SetValue(std::uint32_t v) {
    hours_ = static_cast<std::uint16_t>(v / 360000);
    const std::uint32_t r = (v / 10) % 36000;
    minutes_ = static_cast<std::uint16_t>(r / 600);
    seconds_ = static_cast<std::uint16_t>((r % 600) / 10);
    tenths_ = static_cast<std::uint16_t>(r % 600 % 10);
    Changed();
}

std::uint32_t CEditorTimeCtrl::GetValue() const {
    return std::uint32_t(hours_) * 360000 + std::uint32_t(minutes_) * 6000 +
           std::uint32_t(seconds_) * 100 + std::uint32_t(tenths_) * 10;
}

// The result has ten characters whatever the value, and paintEvent indexes it on that basis. Hours
// above 99 show their last two digits, so 123 appears as 23.
QString CEditorTimeCtrl::Text() const {
    QString text;
    for (const std::uint16_t v : {hours_, minutes_, seconds_}) {
        if (!text.isEmpty()) {
            text += u':';
        }
        text += QChar(u'0' + (v / 10) % 10);
        text += QChar(u'0' + v % 10);
    }
    text += u'.';
    text += QChar(u'0' + tenths_ % 10);
    return text;
}

// Emits on each call, even when the new value equals the old one.
void CEditorTimeCtrl::Changed() {
    update();
    emit valueChanged();
}

std::uint16_t& CEditorTimeCtrl::PartValue(int part) {
    switch (part) {
    case kHours:
        return hours_;
    case kMinutes:
        return minutes_;
    case kSeconds:
        return seconds_;
    default:
        return tenths_;
    }
}

void CEditorTimeCtrl::AddToPart(int part, int delta) {
    const int modulo = partModulo(part);
    std::uint16_t& value = PartValue(part);
    // The second modulo is needed because % keeps the sign in C++: 0 - 1 gives -1, then 59.
    // Nothing carries into the next part, so minutes going from 59 to 0 leave the hours alone.
    value = static_cast<std::uint16_t>(((int(value) + delta) % modulo + modulo) % modulo);
    Changed();
}

void CEditorTimeCtrl::SelectPart(int part) {
    anchor_ = partStart(part);
    // The caret goes to the end of the part, which partOf still maps to the same part, so repeated
    // Up or Down keys stay on it.
    caret_ = partEnd(part);
    update();
}

int CEditorTimeCtrl::NearestPosition(int x) const {
    if (x > offsets_[10]) {
        return 10;
    }
    int best = 0;
    for (int p = 1; p < kCaretPositions; ++p) {
        // The strict comparison gives a tie to the lower position.
        if (std::abs(offsets_[std::size_t(p)] - x) < std::abs(offsets_[std::size_t(best)] - x)) {
            best = p;
        }
    }
    return best;
}

// Overwrites the digit right of the caret, or at the left edge of a selection; the rest of the
// selection is normally kept. At positions 2, 5, 8 and 10 no digit follows, so typing is ignored
// there until the caret moves.
void CEditorTimeCtrl::TypeDigit(int digit) {
    const int left = std::min(anchor_, caret_);
    const int right = std::max(anchor_, caret_);
    const bool selection = left != right;
    const int at = selection ? left : caret_;
    bool wholePart = false;
    switch (at) {
    case 0:
    case 3:
    case 6: {
        const int part = partOf(at);
        std::uint16_t& value = PartValue(part);
        // A tens digit may be 0 to 5 and keeps the units: 3 typed at the start of 47 gives 37.
        if (digit <= 5) {
            // With the whole part selected, 6 to 9 replace it as a units digit: 7 typed over 47
            // gives 07, and the caret stays at the start of the part. Without that selection the
            // key changes nothing.
            value = static_cast<std::uint16_t>(digit * 10 + value % 10);
        } else if (selection && right >= partEnd(part)) {
            value = static_cast<std::uint16_t>(digit);
            wholePart = true;
        } else {
            return;
        }
        break;
    }
    case 1:
    case 4:
    case 7: {
        std::uint16_t& value = PartValue(partOf(at));
        value = static_cast<std::uint16_t>((value / 10) * 10 + digit);
        break;
    }
    case 9:
        tenths_ = static_cast<std::uint16_t>(digit);
        break;
    default:
        return;
    }
    caret_ = at;
    if (!wholePart) {
        caret_ = std::min(caret_ + 1, 10);
    }
    // Anchor and caret meet again, so typing ends the selection.
    anchor_ = caret_;
    Changed();
}

void CEditorTimeCtrl::keyPressEvent(QKeyEvent* event) {
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        caret_ = std::max(caret_ - 1, 0);
        anchor_ = caret_;
        update();
        return;
    case Qt::Key_Right:
        caret_ = std::min(caret_ + 1, 10);
        anchor_ = caret_;
        update();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // The part is read from the caret before SelectPart moves it.
        const int part = partOf(caret_);
        AddToPart(part, event->key() == Qt::Key_Up ? 1 : -1);
        SelectPart(part);
        return;
    }
    default:
        break;
    }
    const QString text = event->text();
    if (text.size() == 1 && text[0] >= u'0' && text[0] <= u'9') {
        TypeDigit(text[0].unicode() - u'0');
        return;
    }
    // Tab, Return and Escape stay with the dialog.
    event->ignore();
}

void CEditorTimeCtrl::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled() || event->button() != Qt::LeftButton) {
        return;
    }
    setFocus(Qt::MouseFocusReason);
    caret_ = anchor_ = NearestPosition(qRound(event->position().x()));
    // The part under the press is remembered so that a drag can't leave it.
    dragPart_ = partOf(caret_);
    update();
}

void CEditorTimeCtrl::mouseMoveEvent(QMouseEvent* event) {
    if (!isEnabled() || !(event->buttons() & Qt::LeftButton) || dragPart_ < 0) {
        return;
    }
    const int p = NearestPosition(qRound(event->position().x()));
    // The anchor stays where the button went down. A press at position 4 dragged far to the right
    // selects 4 to 5, the units of the minutes.
    caret_ = std::clamp(p, partStart(dragPart_), partEnd(dragPart_));
    update();
}

void CEditorTimeCtrl::focusInEvent(QFocusEvent*) {
    caretOn_ = true;
    update();
}

void CEditorTimeCtrl::focusOutEvent(QFocusEvent*) {
    caretOn_ = false;
    // Resetting the caret also ends the selection, and the next spin step acts on the hours.
    anchor_ = caret_ = 0;
    dragPart_ = -1;
    update();
    if (notifyId_ != 0) {
        // The identifier is copied now, so a later SetNotifyId doesn't alter the queued signal.
        // With this as context, the call is dropped if the field is destroyed first.
        const quint16 id = notifyId_;
        QMetaObject::invokeMethod(
            this, [this, id] { emit commandNotify(id, kEnKillFocus); }, Qt::QueuedConnection);
    }
}

void CEditorTimeCtrl::timerEvent(QTimerEvent* event) {
    if (event->timerId() != caretTimer_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    // The timer runs for the life of the field, but the caret blinks only with focus.
    if (hasFocus()) {
        caretOn_ = !caretOn_;
        update();
    }
}

void CEditorTimeCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& pal = palette();
    const bool enabled = isEnabled();
    const QRect all = rect();
    // WA_OpaquePaintEvent stops Qt from clearing the background, so the whole area has to be
    // filled here.
    painter.fillRect(all, enabled ? kBackground : pal.color(QPalette::Button));

    const QString text = Text();
    const int top = 1;
    const int bottom = height() - 1;
    const int left = std::min(anchor_, caret_);
    const int right = std::max(anchor_, caret_);
    const QColor textColour =
        enabled ? pal.color(QPalette::WindowText) : pal.color(QPalette::Disabled, QPalette::Text);
    painter.setFont(font());
    if (enabled && left != right) {
        painter.fillRect(QRect(QPoint(offsets_[std::size_t(left)], top),
                               QPoint(offsets_[std::size_t(right)] - 1, bottom - 1)),
                         kSelection);
    }
    // Character c lies between caret positions c and c + 1.
    for (int c = 0; c < 10; ++c) {
        // QRect built from two points includes both, hence the - 1 on the right and bottom.
        const QRect cell(QPoint(offsets_[std::size_t(c)], top),
                         QPoint(offsets_[std::size_t(c + 1)] - 1, bottom - 1));
        const bool selected = enabled && c >= left && c < right;
        painter.setPen(selected ? pal.color(QPalette::HighlightedText) : textColour);
        painter.drawText(cell, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                         QString(text[c]));
    }

    if (enabled && hasFocus()) {
        // The off phase draws in white, which blends into the enabled background.
        painter.setPen(caretOn_ ? kCaretOn : kCaretOff);
        const int x = offsets_[std::size_t(caret_)];
        painter.drawLine(x, 1, x, height() - 2);
    }

    // Sunken edge: shadow on the top and left, window colour on the bottom and right.
    painter.setPen(pal.color(QPalette::Dark));
    painter.drawLine(0, 0, width() - 1, 0);
    painter.drawLine(0, 0, 0, height() - 1);
    painter.setPen(pal.color(QPalette::Base));
    painter.drawLine(0, height() - 1, width() - 1, height() - 1);
    painter.drawLine(width() - 1, 0, width() - 1, height() - 1);
}

} // namespace norvi::editor
