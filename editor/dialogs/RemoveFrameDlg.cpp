/*
 * Asks for the start and end of the stretch to remove and, for a single channel, where the gap
 * goes. SetRange supplies the selection before the first show; the first InitDialog then arranges
 * the template's controls for the chosen mode and creates the two time fields. OK reads the fields
 * back, keeps the original milliseconds where a field still matches them, and accepts only a range
 * that is not empty and ends within the total.
 */
#include "RemoveFrameDlg.h"

#include "qtbridge/DialogTemplate.h"

#include <QAbstractButton>
#include <algorithm>

namespace norvi::editor {

namespace {

constexpr std::uint32_t kStartNotBeforeEnd = 15055;
constexpr std::uint32_t kEndPastTotal = 15086;
// A field shows tenths: a stored time within one tenth above it is unchanged.
constexpr std::uint32_t kFieldStepMs = 100;

// An id the template lacks is skipped, so the layout works with a reduced template.
void place(QDialog* dialog, int id, int x, int y, int w, int h) {
    if (QWidget* widget = qt::control(dialog, id))
        widget->setGeometry(x, y, w, h);
}

} // namespace

CRemoveFrameDlg::CRemoveFrameDlg(const os::ResourceModules& modules, bool singleChannel,
                                 QWidget* parent, MessageSink messages)
    : CTemplateDialog(modules, kTemplate, parent), messages_(std::move(messages)),
      singleChannel_(singleChannel) {
    connectButtons([this] { OnOK(); });
}

void CRemoveFrameDlg::SetRange(std::uint32_t total, std::uint32_t start, std::uint32_t end) {
    total_ = total;
    start_ = start;
    end_ = end;
    info_.SetTotal(total);
    info_.SetStart(start);
    info_.SetEnd(end);
}

void CRemoveFrameDlg::showEvent(QShowEvent* event) {
    InitDialog();
    QDialog::showEvent(event);
}

void CRemoveFrameDlg::InitDialog() {
    if (initialised_)
        return;
    initialised_ = true;
    gapAtCut_ = 0;
    // A selection that runs past the recording is cut to its end before it reaches the field.
    if (end_ > total_)
        end_ = total_;

    QWidget* atCut = qt::control(this, kGapAtCut);
    QWidget* startLabel = qt::control(this, kStartLabel);
    QWidget* startHolder = qt::control(this, kStartPlaceholder);
    // Sizes are taken from the template before anything moves; the fallbacks stand in for controls
    // it does not have.
    const QSize labelSize = startLabel ? startLabel->size() : QSize(60, 20);
    const QSize holder = startHolder ? startHolder->size() : QSize(100, 22);
    const int w = holder.width();
    const int h = holder.height();

    // The template's choice width, or more where a choice's text needs it: the choices sit
    // 12 pixels narrower than that width plus 44.
    int choiceWidth = atCut ? atCut->width() : 200;
    for (int id : {kGapAtCut, kGapAtEnd})
        if (QWidget* choice = qt::control(this, id))
            choiceWidth = std::max(choiceWidth, choice->sizeHint().width() + 12);
    // The width must be set first, as the right-hand positions below are derived from it. The
    // height is still the template's and gets its final value once y is known.
    resize(choiceWidth + 44, height());
    const int right = width();
    place(this, kStartLabel, 20, 10, labelSize.width(), labelSize.height());
    place(this, kStartPlaceholder, right - w - 28, 10, w, h);
    place(this, kEndLabel, 20, h + 20, labelSize.width() + 20, labelSize.height());
    place(this, kEndPlaceholder, right - w - 28, h + 20, w, h);
    // With fields 22 pixels high y is 74. A single channel puts the choices at 94 and 124 and the
    // buttons at 174, for a height of 230; otherwise the buttons sit at 74 and the height is 130.
    int y = 2 * h + 30;
    const int ids[] = {kGapGroup, kGapAtCut, kGapAtEnd};
    if (singleChannel_) {
        place(this, kGapGroup, 10, y, right - 20, 90);
        place(this, kGapAtCut, 20, y + 20, right - 32, 25);
        place(this, kGapAtEnd, 20, y + 50, right - 32, 25);
        for (int id : ids) {
            if (QWidget* widget = qt::control(this, id))
                widget->show();
        }
        if (auto* choice = qobject_cast<QAbstractButton*>(atCut))
            choice->setChecked(true);
        y += 100;
    } else {
        for (int id : ids) {
            if (QWidget* widget = qt::control(this, id))
                widget->hide();
        }
    }
    place(this, kOk, 20, y, 80, 20);
    place(this, kCancel, right - 100, y, 80, 20);
    resize(right, y + 56);

    // Centring comes after the last resize so that it uses the final size.
    centreDialog(this);
    info_.CreateFields(this);
    placeTimeField(this, kStartPlaceholder, info_.StartField(), start_ / 10);
    placeTimeField(this, kEndPlaceholder, info_.EndField(), end_ / 10);
}

bool CRemoveFrameDlg::OnOK() {
    InitDialog();
    const auto* atCut = qt::control<QAbstractButton>(this, kGapAtCut);
    gapAtCut_ = atCut != nullptr && atCut->isChecked() ? 1 : 0;

    const std::uint32_t s = info_.StartField()->GetValue() * 10;
    const std::uint32_t e = info_.EndField()->GetValue() * 10;
    // An unchanged field keeps the selection's millisecond precision.
    std::uint32_t start = start_;
    std::uint32_t end = end_;
    // With a stored start of 12345 and a field that reads 12300, the start lies below 12400 and
    // stays 12345. Changing the field to 12400 puts the stored value below it, and changing it to
    // 5000 puts it more than a step above, so in both cases the field wins.
    if (start < s || start >= s + kFieldStepMs)
        start = s;
    if (end < e || end >= e + kFieldStepMs)
        end = e;
    // Stored even when a check below refuses the range, so the next OK compares the fields with
    // these values and not with the original selection.
    start_ = start;
    end_ = end;

    if (start >= end) {
        showDialogMessage(modules_, this, messages_, kStartNotBeforeEnd,
                          qt::text(modules_, kStartNotBeforeEnd));
        return false;
    }
    // With start below end already established, testing the end alone keeps both within the total.
    // An end equal to the total is accepted.
    if (end > total_) {
        showDialogMessage(modules_, this, messages_, kEndPastTotal,
                          qt::text(modules_, kEndPastTotal));
        info_.EndField()->SetValue(total_ / 10);
        return false;
    }
    accept();
    return true;
}

} // namespace norvi::editor
