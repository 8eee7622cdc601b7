// The main window's file commands: open, save, save as, close, exit, undo and dropped
// files, with the refresh steps that follow an edit.
#include "ButtonST.h"
#include "ContainerWnd.h"
#include "MainDlg.h"
#include "PlayWnd.h"
#include "PlayerTimeCtrl.h"
#include "RecordingCheck.h"
#include "WaitCursor.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "qtbridge/DialogTemplate.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace norvi::editor {

namespace {

constexpr std::uint32_t kTextTitle = 15002;
constexpr std::uint32_t kTextUnsaved = 15014;
constexpr std::uint32_t kTextRecordingFilter = 15073;
constexpr std::uint32_t kTextCannotOpen = 15079;
constexpr std::uint32_t kTextNotRecording = 57682;
constexpr std::uint32_t kTextTooNew = 57703;
constexpr std::uint32_t kTextSaveCaption = 57693;
constexpr std::uint32_t kTextSaveAsCaption = 57695;
constexpr std::uint32_t kTextSaveFailed = 57696;
constexpr std::uint32_t kTextReadOnly = 57697;
constexpr std::uint32_t kTextDamaged = 57710;
constexpr std::size_t kMaxDisplayName = 260;

constexpr std::int32_t kErrorNotRecording = CMainDlg::kOpenErrorNotRecording;
constexpr std::int32_t kErrorCannotOpen = CMainDlg::kOpenErrorCannotOpen;
constexpr std::int32_t kErrorTooNew = CMainDlg::kOpenErrorTooNew;

QString fromUtf16(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// The text with its one "%s" replaced by arg.
QString formatted(QString text, const QString& arg) {
    const qsizetype at = text.indexOf(QStringLiteral("%s"));
    if (at >= 0)
        text.replace(at, 2, arg);
    return text;
}

std::u16string fileNameOf(const std::u16string& path) {
    const std::size_t slash = path.find_last_of(u'/');
    std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    if (name.size() > kMaxDisplayName)
        name.resize(kMaxDisplayName);
    return name;
}

// Each "%s" of text replaced by the next of args.
QString formattedAll(QString text, const QStringList& args) {
    qsizetype from = 0;
    for (const QString& arg : args) {
        const qsizetype at = text.indexOf(QStringLiteral("%s"), from);
        if (at < 0)
            break;
        text.replace(at, 2, arg);
        from = at + arg.size();
    }
    return text;
}

QString minutesAndSeconds(std::uint32_t ms) {
    const std::uint32_t seconds = ms / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Saved files lose the temporary attribute the engine's working copies carry.
void clearTemporaryAttribute(const std::u16string& path) {
    if (os::hasTemporaryAttribute(path))
        os::setTemporaryAttribute(path, false);
}

} // namespace

bool CMainDlg::bindEngine() {
    CEngineBinding::Windows windows;
    windows.view = preview_->View();
    windows.viewContext = reinterpret_cast<std::uintptr_t>(preview_->DrawContext());
    windows.owner = container_->Handle();
    windows.notify = NotifyHandle();
    return engine_.Bind(windows);
}

bool CMainDlg::OpenRecording(const std::u16string& path, bool saveCurrent) {
    if (!bindEngine())
        return false;
    IEditor* editor = engine_.Editor();
    // The engine would save a changed damaged recording over its file: a new name first.
    if (saveCurrent && state_.fileOpen && state_.damaged && editor->IsModified()) {
        if (!saveAsCommand())
            return false;
        saveCurrent = false;
    }
    state_.cutFlag = false;
    stopPreview(0);
    os::sleepMs(20);
    std::int32_t opened = 0;
    {
        CWaitCursor wait;
        opened = editor->OpenRecording(path.c_str(), saveCurrent ? 1 : 0);
    }
    if (opened == 0) {
        showOpenFailure(editor->GetEditError(), path);
        // The open command let the lock go before asking for the file: the recording that
        // stays open is held again.
        if (state_.fileOpen && !lock_.Held())
            lock_.Take(state_.currentPath);
        state_.writable = lock_.Writable();
        updateToolbars();
        return false;
    }
    state_.fileOpen = true;
    state_.currentPath = path;
    const RecordingCheck check = CheckRecording(path);
    state_.damaged = check.damaged;
    lock_.Take(path);
    state_.writable = lock_.Writable();
    state_.displayName = fileNameOf(path);
    time_->Reset();
    timeline_->Attach(this);
    state_.videoOn = true;
    // Audio comes on unless the channel button changed it less than 200 ms ago.
    if (os::tickCount() - state_.lastAudioToggle >= 200)
        state_.audioOn = true;
    setChannelChecks();
    setTitle();
    refreshAfterEdit();
    ++state_.openCount;
    showFirstPicture();
    if (check.damaged) {
        prompts_->Ask(
            this,
            formattedAll(qt::text(resources_, kTextDamaged),
                         {fromUtf16(state_.displayName), QString::number(check.wholeChunks),
                          QString::number(check.namedChunks),
                          minutesAndSeconds(state_.totalLength)}),
            qt::text(resources_, kTextTitle), IPrompts::Buttons::Ok);
    }
    return true;
}

bool CMainDlg::hasOpenFailureMessage(std::int32_t error) {
    return error == kErrorNotRecording || error == kErrorCannotOpen || error == kErrorTooNew;
}

void CMainDlg::showFirstPicture() {
    IPlayer* player = Player();
    if (!player || !state_.videoOn || state_.playing)
        return;
    // From 1 ms: the player draws nothing for a range that starts at 0, and the first
    // picture is the one shown at 1 ms too.
    if (state_.totalLength < 2)
        return;
    preview_->ShowPictureAtStart();
    player->PlayRange(1, 2, 1, 0, 0);
}

void CMainDlg::showOpenFailure(std::int32_t error, const std::u16string& path) {
    switch (error) {
    case kErrorNotRecording:
        showMessage(kTextNotRecording, kTextTitle);
        break;
    case kErrorCannotOpen:
        showMessage(kTextCannotOpen, kTextTitle, fromUtf16(path));
        break;
    case kErrorTooNew:
        showMessage(kTextTooNew, kTextTitle);
        break;
    default:
        break;
    }
}

void CMainDlg::showMessage(std::uint32_t textId, std::uint32_t captionId, const QString& arg) {
    prompts_->Ask(this, formatted(qt::text(resources_, textId), arg),
                  qt::text(resources_, captionId), IPrompts::Buttons::Ok);
}

IPrompts::Answer CMainDlg::askUnsaved(IPrompts::Buttons buttons) {
    return prompts_->Ask(
        this, formatted(qt::text(resources_, kTextUnsaved), fromUtf16(state_.displayName)),
        qt::text(resources_, kTextTitle), buttons);
}

void CMainDlg::setTitle() {
    const QString title = qt::text(resources_, kTextTitle);
    if (!state_.fileOpen) {
        setWindowTitle(title);
        return;
    }
    const QString name = fromUtf16(state_.displayName);
    if (state_.writable)
        setWindowTitle(name + QStringLiteral(" - ") + title);
    else
        setWindowTitle(name + QStringLiteral(" - ") + title + QStringLiteral("(") +
                       qt::text(resources_, kTextReadOnly) + QStringLiteral(")"));
}

void CMainDlg::refreshAfterEdit() {
    IEditor* editor = Editor();
    if (!editor)
        return;
    const std::uint32_t before = state_.totalLength;
    const std::uint32_t total = editor->GetDuration();
    state_.totalLength = total;
    timeline_->Attach(this);
    timeline_->SetTotal(total);
    timeline_->SetPosition(0);
    time_->SetTotal(total);
    showTime(0);
    clearPreviewPicture();
    updateToolbars();
    LayOut(total < before);
    client_->update();
    timeline_->Refresh(true);
}

void CMainDlg::lightRefresh() {
    timeline_->Refresh(false);
    updateToolbars();
}

void CMainDlg::openCommand() {
    stopPreview(0);
    IEditor* editor = Editor();
    if (!editor) {
        bindEngine();
    } else if (state_.fileOpen && editor->IsModified() &&
               askUnsaved(IPrompts::Buttons::YesNo) == IPrompts::Answer::Yes &&
               !saveBeforeLeaving()) {
        // Changes that were to be kept but could not be saved keep the recording open.
        return;
    }
    lock_.Release();
    const std::optional<std::u16string> chosen = prompts_->ChooseFile(
        this, IPrompts::FileKind::Open, qt::text(resources_, kTextRecordingFilter));
    if (chosen) {
        OpenRecording(*chosen, false);
    } else if (state_.fileOpen) {
        lock_.Take(state_.currentPath);
        state_.writable = lock_.Writable();
    }
}

void CMainDlg::saveCommand() {
    stopPreview(0);
    IEditor* editor = Editor();
    // Save is disabled for a read-only recording; its shortcut does nothing then either.
    if (!editor || !state_.fileOpen || !state_.writable || !editor->IsModified())
        return;
    // Written over, a damaged file would lose what the readers could not index.
    if (state_.damaged) {
        saveAsCommand();
        return;
    }
    const bool held = lock_.Held();
    lock_.Release();
    if (editor->SaveRecording(state_.currentPath.c_str(), 1) != 0)
        clearTemporaryAttribute(state_.currentPath);
    else
        showMessage(kTextSaveFailed, kTextSaveCaption);
    if (held)
        lock_.Take(state_.currentPath);
    state_.writable = lock_.Writable();
    updateToolbars();
}

bool CMainDlg::saveAsCommand() {
    stopPreview(0);
    IEditor* editor = Editor();
    if (!editor || !state_.fileOpen)
        return false;
    const std::optional<std::u16string> chosen = prompts_->ChooseFile(
        this, IPrompts::FileKind::SaveAs, qt::text(resources_, kTextRecordingFilter));
    if (!chosen)
        return false;
    const bool held = lock_.Held();
    lock_.Release();
    if (editor->SaveRecording(chosen->c_str(), 1) == 0) {
        showMessage(kTextSaveFailed, kTextSaveAsCaption);
        if (held)
            lock_.Take(state_.currentPath);
        state_.writable = lock_.Writable();
        return false;
    }
    clearTemporaryAttribute(*chosen);
    state_.currentPath = *chosen;
    state_.damaged = false;
    lock_.Take(state_.currentPath);
    state_.writable = lock_.Writable();
    state_.displayName = fileNameOf(state_.currentPath);
    setTitle();
    updateToolbars();
    return true;
}

bool CMainDlg::saveBeforeLeaving() {
    IEditor* editor = Editor();
    // What cannot or must not be written over goes to a new name.
    if (!state_.writable || state_.damaged)
        return saveAsCommand();
    const bool held = lock_.Held();
    lock_.Release();
    if (editor->SaveRecording(state_.currentPath.c_str(), 1) != 0) {
        clearTemporaryAttribute(state_.currentPath);
        return true;
    }
    showMessage(kTextSaveFailed, kTextSaveCaption);
    if (held)
        lock_.Take(state_.currentPath);
    state_.writable = lock_.Writable();
    updateToolbars();
    return false;
}

void CMainDlg::closeCommand() {
    IEditor* editor = Editor();
    if (!editor || !state_.fileOpen)
        return;
    stopPreview(0);
    // The changes are saved first when the user wants them; a recording that could not be
    // saved stays open with them. Without changes nothing is written.
    if (editor->IsModified() && askUnsaved(IPrompts::Buttons::YesNo) == IPrompts::Answer::Yes &&
        !saveBeforeLeaving())
        return;
    time_->Reset();
    timeline_->Attach(this);
    lock_.Release();
    editor->CloseRecording(0);
    state_.fileOpen = false;
    state_.damaged = false;
    state_.playing = false;
    state_.writable = true;
    setTitle();
    refreshAfterEdit();
    // The channel flags keep their values; only the buttons show off.
    if (audio_)
        audio_->setCheck(false);
    if (video_)
        video_->setCheck(false);
}

bool CMainDlg::exitCommand() {
    IEditor* editor = Editor();
    if (editor && state_.fileOpen && editor->IsModified()) {
        // A read-only recording is offered Save As; a failed save keeps the editor running.
        const IPrompts::Answer answer = askUnsaved(IPrompts::Buttons::YesNoCancel);
        if (answer == IPrompts::Answer::Cancel)
            return false;
        if (answer == IPrompts::Answer::Yes && !saveBeforeLeaving())
            return false;
    }
    Shutdown();
    hide();
    QCoreApplication::exit(0);
    return true;
}

void CMainDlg::undoCommand() {
    stopPreview(0);
    IEditor* editor = Editor();
    if (!editor || !state_.fileOpen)
        return;
    if (editor->Undo() & 1u)
        refreshAfterEdit();
    else
        lightRefresh();
}

void CMainDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        QDialog::dragEnterEvent(event);
}

void CMainDlg::dropEvent(QDropEvent* event) {
    const QPoint at = event->position().toPoint();
    if (!client_ || !client_->geometry().contains(at) || !event->mimeData()->hasUrls()) {
        QDialog::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    std::vector<std::u16string> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        // Only files can be opened: what follows something else is skipped as after a
        // failed open.
        if (!url.isLocalFile())
            break;
        paths.push_back(url.toLocalFile().toStdU16String());
    }
    // The rest are skipped once one fails to open.
    for (const std::u16string& path : paths)
        if (!OpenRecording(path, true))
            break;
}

} // namespace norvi::editor
