/*
 * Edits one marker through a segment record that belongs to the caller. SetMarker only keeps the
 * pointers, so the record, the existing marker and the segment interface must outlive the dialog,
 * and it must be called before the first show, which fills the controls from them. OK checks the
 * time, then the name, then whether the name is taken, and writes to the record along the way;
 * Delete skips all of this and just leaves a flag for the caller.
 */
#include "MarkerDlg.h"

#include "SegmentName.h"
#include "qtbridge/DialogTemplate.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

namespace norvi::editor {

namespace {

constexpr std::uint32_t kPastEnd = 15087;
constexpr std::uint32_t kEmptyName = 15070;
constexpr std::uint32_t kNameTaken = 15052;
constexpr std::uint32_t kNamePrefix = 15011;
constexpr std::uint32_t kEditTitle = 57686;
constexpr int kReadNameChars = 260;

} // namespace

CMarkerDlg::CMarkerDlg(const os::ResourceModules& modules, QWidget* parent, MessageSink messages)
    : CTemplateDialog(modules, kTemplate, parent), messages_(std::move(messages)) {
    connectButtons([this] { OnOK(); }, kDelete, [this] { OnDelete(); });
}

QLineEdit* CMarkerDlg::NameBox() const {
    return qt::control<QLineEdit>(this, kName);
}

void CMarkerDlg::SetMarker(ISegmentInfo* segments, std::uint32_t total, std::uint32_t time,
                           SegmentRecord* record, SegmentRecord* existing, int number,
                           std::uint32_t version) {
    segments_ = segments;
    total_ = total;
    time_ = time;
    record_ = record;
    existing_ = existing;
    number_ = number;
    version_ = version;
}

void CMarkerDlg::showEvent(QShowEvent* event) {
    InitDialog();
    QDialog::showEvent(event);
}

void CMarkerDlg::InitDialog() {
    if (initialised_)
        return;
    initialised_ = true;
    centreDialog(this);
    field_ = new CEditorTimeCtrl(this, true);
    placeTimeField(this, kTimePlaceholder, field_, time_ / 10);

    if (QLineEdit* name = NameBox()) {
        name->setMaxLength(kMaxNameChars);
        // A record that already has a name shows it; otherwise the proposal is the prefix text, a
        // space and the number.
        if (record_ != nullptr && record_->nameLength != 0)
            name->setText(segmentNameText(*record_));
        else
            name->setText(
                QStringLiteral("%1 %2").arg(qt::text(modules_, kNamePrefix)).arg(number_));
    }
    if (auto* number = qt::control<QLabel>(this, kNumber))
        number->setText(QString::number(number_));
    // The existing marker, not the record's content, decides between editing and creating: a new
    // marker has nothing to delete, so the button is hidden.
    if (existing_ != nullptr) {
        setWindowTitle(qt::text(modules_, kEditTitle));
    } else if (QWidget* remove = qt::control(this, kDelete)) {
        remove->hide();
    }
}

void CMarkerDlg::Message(std::uint32_t id, const QString& text) {
    showDialogMessage(modules_, this, messages_, id, text);
}

bool CMarkerDlg::OnOK() {
    InitDialog();
    if (segments_ == nullptr || record_ == nullptr) {
        accept();
        return true;
    }
    const std::uint32_t time = field_->GetValue() * 10;
    // This check runs before anything is written, so a time past the end leaves time_ and the
    // record as they were. The field is set back to the total.
    if (total_ < time) {
        Message(kPastEnd, qt::text(modules_, kPastEnd));
        field_->SetValue(total_ / 10);
        return false;
    }
    time_ = time;
    // Written before the name is checked: a refused name leaves the new time in the record, so the
    // caller should use it only after Accepted.
    record_->start = time;
    record_->end = 0;

    const QString name = NameBox() ? NameBox()->text().left(kReadNameChars) : QString();
    if (name.isEmpty()) {
        Message(kEmptyName, qt::text(modules_, kEmptyName));
        return false;
    }
    // The name has to be in the record before the search, because findSameName takes the record
    // and not the typed text.
    storeSegmentName(*record_, name, version_);
    std::int32_t count = 0;
    SegmentRecord* const* list = segments_->GetMarkers(&count);
    const SegmentRecord* same = findSameName(list, count, *record_, existing_);
    if (same != nullptr) {
        Message(kNameTaken, fillFirst(qt::text(modules_, kNameTaken), segmentNameText(*record_)));
        return false;
    }
    accept();
    return true;
}

// Closes with Accepted like OK, so the caller has to look at GetDelete first; the record is not
// updated from the fields.
void CMarkerDlg::OnDelete() {
    delete_ = 1;
    accept();
}

} // namespace norvi::editor
