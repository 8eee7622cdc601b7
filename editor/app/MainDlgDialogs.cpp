// The main window's commands that run a dialog: remove frames, insert file, segments,
// markers and file information.
#include "EditorFileInfo.h"
#include "InsertFileDlg.h"
#include "MainDlg.h"
#include "MarkerDlg.h"
#include "RemoveFrameDlg.h"
#include "SegmentDlg.h"
#include "platform/File.h"
#include "qtbridge/DialogTemplate.h"

namespace norvi::editor {

namespace {

// Runs the dialogs that edit the open recording and applies their results through the engine. The
// editing commands check their preconditions, stop the preview, run a dialog through prompts_ and
// change the recording only when it was accepted. The channel buttons decide whether frames and
// inserted files affect both streams or one. Changes to the recording's content end in
// refreshAfterEdit, while segment and marker changes need only a lighter refresh. Records that
// arrive with a command pass through knownRecord before they are read.
constexpr std::uint32_t kTextTitle = 15002;

// Whether record is one of list's entries.
bool listed(SegmentRecord* const* list, std::int32_t count, const SegmentRecord* record) {
    // Compares addresses and never reads record, so an outdated pointer can be tested too. A null
    // list matches nothing, whatever the count.
    for (std::int32_t i = 0; list && i < count; ++i)
        if (list[i] == record)
            return true;
    return false;
}

} // namespace

std::function<void(std::uint32_t, const QString&)> CMainDlg::dialogMessages() {
    // prompts_ is looked up when a message is shown, so prompts replaced after the dialog was made
    // still take effect. The callback holds this and must not outlive the window.
    return [this](std::uint32_t, const QString& text) {
        prompts_->Ask(this, text, qt::text(resources_, kTextTitle), IPrompts::Buttons::Ok);
    };
}

ISegmentInfo* CMainDlg::SegmentInfo() {
    IEditor* editor = Editor();
    // The engine can be bound while no file is open; the timeline then gets null.
    return editor && state_.fileOpen ? editor->GetSegmentInfo() : nullptr;
}

// The engine's result is passed on unchanged; without an engine nothing is modified and the result
// is 0.
std::int32_t CMainDlg::ModifySegment(SegmentRecord* segment, const SegmentRecord* values,
                                     std::int32_t undoable) {
    IEditor* editor = Editor();
    return editor ? editor->ModifySegment(segment, values, undoable) : 0;
}

std::int32_t CMainDlg::ModifyMarker(SegmentRecord* marker, const SegmentRecord* values,
                                    std::int32_t undoable) {
    IEditor* editor = Editor();
    return editor ? editor->ModifyMarker(marker, values, undoable) : 0;
}

std::uint32_t CMainDlg::insertionPoint() const {
    return timeline_->HasSelection() ? timeline_->SelectionStart() : timeline_->Position();
}

// A result other than null also proves that an engine is bound, which is why the edit and delete
// commands use Editor() afterwards without a check.
SegmentRecord* CMainDlg::knownRecord(void* pointer) const {
    IEditor* editor = Editor();
    ISegmentInfo* info = editor ? editor->GetSegmentInfo() : nullptr;
    if (!info || !pointer)
        return nullptr;
    // The record comes with a command: only one of the engine's own is used.
    auto* record = static_cast<SegmentRecord*>(pointer);
    std::int32_t segments = 0;
    SegmentRecord* const* segmentList = info->GetSegments(&segments);
    std::int32_t markers = 0;
    SegmentRecord* const* markerList = info->GetMarkers(&markers);
    return listed(segmentList, segments, record) || listed(markerList, markers, record) ? record
                                                                                        : nullptr;
}

void CMainDlg::removeFramesCommand() {
    IEditor* editor = Editor();
    // Without a selection the item is disabled; its key does nothing then either.
    if (!editor || !state_.fileOpen || !timeline_->HasSelection())
        return;
    stopPreview(0);
    // The choice of a gap at the cut is used only when a single channel is edited; with both on,
    // the whole range is deleted.
    const bool singleChannel = !(state_.videoOn && state_.audioOn);
    CRemoveFrameDlg dialog(resources_, singleChannel, this, dialogMessages());
    dialog.SetRange(state_.totalLength, timeline_->SelectionStart(), timeline_->SelectionEnd());
    if (prompts_->RunDialog(dialog) != QDialog::Accepted)
        return;
    const std::uint32_t start = dialog.GetStart();
    // With a length of 60000, an end of 59901 or more becomes 60000, so no remainder under 100 ms
    // is left behind; 59900 stays as it is.
    std::uint32_t end = dialog.GetEnd();
    // An end just short of the end of the recording means up to the end.
    if (state_.totalLength < end + 100)
        end = state_.totalLength;
    if (state_.videoOn && state_.audioOn)
        editor->DeleteRange(start, end);
    else if (state_.videoOn)
        editor->RemoveScreen(start, end, dialog.GetGapAtCut());
    else if (state_.audioOn)
        editor->RemoveAudio(start, end, dialog.GetGapAtCut());
    refreshAfterEdit();
}

void CMainDlg::insertFileCommand() {
    IEditor* editor = Editor();
    if (!editor || !state_.fileOpen)
        return;
    stopPreview(0);
    // The insert dialog's file choice goes through the prompts as well; a cancelled choice comes
    // back as an empty string.
    const auto chooser = [this](QWidget*, const QString& filter) {
        const std::optional<std::u16string> chosen =
            prompts_->ChooseFile(this, IPrompts::FileKind::Open, filter);
        return chosen ? QString::fromStdU16String(*chosen) : QString();
    };
    CInsertFileDlg dialog(resources_, this, dialogMessages(), chooser);
    dialog.SetPosition(state_.totalLength, insertionPoint());
    if (prompts_->RunDialog(dialog) != QDialog::Accepted)
        return;
    const std::uint32_t position = dialog.GetPosition();
    const std::u16string path = dialog.GetPath().toStdU16String();
    std::int32_t inserted = 0;
    if (state_.videoOn && state_.audioOn)
        inserted = editor->InsertRecording(position, path.c_str(), 1);
    else if (state_.audioOn)
        inserted = editor->InsertAudioFrom(position, path.c_str(), 1, 1);
    else if (state_.videoOn)
        inserted = editor->InsertScreenFrom(position, path.c_str(), 1, 1);
    if (inserted != 0) {
        refreshAfterEdit();
        return;
    }
    // The engine names the cause of a failed open; where it names none, the file that
    // exists is no recording it could read.
    std::int32_t error = editor->GetEditError();
    if (!hasOpenFailureMessage(error))
        error = os::fileExists(path) ? kOpenErrorNotRecording : kOpenErrorCannotOpen;
    showOpenFailure(error, path);
}

void CMainDlg::newSegmentCommand() {
    if (!Editor() || !state_.fileOpen)
        return;
    stopPreview(0);
    if (timeline_->HasSelection()) {
        segmentDialog(CSegmentDlg::kNew, timeline_->SelectionStart(), timeline_->SelectionEnd());
        return;
    }
    const std::uint32_t total = state_.totalLength;
    // A position at the end would give an empty segment, so the segment then starts at 0. With a
    // length of 60000, position 20000 gives 20000 to 60000, and position 60000 gives 0 to 60000.
    const std::uint32_t p = timeline_->Position() >= total ? 0 : timeline_->Position();
    // The selection shows the proposed stretch while the dialog is open, and it remains after a
    // cancel.
    timeline_->SetSelection(p, total);
    segmentDialog(CSegmentDlg::kNew, p, total);
}

void CMainDlg::editSegmentCommand(void* pointer) {
    SegmentRecord* record = knownRecord(pointer);
    if (!record)
        return;
    stopPreview(0);
    // knownRecord accepts segments and markers alike, so the kind picks the dialog. Only times are
    // passed on; the dialog methods look the record up again.
    if (record->kind == kMarker) {
        markerDialog(record->start);
        return;
    }
    timeline_->SetSelection(record->start, record->end);
    segmentDialog(CSegmentDlg::kEdit, record->start, record->end);
}

void CMainDlg::deleteSegmentCommand(void* pointer) {
    SegmentRecord* record = knownRecord(pointer);
    if (!record)
        return;
    stopPreview(0);
    if (record->kind == kMarker)
        Editor()->RemoveMarker(record, 1);
    else
        Editor()->RemoveSegment(record, 1);
    lightRefresh();
}

void CMainDlg::markerCommand() {
    if (!Editor() || !state_.fileOpen)
        return;
    stopPreview(0);
    markerDialog(insertionPoint());
}

// Needs a bound engine. In edit mode, when no segment is found in the range, the dialog's result
// is added as a new segment.
void CMainDlg::segmentDialog(int mode, std::uint32_t start, std::uint32_t end) {
    IEditor* editor = Editor();
    ISegmentInfo* info = editor->GetSegmentInfo();
    SegmentRecord* existing = nullptr;
    std::int32_t count = 0;
    if (info) {
        info->GetSegments(&count);
        if (mode == CSegmentDlg::kEdit)
            existing = info->FindSegmentWithin(start, end);
    }
    // With three segments, a new one gets number 4, the count once it is added; an edit passes 3.
    const int number = existing ? count : count + 1;
    SegmentRecord record;
    if (existing) {
        // The dialog works on a copy, so a cancel leaves the engine's record untouched.
        record = *existing;
    } else {
        record.start = start;
        record.end = end;
    }
    CSegmentDlg dialog(resources_, mode, this, dialogMessages());
    dialog.SetRange(editor->GetDuration(), record.start, record.end);
    dialog.SetSegment(info, &record, existing, number, editor->GetVersion());
    if (prompts_->RunDialog(dialog) != QDialog::Accepted)
        return;
    if (existing) {
        if (dialog.GetDelete())
            editor->RemoveSegment(existing, 1);
        else
            editor->ModifySegment(existing, &record, 1);
    } else {
        editor->AddSegment(&record, 1);
    }
    // Uses the times as the dialog left them, so the selection follows an edited start or end.
    timeline_->SetSelection(record.start, record.end);
    timeline_->Refresh(false);
    updateToolbars();
}

void CMainDlg::markerDialog(std::uint32_t time) {
    IEditor* editor = Editor();
    ISegmentInfo* info = editor->GetSegmentInfo();
    const std::uint32_t tolerance = timeline_->MarkerTolerance();
    SegmentRecord* existing = nullptr;
    std::int32_t count = 0;
    if (info) {
        info->GetMarkers(&count);
        // A marker near the time is edited instead of a second one being set beside it. With a
        // tolerance of 200, time 5000 searches 4800 to 5200. Time 50 searches 0 to 250, because
        // the unsigned subtraction would wrap below zero.
        existing = info->FindMarkerIn(time > tolerance ? time - tolerance : 0, time + tolerance);
    }
    const int number = existing ? count : count + 1;
    SegmentRecord record;
    if (existing)
        record = *existing;
    else
        record.start = time;
    CMarkerDlg dialog(resources_, this, dialogMessages());
    dialog.SetMarker(info, editor->GetDuration(), time, &record, existing, number,
                     editor->GetVersion());
    if (prompts_->RunDialog(dialog) == QDialog::Accepted) {
        // As with segments, the dialog fills the local copy, and the engine's marker changes only
        // here.
        if (existing) {
            if (dialog.GetDelete())
                editor->RemoveMarker(existing, 1);
            else
                editor->ModifyMarker(existing, &record, 1);
        } else {
            editor->AddMarker(&record, 1);
        }
    }
    // Runs after a cancel too.
    lightRefresh();
}

void CMainDlg::fileInfoCommand() {
    if (!state_.fileOpen)
        return;
    // The dialog only displays values and its result is ignored, so the preview goes on and
    // nothing is refreshed.
    CEditorFileInfo dialog(resources_, this);
    dialog.SetLength(state_.totalLength);
    if (IEditor* editor = Editor())
        dialog.SetVersion(editor->GetVersion());
    dialog.SetDisplayName(QString::fromStdU16String(state_.displayName));
    dialog.SetPath(QString::fromStdU16String(state_.currentPath));
    prompts_->RunDialog(dialog);
}

} // namespace norvi::editor
