/*
 * Takes an insertion time and a recording's path in two steps that both hang on the OK button. OK
 * first checks the time against the total length, then runs the file chooser, and closes the
 * dialog only when both give a usable answer; otherwise the dialog stays open for another try.
 * SetPosition must come before the first show, which copies the position into the time field.
 */
#include "InsertFileDlg.h"

#include "qtbridge/DialogTemplate.h"

#include <QAbstractButton>
#include <QFileDialog>

namespace norvi::editor {

namespace {

constexpr std::uint32_t kPastEnd = 57683;
constexpr std::uint32_t kFilterText = 15073;

} // namespace

CInsertFileDlg::CInsertFileDlg(const os::ResourceModules& modules, QWidget* parent,
                               MessageSink messages, FileChooser chooser)
    : CTemplateDialog(modules, kTemplate, parent), messages_(std::move(messages)),
      chooser_(std::move(chooser)) {
    // Filled in here so that OnOK can call the chooser without testing for an empty function.
    if (!chooser_)
        chooser_ = &CInsertFileDlg::openRecordingDialog;
    connectButtons([this] { OnOK(); });
}

void CInsertFileDlg::SetPosition(std::uint32_t total, std::uint32_t position) {
    total_ = total;
    position_ = position;
}

QString CInsertFileDlg::Filter() const {
    // Qt takes the pattern from the parentheses, so they must stay as they are in the text.
    return qt::text(modules_, kFilterText) + QStringLiteral(" (*.nrf)");
}

QString CInsertFileDlg::openRecordingDialog(QWidget* parent, const QString& filter) {
    QFileDialog dialog(parent);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(QStringLiteral("nrf"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

void CInsertFileDlg::showEvent(QShowEvent* event) {
    InitDialog();
    QDialog::showEvent(event);
}

void CInsertFileDlg::InitDialog() {
    if (initialised_)
        return;
    initialised_ = true;
    centreDialog(this);
    field_ = new CEditorTimeCtrl(this, true);
    // The field counts hundredths of a second while the members hold milliseconds: 12345 ms goes
    // in as 1234.
    placeTimeField(this, kPositionPlaceholder, field_, position_ / 10);
}

bool CInsertFileDlg::OnOK() {
    // Creates the field when OnOK is called on a dialog that was not shown yet.
    InitDialog();
    // Stored before the check, so GetPosition is meaningful only after the dialog was accepted. A
    // position equal to the total passes, which allows inserting at the very end.
    position_ = field_->GetValue() * 10;
    if (total_ < position_) {
        showDialogMessage(modules_, this, messages_, kPastEnd, qt::text(modules_, kPastEnd));
        return false;
    }
    const QString path = chooser_(this, Filter());
    if (path.isEmpty())
        return false;
    if (path.size() > kMaxPathChars) {
        // Refused rather than cut: a shortened path would name another file.
        showDialogMessage(modules_, this, messages_, 0,
                          tr("The path is longer than %1 characters.").arg(kMaxPathChars));
        return false;
    }
    path_ = path;
    accept();
    return true;
}

} // namespace norvi::editor
