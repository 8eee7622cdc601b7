/*
 * Takes a time range and a name from the user, checks them and writes them into the caller's
 * record. SetRange and SetSegment store what InitDialog later builds the fields from, so both must
 * come before the first show. OnOK tests order, total, overlap and name in turn, and the first
 * failure shows a message and keeps the dialog open. Times are held in ms, while the fields count
 * hundredths of a second.
 */
#include "SegmentDlg.h"

#include "SegmentName.h"
#include "qtbridge/DialogTemplate.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

namespace norvi::editor {

namespace {

constexpr std::uint32_t kStartNotBeforeEnd = 15055;
constexpr std::uint32_t kEndPastTotal = 15086;
constexpr std::uint32_t kOverlap = 15050;
constexpr std::uint32_t kEmptyName = 15071;
constexpr std::uint32_t kNameTaken = 15051;
constexpr std::uint32_t kNamePrefix = 15011;
constexpr std::uint32_t kEditTitle = 57685;
constexpr int kReadNameChars = 260;

} // namespace

CSegmentDlg::CSegmentDlg(const os::ResourceModules& modules, int mode, QWidget* parent,
                         MessageSink messages)
    : CTemplateDialog(modules, kTemplate, parent), messages_(std::move(messages)), mode_(mode) {
    connectButtons([this] { OnOK(); }, kDelete, [this] { OnDelete(); });
}

QLineEdit* CSegmentDlg::NameBox() const {
    return qt::control<QLineEdit>(this, kName);
}

void CSegmentDlg::SetRange(std::uint32_t total, std::uint32_t start, std::uint32_t end) {
    total_ = total;
    start_ = start;
    end_ = end;
    info_.SetTotal(total);
    info_.SetStart(start);
    info_.SetEnd(end);
}

void CSegmentDlg::SetSegment(ISegmentInfo* segments, SegmentRecord* record, SegmentRecord* existing,
                             int number, std::uint32_t version) {
    segments_ = segments;
    record_ = record;
    existing_ = existing;
    number_ = number;
    version_ = version;
}

void CSegmentDlg::showEvent(QShowEvent* event) {
    InitDialog();
    QDialog::showEvent(event);
}

void CSegmentDlg::InitDialog() {
    // A dialog can be shown again after hiding; a second pass would create the fields twice and
    // overwrite a typed name.
    if (initialised_)
        return;
    initialised_ = true;
    centreDialog(this);
    info_.CreateFields(this);
    placeTimeField(this, kStartPlaceholder, info_.StartField(), start_ / 10);
    placeTimeField(this, kEndPlaceholder, info_.EndField(), end_ / 10);
    length_ = new CEditorTimeCtrl(this, false);
    // Disabling clears the value, so the length comes after.
    length_->Enable(false);
    // Both ends are cut to tenths of a second before subtracting: 1290 to 2310 ms gives (23 - 12)
    // * 10 = 110 hundredths, not 102.
    placeTimeField(this, kLengthPlaceholder, length_,
                   start_ < end_ ? (end_ / 100 - start_ / 100) * 10 : 0);

    if (QLineEdit* name = NameBox()) {
        name->setMaxLength(kMaxNameChars);
        if (record_ != nullptr && record_->nameLength != 0)
            name->setText(segmentNameText(*record_));
        else
            name->setText(
                QStringLiteral("%1 %2").arg(qt::text(modules_, kNamePrefix)).arg(number_));
    }
    if (auto* number = qt::control<QLabel>(this, kNumber))
        number->setText(QString::number(number_));
    // Without an existing segment there is nothing to delete, so the button is hidden even in
    // kEdit mode.
    if (mode_ == kEdit && existing_ != nullptr) {
        setWindowTitle(qt::text(modules_, kEditTitle));
    } else if (QWidget* remove = qt::control(this, kDelete)) {
        remove->hide();
    }
}

void CSegmentDlg::Message(std::uint32_t id, const QString& text) {
    showDialogMessage(modules_, this, messages_, id, text);
}

// Touching is allowed: a segment ending exactly at start or beginning exactly at end does not
// count. The last search is for a segment inside the range that covers neither end. existing_ is
// skipped so that an edited segment does not clash with itself. OnOK has ruled out a null
// segments_ before calling.
bool CSegmentDlg::Overlaps(std::uint32_t start, std::uint32_t end) const {
    const SegmentRecord* atStart = segments_->FindSegmentAt(start);
    if (atStart != nullptr && atStart != existing_ && atStart->end > start)
        return true;
    const SegmentRecord* atEnd = segments_->FindSegmentAt(end);
    if (atEnd != nullptr && atEnd != existing_ && atEnd->start < end)
        return true;
    const SegmentRecord* within = segments_->FindSegmentWithin(start, end);
    return within != nullptr && within != existing_;
}

bool CSegmentDlg::OnOK() {
    InitDialog();
    if (segments_ == nullptr || record_ == nullptr) {
        accept();
        return true;
    }
    const std::uint32_t start = info_.StartField()->GetValue() * 10;
    const std::uint32_t end = info_.EndField()->GetValue() * 10;
    start_ = start;
    end_ = end;
    if (start >= end) {
        Message(kStartNotBeforeEnd, qt::text(modules_, kStartNotBeforeEnd));
        return false;
    }
    if (end > total_) {
        Message(kEndPastTotal, qt::text(modules_, kEndPastTotal));
        // Offers the largest end that passes this check; the division rounds down, so the value
        // read back is not above total_.
        info_.EndField()->SetValue(total_ / 10);
        return false;
    }
    if (Overlaps(start, end)) {
        Message(kOverlap, qt::text(modules_, kOverlap));
        return false;
    }
    record_->start = start;
    record_->end = end;

    const QString name = NameBox() ? NameBox()->text().left(kReadNameChars) : QString();
    if (name.isEmpty()) {
        Message(kEmptyName, qt::text(modules_, kEmptyName));
        return false;
    }
    // Stored before the search because findSameName compares the record's stored name, after any
    // cut to fit.
    storeSegmentName(*record_, name, version_);
    std::int32_t count = 0;
    SegmentRecord* const* list = segments_->GetSegments(&count);
    const SegmentRecord* same = findSameName(list, count, *record_, existing_);
    if (same != nullptr) {
        Message(kNameTaken, fillFirst(qt::text(modules_, kNameTaken), name));
        return false;
    }
    accept();
    return true;
}

void CSegmentDlg::OnDelete() {
    // Closes without the checks of OnOK and leaves the record untouched; the caller tells the two
    // apart by GetDelete.
    delete_ = 1;
    accept();
}

} // namespace norvi::editor
