/*
 * Lets the user choose a start and end time and either narration or a sound file as the source,
 * then checks the choice and, for a file, runs the dubbing before the dialog closes. SetTimes
 * supplies the range, which InitDialog copies once into the time fields, so it has to be called
 * before the dialog is first shown. Switching source or editing the path passes through updateOk,
 * which decides whether OK can be pressed. OnOK reads the fields back, and a failed check or
 * dubbing leaves the dialog open with a message.
 */
#include "AudioDubbingDlg.h"

#include "engine/IEditor.h"
#include "qtbridge/DialogTemplate.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <algorithm>

namespace norvi::editor {
namespace {

constexpr std::uint32_t kStartNotBeforeEnd = 15146;
constexpr std::uint32_t kTimesCaption = 15073;
constexpr std::uint32_t kPastEnd = 15214;
constexpr std::uint32_t kMissingFile = 15212;
constexpr std::uint32_t kDubCaption = 15180;
constexpr std::uint32_t kWaveFilter = 15232;
constexpr std::uint32_t kAllFilter = 15233;

} // namespace

CAudioDubbingDlg::CAudioDubbingDlg(const os::ResourceModules& modules, QWidget* parent,
                                   Messages messages, FileChooser chooser)
    : CTemplateDialog(modules, kTemplate, parent), messages_(std::move(messages)),
      chooser_(std::move(chooser)) {
    // An empty chooser is replaced by the built-in file dialog, so OnBrowse can call chooser_
    // without testing it.
    if (!chooser_) {
        chooser_ = &CAudioDubbingDlg::openWaveDialog;
    }
    connectButtons([this] { OnOK(); });
    if (auto* check = qt::control<QCheckBox>(this, kEndCheck)) {
        connect(check, &QCheckBox::clicked, this, [this](bool on) { onEndCheck(on); });
    }
    if (auto* radio = qt::control<QRadioButton>(this, kNarrationRadio)) {
        connect(radio, &QRadioButton::clicked, this, [this] { setMode(kNarration); });
    }
    if (auto* radio = qt::control<QRadioButton>(this, kWaveRadio)) {
        connect(radio, &QRadioButton::clicked, this, [this] { setMode(kWaveFile); });
    }
    if (auto* browse = qt::control<QAbstractButton>(this, kBrowse)) {
        connect(browse, &QAbstractButton::clicked, this, [this] { OnBrowse(); });
    }
    // Every change of the path decides again whether OK can be pressed.
    if (auto* path = qt::control<QLineEdit>(this, kPath)) {
        path->setMaxLength(kMaxPathChars);
        connect(path, &QLineEdit::textChanged, this, [this] { updateOk(); });
    }
}

// The engine is captured as a raw pointer, so it must outlive the dialog's use of it. Passing null
// clears dubber_, after which OnOK returns false without a message.
void CAudioDubbingDlg::SetEngine(IEditor* engine) {
    if (engine == nullptr) {
        dubber_ = {};
        return;
    }
    dubber_ = [engine](std::uint32_t start, std::uint32_t end, const QString& path, QString*) {
        // The named string keeps the buffer behind c_str() alive until DubFromWave returns. The
        // reason parameter is left untouched here, so OnOK then shows only the text chosen from
        // the result code.
        const std::u16string wide = path.toStdU16String();
        return engine->DubFromWave(start, end, wide.c_str());
    };
}

// Both times are clamped to a non-zero total: with total 5000, an end of 7000 becomes 5000. A
// total of 0 means no clamping. An end of 0 is kept and later read as "no explicit end".
void CAudioDubbingDlg::SetTimes(std::uint32_t total, std::uint32_t start, std::uint32_t end) {
    total_ = total;
    start_ = total != 0 ? std::min(start, total) : start;
    end_ = total != 0 ? std::min(end, total) : end;
}

QString CAudioDubbingDlg::Filter() const {
    // What FFmpeg reads as sound; anything else can still be picked through the second.
    return qt::text(modules_, kWaveFilter) +
           QStringLiteral(" (*.wav *.mp3 *.ogg *.oga *.opus *.flac *.m4a *.aac *.mp4 *.wma "
                          "*.au *.aif *.aiff *.mka *.webm *.amr *.ac3);;") +
           qt::text(modules_, kAllFilter) + QStringLiteral(" (*)");
}

QString CAudioDubbingDlg::openWaveDialog(QWidget* parent, const QString& filter) {
    QFileDialog dialog(parent);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(QStringLiteral("wav"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().front();
}

void CAudioDubbingDlg::showEvent(QShowEvent* event) {
    InitDialog();
    QDialog::showEvent(event);
}

// Runs once; later calls return at the flag. onEndCheck and OnOK call it too, because the time
// fields they dereference are created here and not in the constructor.
void CAudioDubbingDlg::InitDialog() {
    if (initialised_) {
        return;
    }
    initialised_ = true;
    centreDialog(this);
    startField_ = new CEditorTimeCtrl(this, true);
    placeTimeField(this, kStartPlaceholder, startField_, start_ / 10);
    endField_ = new CEditorTimeCtrl(this, true);
    const bool explicitEnd = end_ != 0;
    // The fields work in units of ten, and the division rounds down: a total of 1234 gives 123,
    // which OnOK turns back into 1230, still within the total.
    placeTimeField(this, kEndPlaceholder, endField_, explicitEnd ? end_ / 10 : total_ / 10);
    endField_->setEnabled(explicitEnd);
    if (auto* check = qt::control<QCheckBox>(this, kEndCheck)) {
        check->setChecked(explicitEnd);
    }
    for (int id : {kStartPlaceholder, kEndPlaceholder, kHint1, kHint2}) {
        if (QWidget* w = qt::control(this, id)) {
            w->hide();
        }
    }
    if (auto* radio = qt::control<QRadioButton>(this, kNarrationRadio)) {
        radio->setChecked(true);
    }
    // setChecked does not emit clicked, so the mode has to be set explicitly to bring the path
    // controls and OK into line with the radio button.
    setMode(kNarration);
}

void CAudioDubbingDlg::onEndCheck(bool checked) {
    InitDialog();
    endField_->setEnabled(checked);
    // Ticking the box starts the end at the current start value, which OnOK refuses until the end
    // is moved later. Unticking goes back to the full length.
    endField_->SetValue(checked ? startField_->GetValue() : total_ / 10);
    endField_->update();
}

void CAudioDubbingDlg::setMode(int mode) {
    mode_ = mode;
    for (int id : {kBrowse, kPath}) {
        if (QWidget* w = qt::control(this, id)) {
            w->setEnabled(mode == kWaveFile);
        }
    }
    updateOk();
}

void CAudioDubbingDlg::updateOk() {
    auto* path = qt::control<QLineEdit>(this, kPath);
    // Narration needs no path. For a file, only non-empty text is required here; whether it exists
    // is checked in OnOK.
    const bool ok = mode_ == kNarration || (path != nullptr && !path->text().isEmpty());
    if (QWidget* button = qt::control(this, kOk)) {
        button->setEnabled(ok);
    }
}

void CAudioDubbingDlg::OnBrowse() {
    const QString chosen = chooser_(this, Filter());
    if (chosen.isEmpty()) {
        return;
    }
    if (auto* path = qt::control<QLineEdit>(this, kPath)) {
        path->setText(chosen);
    }
    updateOk();
}

void CAudioDubbingDlg::message(std::uint32_t textId, std::uint32_t captionId, const QString& text) {
    // An empty text falls back to the resource string. When a messages_ callback is set it
    // receives the result in place of a message box.
    const QString shown = text.isEmpty() ? qt::text(modules_, textId) : text;
    if (messages_) {
        messages_(textId, captionId, shown);
        return;
    }
    QMessageBox::warning(this, qt::text(modules_, captionId), shown);
}

// Maps a non-zero dubbing result to a text id. Codes without their own case, such as 2104, get the
// general 15181.
std::uint32_t CAudioDubbingDlg::ResultText(std::int32_t result) {
    switch (result) {
    case 1:
    case 2100:
        return 15169;
    case 2101:
        return 15170;
    case 2102:
        return 15178;
    case 2103:
        return 15182;
    case 2105:
        return 15174;
    case 2106:
        return 15175;
    case 2107:
        return 15176;
    case 2108:
        return 15177;
    default:
        return 15181;
    }
}

bool CAudioDubbingDlg::OnOK() {
    InitDialog();
    if (!dubber_) {
        return false;
    }
    const std::uint32_t start = startField_->GetValue() * 10;
    const std::uint32_t end = endField_->GetValue() * 10;
    if (start >= end) {
        message(kStartNotBeforeEnd, kTimesCaption);
        return false;
    }
    if (end > total_) {
        message(kPastEnd, kTimesCaption);
        return false;
    }
    // Stored before the source is checked, so the new times remain even if the file is missing or
    // the dubbing fails.
    start_ = start;
    end_ = end;
    // Narration closes the dialog here without calling dubber_, though the test at the top still
    // requires one to be set.
    if (mode_ == kNarration) {
        accept();
        return true;
    }
    auto* field = qt::control<QLineEdit>(this, kPath);
    const QString path = field != nullptr ? field->text() : QString();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) {
        message(kMissingFile, kDubCaption);
        return false;
    }
    // Any sound file is taken, whatever its name: what cannot be read as sound is refused
    // by the dubbing with its reason. The path is used as typed: file names differ by
    // letter case here.
    std::int32_t result = 0;
    QString reason;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    result = dubber_(start, end, path, &reason);
    // Restored before any message appears, so the wait cursor does not stay over the box.
    QGuiApplication::restoreOverrideCursor();
    if (result != 0) {
        const std::uint32_t text = ResultText(result);
        message(text, kDubCaption,
                reason.isEmpty() ? QString()
                                 : qt::text(modules_, text) + QStringLiteral("\n\n") + reason);
        return false;
    }
    // Set only after a successful dubbing, so a refused file never replaces the earlier path_.
    path_ = path;
    accept();
    return true;
}

} // namespace norvi::editor
