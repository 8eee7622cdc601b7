/*
 * Shows how far the export has come, with a hand-painted bar and an estimate of the time left, and
 * reports a cancel to its owner. Create builds the controls from a template and hooks the bar and
 * the button through eventFilter; OnProgress then updates both displays. The button, the keys,
 * closing, reject and accept all end in OnCancel, which calls the procedure at most once. Closing
 * only hides the window, so the object stays usable until its owner deletes it.
 */
#include "ProgressDlg.h"

#include "QtSupport.h"
#include "qtbridge/DialogTemplate.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QWindow>

namespace norvi::exporter {

namespace {

constexpr std::uint32_t kHoursMinutes = 15183; // 15183 to 15192 in the order below
constexpr int kTextChars = 127;
constexpr int kFilledChars = 256;
constexpr QRgb kBarColour = 0x960000; // as a colour value: blue 150

} // namespace

// Scales the elapsed time to an estimated total and takes the share still to do. With 50 seconds
// at 40 percent the total is 5000 / 40 = 125 and the rest 125 * 60 / 100 = 75 seconds, so m is 1
// and s is 15: text 15189 with the numbers 1 and 15.
RemainingTime remainingTime(std::uint32_t e, std::uint32_t p) {
    RemainingTime t;
    // Nothing can be estimated yet, and the division below needs a percentage above zero.
    if (p == 0) {
        return t;
    }
    // The cap keeps the unsigned subtraction from wrapping when p exceeds 100; the rest is then 0
    // seconds.
    const std::uint32_t r = (e * 100 / p) * (100 - std::min<std::uint32_t>(p, 100)) / 100;
    const std::uint32_t h = r / 3600;
    const std::uint32_t m = (r % 3600) / 60;
    const std::uint32_t s = r % 60;
    // Hours and minutes, minutes and seconds, or seconds; plural or singular each.
    if (h > 1) {
        t = {m > 1 ? kHoursMinutes : kHoursMinutes + 1, {h, m}, 2};
    } else if (h == 1) {
        t = {m > 1 ? kHoursMinutes + 2 : kHoursMinutes + 3, {1, m}, 2};
    } else if (m > 1) {
        t = {s > 1 ? kHoursMinutes + 4 : kHoursMinutes + 5, {m, s}, 2};
    } else if (m == 1) {
        t = {s > 1 ? kHoursMinutes + 6 : kHoursMinutes + 7, {1, s}, 2};
    } else {
        t = {s > 1 ? kHoursMinutes + 8 : kHoursMinutes + 9, {s, 0}, 1};
    }
    return t;
}

CProgressDlg::CProgressDlg(const os::ResourceModules& modules) : modules_(modules) {}

CProgressDlg::~CProgressDlg() = default;

void CProgressDlg::SetCancel(CancelProc procedure, void* argument) {
    procedure_ = procedure;
    argument_ = argument;
}

bool CProgressDlg::Create(QWidget* owner) {
    // A second call builds nothing and only tells whether the window is still open. A missing
    // template leaves created_ false.
    if (created_) {
        return !destroyed_;
    }
    owner_ = owner;
    if (!qt::applyTemplate(modules_, kTemplate, this)) {
        return false;
    }
    setModal(!modeless_);
    // Owned through the window system, not as a Qt child: the host disables its window while
    // the export runs, and Qt would disable its children with it, Cancel among them.
    if (owner != nullptr) {
        QWidget* window = owner->window();
        // Forces the native window into existence; before that windowHandle() may be null and no
        // transient parent could be set.
        winId();
        if (windowHandle() != nullptr && window->windowHandle() != nullptr) {
            windowHandle()->setTransientParent(window->windowHandle());
        }
        const QPoint at = window->mapToGlobal(QPoint(0, 0));
        // Centres the dialog on the owner's window: 300 pixels wide over a window 800 wide at x
        // 100, it lands at x 350.
        move(at.x() + (window->width() - width()) / 2, at.y() + (window->height() - height()) / 2);
    }
    remaining_ = qt::control<QLabel>(this, kRemaining);
    if (remaining_ != nullptr) {
        remaining_->clear();
    }
    bar_ = qt::control(this, kBar);
    if (bar_ != nullptr) {
        bar_->installEventFilter(this);
    }
    cancel_ = qt::control(this, kCancel);
    if (cancel_ != nullptr) {
        cancel_->installEventFilter(this);
        if (auto* button = qobject_cast<QAbstractButton*>(cancel_)) {
            connect(button, &QAbstractButton::clicked, this, [this] { OnCancel(); });
        }
    }
    created_ = true;
    return true;
}

void CProgressDlg::DestroyWindow() {
    if (!IsWindow()) {
        return;
    }
    // Set before hiding, so that any event the hiding sets off already finds the window closed.
    // The object itself is not deleted.
    destroyed_ = true;
    hide();
}

void CProgressDlg::OnCancel() {
    if (!IsWindow()) {
        return;
    }
    if (owner_ != nullptr) {
        QWidget* window = owner_->window();
        window->raise();
        window->activateWindow();
    }
    // Closed before the procedure runs: a further click or key while the procedure is working
    // stops at the check above, and the procedure is not called twice.
    DestroyWindow();
    if (procedure_ != nullptr) {
        procedure_(argument_);
    }
}

void CProgressDlg::closeEvent(QCloseEvent* event) {
    if (IsWindow()) {
        // The close is refused and handled as a cancel, which hides the window itself. Once it is
        // destroyed, close events take the normal way.
        event->ignore();
        OnCancel();
        return;
    }
    QDialog::closeEvent(event);
}

void CProgressDlg::reject() {
    OnCancel();
}

// Return can accept a dialog by default; here there is nothing to confirm, so it cancels too.
void CProgressDlg::accept() {
    OnCancel();
}

bool CProgressDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == bar_ && event->type() == QEvent::Paint) {
        paintBar();
        // Swallows the event so that the control does not paint itself over the bar.
        return true;
    }
    if (watched == cancel_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape ||
            key == Qt::Key_C) {
            OnCancel();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CProgressDlg::OnProgress(std::uint32_t elapsedSeconds, std::uint32_t percent) {
    // The bar is repainted only when the percentage differs from the one held, while the time text
    // below is renewed on each call.
    if (static_cast<int>(percent) != percent_) {
        percent_ = static_cast<int>(std::min<std::uint32_t>(percent, 100));
        if (bar_ != nullptr) {
            bar_->update();
        }
    }
    const RemainingTime t = remainingTime(elapsedSeconds, percent);
    QString text;
    // Without an estimate the text stays empty and clears what was shown before.
    if (t.textId != 0) {
        const QString format = QString::fromStdU16String(modules_.text(t.textId, kTextChars + 1));
        text = t.count == 2 ? fillNumbers(format, {t.numbers[0], t.numbers[1]})
                            : fillNumbers(format, {t.numbers[0]});
        text.truncate(kFilledChars);
    }
    if (remaining_ != nullptr) {
        remaining_->setText(text);
    }
}

QString CProgressDlg::RemainingText() const {
    return remaining_ != nullptr ? remaining_->text() : QString();
}

// Only to be called while the bar handles a paint event, as eventFilter does, because the painter
// draws directly on that widget. The label is drawn twice: first in the normal colour, then in
// white clipped to the filled part, so it stays readable where the bar's edge crosses it.
void CProgressDlg::paintBar() {
    QPainter painter(bar_);
    const QRect r = bar_->rect();
    const QString label = QStringLiteral("%1%").arg(percent_);
    // The label starts 10 pixels left of the middle, at 90 in a bar 200 wide.
    const int a = r.width() / 2 - 10;
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    painter.drawText(QRect(r.left() + a, r.top(), r.right() - (r.left() + a) + 1, r.height()),
                     flags, label);
    // A bar 200 wide at 50 percent gives 99 pixels; at 0 percent the result is -1 and only the
    // plain label remains.
    const int filledWidth = r.width() * percent_ / 100 - 1;
    if (filledWidth <= 0) {
        return;
    }
    const QRect filled(r.left() + 1, r.top() + 1, filledWidth, r.height() - 2);
    // The colour value's low byte is red: 0x960000 is blue 150.
    painter.fillRect(filled, QColor(qBlue(kBarColour), qGreen(kBarColour), qRed(kBarColour)));
    painter.save();
    painter.setClipRect(filled);
    painter.setPen(Qt::white);
    painter.drawText(QRect(r.left() + 1 + a, filled.top(), filled.right() - (r.left() + 1 + a) + 1,
                           filled.height()),
                     flags, label);
    painter.restore();
}

} // namespace norvi::exporter
