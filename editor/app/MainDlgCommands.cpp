// The main window's commands: playback, navigation and the channel buttons.
#include "MainDlg.h"
#include "PlayWnd.h"
#include "platform/Clock.h"

#include <QAbstractButton>

namespace norvi::editor {

void CMainDlg::Command(int id, void* segment) {
    IPlayer* player = Player();
    switch (id) {
    case cmd::kExit:
    case cmd::kExitMenu:
        exitCommand();
        break;
    case cmd::kOpen:
        openCommand();
        break;
    case cmd::kSave:
        saveCommand();
        break;
    case cmd::kSaveAs:
        saveAsCommand();
        break;
    case cmd::kClose:
        closeCommand();
        break;
    case cmd::kUndo:
        undoCommand();
        break;
    case cmd::kExport:
        exportCommand();
        break;
    case cmd::kCut:
        cutOrCopy(true);
        break;
    case cmd::kCopy:
        cutOrCopy(false);
        break;
    case cmd::kPaste:
        paste();
        break;
    case cmd::kRemoveFrames:
        removeFramesCommand();
        break;
    case cmd::kInsertFile:
        insertFileCommand();
        break;
    case cmd::kNewSegment:
        newSegmentCommand();
        break;
    case cmd::kEditSegment:
        editSegmentCommand(segment);
        break;
    case cmd::kDeleteSegment:
        deleteSegmentCommand(segment);
        break;
    case cmd::kMarker:
        markerCommand();
        break;
    case cmd::kFileInfo:
        fileInfoCommand();
        break;
    case cmd::kDubbing:
        dubbingCommand();
        break;
    case cmd::kAudio:
        toggleAudio();
        break;
    case cmd::kVideo:
        toggleVideo();
        break;
    case cmd::kSelectAll:
        timeline_->HandleCommand(cmd::kSelectAll);
        break;
    case cmd::kShowPosition:
        if (player && state_.totalLength >= 100)
            showPosition();
        break;
    case cmd::kPlay:
        if (player && !state_.playing)
            play();
        break;
    case cmd::kPause:
        if (player && state_.playing)
            pauseOrResume(false);
        break;
    case cmd::kGoStart:
        goToStart();
        break;
    case cmd::kGoEnd:
        goToEnd();
        break;
    case cmd::kPrevSegment:
    case cmd::kPrevSegmentButton:
        // A paused run counts as playing, so stepping works during a pause as well.
        if (state_.playing && Editor() && player)
            segmentStep(false);
        break;
    case cmd::kNextSegment:
    case cmd::kNextSegmentButton:
        if (state_.playing && Editor() && player)
            segmentStep(true);
        break;
    case cmd::kScrollToPosition:
        timeline_->ScrollTo(timeline_->Position());
        break;
    case cmd::kRefreshButtons:
        updateToolbars();
        break;
    case cmd::kBack:
        if (state_.playing && player)
            backOrForward(false);
        break;
    case cmd::kForward:
        if (state_.playing && player)
            backOrForward(true);
        break;
    case cmd::kStop:
        stopPreview(1);
        updateToolbars();
        break;
    case cmd::kMute:
        toggleMute();
        break;
    case cmd::kHelp:
        showHelp();
        break;
    case cmd::kAbout:
        showAbout();
        break;
    default:
        break;
    }
}

// The player is told whether a run was active, so the flags are cleared only after the call. They
// are cleared without a player too. The toolbars are left to the caller.
void CMainDlg::stopPreview(int flag) {
    if (IPlayer* player = Player())
        player->StopPlayback(state_.playing ? 1 : 0, flag);
    state_.paused = false;
    state_.playing = false;
}

void CMainDlg::play() {
    IPlayer* player = Player();
    state_.playing = true;
    state_.paused = false;
    // Snapping can move the position, so it comes before the position is read.
    timeline_->SnapToSelection();
    const std::uint32_t p = timeline_->Position();
    showTime(p);
    const std::uint32_t e = timeline_->SelectionEnd();
    // With both channels off there would be nothing to play, so both are switched on and the
    // channel buttons follow.
    if (!state_.videoOn && !state_.audioOn) {
        state_.videoOn = state_.audioOn = true;
        setChannelChecks();
    }
    if (p < state_.totalLength) {
        timeline_->ScrollTo(p);
        player->StopPlayback(0, 0);
        // A range that would be empty is passed with end 0, as jumpTo does. With p at 2000 and a
        // selection end of 7000 the end is 7000; with both at 7000 it is 0.
        player->PlayRange(p, p == e ? 0 : e, state_.videoOn, state_.audioOn, 1);
        preview_->SetPreviewPos(p);
        updateToolbars();
    } else {
        // Cleared first, so that the stop inside goToStart reports no active run to the player.
        state_.playing = false;
        goToStart();
    }
}

// An automatic call comes from a channel button: it pauses when the last channel goes off and
// resumes when one comes on, and otherwise changes nothing. A call by the user toggles in both
// directions, and resuming with no channel on switches both on.
void CMainDlg::pauseOrResume(bool automatic) {
    IPlayer* player = Player();
    if (!state_.playing || !player)
        return;
    const bool anyChannel = state_.videoOn || state_.audioOn;
    if (state_.paused) {
        if (automatic && !anyChannel)
            return;
        if (!automatic && !anyChannel) {
            state_.videoOn = state_.audioOn = true;
            setChannelChecks();
        }
        // The channels may have changed during the pause, so the player gets them before it
        // resumes.
        player->SwitchStreams(state_.videoOn, state_.audioOn);
        player->ResumePlayback();
    } else {
        if (automatic && anyChannel)
            return;
        player->PausePlayback();
    }
    state_.paused = !state_.paused;
    updateToolbars();
}

void CMainDlg::goToStart() {
    // Read before stopPreview, which clears both flags.
    const bool pausedRun = state_.playing && state_.paused;
    stopPreview(1);
    showTime(0);
    timeline_->ClearSelection();
    timeline_->SetPosition(0);
    if (pausedRun)
        updateToolbars();
    clearPreviewPicture();
}

void CMainDlg::goToEnd() {
    const bool pausedRun = state_.playing && state_.paused;
    stopPreview(0);
    const std::uint32_t l = timeline_->Total();
    showTime(l);
    timeline_->ClearSelection();
    timeline_->SetPosition(l);
    if (IPlayer* player = Player()) {
        // A range of one millisecond with video on and audio off, whatever the channel buttons
        // say, puts up the picture at the end. It is not a run: state_.playing stays false.
        player->PlayRange(l, l + 1, 1, 0, 0);
        preview_->SetPreviewPos(l);
    }
    if (pausedRun)
        updateToolbars();
}

void CMainDlg::showPosition() {
    stopPreview(0);
    timeline_->SnapToSelection();
    const std::uint32_t p = timeline_->Position();
    showTime(p);
    if (p == 0)
        clearPreviewPicture();
    Player()->PlayRange(p, p + 1, 1, 0, 0);
    preview_->SetPreviewPos(p);
    updateSegmentButtons();
    updateToolbars();
}

void CMainDlg::backOrForward(bool forward) {
    const std::uint32_t position = timeline_->Position();
    std::uint32_t p = 0;
    if (forward) {
        // Steps are ten seconds. From 65000 in a recording of 70000, forward gives 75000, which is
        // past the end, so the run stops and returns to the start. Back from 4000 stops at 0
        // instead of wrapping below it.
        p = position + 10000;
        if (p > timeline_->Total()) {
            goToStart();
            return;
        }
    } else {
        p = position > 10000 ? position - 10000 : 0;
    }
    stopPreview(0);
    // stopPreview has cleared both flags. Only playing is set again, so a step out of a paused run
    // goes on playing.
    state_.playing = true;
    jumpTo(p);
    updateToolbars();
}

void CMainDlg::jumpTo(std::uint32_t time) {
    showTime(time);
    timeline_->SetPosition(time);
    Player()->PlayRange(time, 0, state_.videoOn, state_.audioOn, 1);
    preview_->SetPreviewPos(time);
}

void CMainDlg::segmentStep(bool next) {
    ISegmentInfo* info = Editor()->GetSegmentInfo();
    if (!info)
        return;
    // Stays -1 when the engine finds no edge; the returned edge is then not used and the run goes
    // on untouched.
    std::int32_t index = -1;
    const std::uint32_t from = timeline_->Position() + 1;
    const std::int32_t edge =
        next ? info->NextSegmentEdge(from, 0, &index) : info->PrevSegmentEdge(from, 0, &index);
    if (index < 0)
        return;
    jumpTo(static_cast<std::uint32_t>(edge));
    if (state_.paused) {
        // The run stays paused at the segment start.
        state_.paused = false;
        // jumpTo has started the player again, so with the flag cleared this call takes the
        // pausing branch, sets the flag again and updates the toolbars.
        pauseOrResume(false);
    } else {
        updateToolbars();
    }
}

void CMainDlg::toggleAudio() {
    if (!state_.fileOpen)
        return;
    const std::uint32_t now = os::tickCount();
    // Ignores a second toggle within 200 ms. The unsigned difference stays right when the tick
    // count wraps: from 0xFFFFFFF0 to 0x10 it is 32.
    if (now - state_.lastAudioToggle < 200)
        return;
    state_.lastAudioToggle = now;
    state_.audioOn = !state_.audioOn;
    setChannelChecks();
    timeline_->Refresh(false);
    updateToolbars();
    if (!state_.playing)
        return;
    // With video on, a channel remains either way and only the streams change. With video off,
    // audio alone decides whether the run pauses or resumes.
    if (state_.videoOn)
        Player()->SwitchStreams(state_.videoOn, state_.audioOn);
    else
        pauseOrResume(true);
}

void CMainDlg::toggleVideo() {
    if (!state_.fileOpen)
        return;
    state_.videoOn = !state_.videoOn;
    setChannelChecks();
    timeline_->Refresh(false);
    updateToolbars();
    if (!state_.playing)
        return;
    // The mirror of toggleAudio: switching off video as the only channel pauses the run, and
    // switching it on again resumes it.
    if (state_.audioOn)
        Player()->SwitchStreams(state_.videoOn, state_.audioOn);
    else
        pauseOrResume(true);
}

} // namespace norvi::editor
