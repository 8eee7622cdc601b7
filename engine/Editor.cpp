/*
 * Carries out the editing operations on one open recording by passing them to the stream file, the
 * segment list and the player. An edit clamps its range, holds a ScanPause while the streams
 * change, edits the streams, drops the player's thumbnails and levels that no longer fit, and
 * pushes a flag word on undoFlags_. That word tells Undo which of the two separate logs, streams
 * or segments, one step has to roll back, so the flag stack and the logs must grow together. The
 * player is detached before the file under it is closed.
 */
#include "Editor.h"

#include "platform/ExportGuard.h"
#include "platform/LastError.h"
#include "platform/TempFiles.h"
#include "recording/OldPlayFile.h"

#include <algorithm>
#include <new>

namespace norvi {

namespace {

// No exception leaves an interface operation: what fails reports with the fallback.
template <typename R, typename F> R guarded(R fallback, F&& body) noexcept {
    // The fallback is the operation's failure value: 0 for most callers, -1 for DubFromWave.
    // Unwinding destroys what the body holds, such as a ScanPause, but edits already made before
    // the exception are not rolled back here.
    return os::exportGuard(fallback, std::forward<F>(body));
}

// Durations are 64-bit inside the file and 32-bit at the interface. A plain cast would turn
// 4,294,967,301 ms into 5; this stops at 4,294,967,295 instead.
std::uint32_t clamp32(std::uint64_t ms) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, UINT32_MAX));
}

} // namespace

CEditor::CEditor() {
    // The file saves its segment block from this same list, so segment edits made directly on
    // segments_ reach the next save without being copied over.
    file_.SetSegmentList(&segments_);
}

CEditor::~CEditor() = default;

std::uint32_t CEditor::clamp(std::uint32_t time) {
    return std::min(time, GetDuration());
}

// The group argument for the next stream edit: 1 opens an undo group, 0 joins the one already
// open. If the log still has its size from before the operation, the earlier edit logged nothing
// and the next one must open the group itself.
std::uint32_t CEditor::groupFlag(std::size_t before) const {
    return file_.UndoLogSize() == before ? 1 : 0;
}

// Records one undoable step. editLogBefore is the stream log's size taken before the operation's
// first edit. If DeleteRange logs no stream change, for example, only kSegmentsChanged is pushed;
// if no flag is left, nothing is pushed.
void CEditor::push(std::uint32_t flags, std::size_t editLogBefore) {
    // A flag without a group in its log would make Undo roll back an earlier operation.
    if (file_.UndoLogSize() == editLogBefore) {
        flags &= ~kStreamsChanged;
    }
    if (flags != 0) {
        undoFlags_.push_back(flags);
    }
}

bool CEditor::ensureDubbing() {
    if (!dubbing_) {
        // Created on first use. The nothrow form covers a failed allocation, which leaves the
        // pointer null so that a later call tries again; an exception from the constructor still
        // goes to the caller's guard.
        dubbing_.reset(new (std::nothrow) CDubAudio(this));
    }
    return dubbing_ != nullptr;
}

std::int32_t CEditor::OpenRecording(const char16_t* path, std::int32_t saveCurrent) {
    return guarded(0, [&]() -> std::int32_t {
        // Only a readable recording replaces the open one.
        if (path == nullptr) {
            lastError_ = kCannotOpen;
            return 0;
        }
        {
            // A throwaway reader tests the header while the current recording is still open and
            // untouched. Its block ends before the real open, so the two never hold the file at
            // the same time.
            rec::COldPlayFile check;
            if (!check.Open(path, /*headerOnly=*/1)) {
                const std::int32_t code = os::lastError();
                // Two codes pass through because they tell the caller what is wrong with the file;
                // any other failure is reported as kCannotOpen.
                lastError_ = code == kNotRecording || code == kVersionTooHigh ? code : kCannotOpen;
                return 0;
            }
        }
        player_.Detach();
        if (saveCurrent) {
            SaveRecording(nullptr, 1);
        }
        file_.Close();
        segments_.Clear();
        undoFlags_.clear();
        const std::int32_t opened = file_.Open(path);
        if (!opened) {
            // The header was fine but the body could not be read.
            lastError_ = kNotRecording;
        }
        // Attached even after a failed open, to make up for the Detach above.
        player_.Attach(&file_);
        return opened;
    });
}

// The save without a guard of its own, for callers that already have one. A null path writes back
// to the file the recording came from. With markSaved at 0 the result is a mere copy: the undo
// logs and the change counter stay, so the recording still counts as modified.
std::int32_t CEditor::saveRecording(const char16_t* path, std::int32_t markSaved) {
    ScanPause pause(player_);
    const std::int32_t saved = file_.Save(path, markSaved != 0);
    if (saved && markSaved) {
        file_.ClearUndoLog();
        segments_.ClearUndo();
    }
    return saved;
}

std::int32_t CEditor::SaveRecording(const char16_t* path, std::int32_t markSaved) {
    return guarded(0, [&] { return saveRecording(path, markSaved); });
}

std::int32_t CEditor::CloseRecording(std::int32_t saveFirst) {
    return guarded(0, [&] {
        player_.Detach();
        if (saveFirst) {
            saveRecording(nullptr, 1);
        }
        segments_.Clear();
        file_.Close();
        // Both logs are gone; their flags would only undo nothing.
        undoFlags_.clear();
        return 1;
    });
}

std::int32_t CEditor::GetScreenChunkCount() {
    return static_cast<std::int32_t>(file_.ChunkCount(kScreenStream));
}

std::int32_t CEditor::GetAudioChunkCount() {
    return static_cast<std::int32_t>(file_.ChunkCount(kAudioStream));
}

std::uint32_t CEditor::Undo() {
    return guarded(0u, [&]() -> std::uint32_t {
        if (undoFlags_.empty()) {
            return 0;
        }
        // The flags are taken off before the rollback, so a step that throws halfway is not tried
        // again by the next call. DeleteRange normally leaves both flags and so rolls back both
        // logs; AddSegment leaves one, and the streams are not touched.
        const std::uint32_t flags = undoFlags_.back();
        undoFlags_.pop_back();
        if (flags & kSegmentsChanged) {
            segments_.Undo();
        }
        if (flags & kStreamsChanged) {
            ScanPause pause(player_);
            file_.UndoGroup();
            // The flags keep no position, so it is not known where the undone edit began, and both
            // caches are dropped from 0.
            player_.ClearThumbnails(0);
            player_.DeleteLevels(0);
        }
        return flags;
    });
}

std::int32_t CEditor::IsModified() {
    // The conditional applies to the whole condition. Segment changes count even with no file
    // open, stream changes only while one is.
    return !segments_.IsLogEmpty() || (file_.IsOpen() && file_.ChangeCounter() != 0) ? 1 : 0;
}

std::int32_t CEditor::HasClipboard(std::int32_t audio, std::int32_t screen) {
    return (screen && !file_.ClipboardEmpty(kScreenStream)) ||
                   (audio && !file_.ClipboardEmpty(kAudioStream))
               ? 1
               : 0;
}

std::int32_t CEditor::DeleteRange(std::uint32_t start, std::uint32_t end) {
    return guarded(0, [&]() -> std::int32_t {
        // With a recording of 10,000 ms, 8,000 to 20,000 becomes 8,000 to 10,000, while 12,000 to
        // 20,000 becomes 10,000 to 10,000 and is refused as empty.
        start = clamp(start);
        end = clamp(end);
        if (start >= end) {
            return 0;
        }
        ScanPause pause(player_);
        return removeFromBoth(start, end);
    });
}

// Expects a clamped, non-empty range and a ScanPause held by the caller. The screen deletion opens
// the undo group and the audio deletion joins it, so one Undo restores both streams together with
// the segment times. The result returned is that of the audio deletion.
std::int32_t CEditor::removeFromBoth(std::uint32_t start, std::uint32_t end) {
    const std::size_t before = file_.UndoLogSize();
    file_.DeleteScreen(start, end, 1);
    player_.ClearThumbnails(start);
    const std::int32_t result = file_.DeleteAudio(start, end, groupFlag(before));
    player_.DeleteLevels(0);
    segments_.RemoveTime(start, end - start, 1);
    push(kStreamsChanged | kSegmentsChanged, before);
    return result;
}

// Cuts one stream and puts a gap of the same length back, so that it stays aligned with the other
// stream or at least keeps its duration. Deletion and gap share one undo group. Segments are left
// alone because the recording's time line does not get shorter.
std::int32_t CEditor::removeKeepingLength(std::int32_t kind, std::uint32_t start, std::uint32_t end,
                                          bool gapAtCut) {
    const bool screen = kind == kScreenStream;
    const std::size_t before = file_.UndoLogSize();
    const std::int32_t result =
        screen ? file_.DeleteScreen(start, end, 1) : file_.DeleteAudio(start, end, 1);
    // A still period goes just before the cut (at 0 for a cut at 0), silence at the cut.
    const std::uint64_t atCut = screen ? (start > 0 ? start - 1 : 0) : start;
    // Must be read after the deletion. Cutting 2,000 to 5,000 from a 10,000 ms screen stream
    // leaves 7,000 ms: the 3,000 ms gap goes in at 1,999 for a gap at the cut, or at 7,000 for one
    // at the end.
    const std::uint64_t at = gapAtCut ? atCut : file_.StreamDuration(kind);
    file_.InsertGap(kind, at, end - start, groupFlag(before));
    if (screen) {
        player_.ClearThumbnails(start);
    } else {
        player_.DeleteLevels(0);
    }
    push(kStreamsChanged, before);
    return result;
}

std::int32_t CEditor::RemoveScreen(std::uint32_t start, std::uint32_t end,
                                   std::int32_t pauseAtCut) {
    return guarded(0, [&]() -> std::int32_t {
        start = clamp(start);
        end = clamp(end);
        if (start >= end) {
            return 0;
        }
        ScanPause pause(player_);
        return removeKeepingLength(kScreenStream, start, end, pauseAtCut != 0);
    });
}

std::int32_t CEditor::RemoveAudio(std::uint32_t start, std::uint32_t end,
                                  std::int32_t silenceAtCut) {
    return guarded(0, [&]() -> std::int32_t {
        start = clamp(start);
        end = clamp(end);
        if (start >= end) {
            return 0;
        }
        ScanPause pause(player_);
        return removeKeepingLength(kAudioStream, start, end, silenceAtCut != 0);
    });
}

std::int32_t CEditor::InsertRecording(std::uint32_t position, const char16_t* path,
                                      std::int32_t undoable) {
    return guarded(0, [&]() -> std::int32_t {
        if (!file_.IsOpen()) {
            return 0; // nothing to insert into
        }
        ScanPause pause(player_);
        // A position past the end appends to the recording.
        const std::uint32_t at = std::min(position, GetDuration());
        const std::size_t before = file_.UndoLogSize();
        const std::int32_t result = file_.InsertRecordingFile(at, path, undoable != 0);
        if (result) {
            player_.TrimThumbnails(at);
            player_.InsertLevels(at);
            if (undoable) {
                push(kStreamsChanged | kSegmentsChanged, before);
            }
        }
        return result;
    });
}

// Shared by the screen and audio variants. pad concerns the other stream: it is padAudio for a
// screen insertion and padScreen for an audio one.
std::int32_t CEditor::insertFrom(std::int32_t kind, std::uint32_t position, const char16_t* path,
                                 std::int32_t pad, std::int32_t undoable) {
    return guarded(0, [&]() -> std::int32_t {
        if (!file_.IsOpen()) {
            return 0;
        }
        ScanPause pause(player_);
        const std::uint32_t at = std::min(position, GetDuration());
        const std::size_t before = file_.UndoLogSize();
        const std::int32_t result = file_.InsertStreamFile(kind, at, path, pad != 0, undoable != 0);
        if (result) {
            player_.TrimThumbnails(at);
            player_.InsertLevels(at);
            if (undoable) {
                push(kStreamsChanged | kSegmentsChanged, before);
            }
        }
        return result;
    });
}

std::int32_t CEditor::InsertScreenFrom(std::uint32_t position, const char16_t* path,
                                       std::int32_t padAudio, std::int32_t undoable) {
    return insertFrom(kScreenStream, position, path, padAudio, undoable);
}

std::int32_t CEditor::InsertAudioFrom(std::uint32_t position, const char16_t* path,
                                      std::int32_t padScreen, std::int32_t undoable) {
    return insertFrom(kAudioStream, position, path, padScreen, undoable);
}

std::uint32_t CEditor::GetScreenDuration() {
    return clamp32(file_.StreamDuration(kScreenStream));
}

std::uint32_t CEditor::GetAudioDuration() {
    return clamp32(file_.StreamDuration(kAudioStream));
}

std::uint32_t CEditor::GetDuration() {
    return clamp32(file_.TotalDuration());
}

std::int32_t CEditor::CopyToFile(std::uint32_t start, std::uint32_t end, std::int32_t audio,
                                 std::int32_t screen, const char16_t* path) {
    return guarded(0, [&] {
        ScanPause pause(player_);
        // Both are emptied even if only one stream is copied; otherwise the other's content from
        // an earlier copy would be written to the file as well.
        file_.ClearClipboard(kScreenStream);
        file_.ClearClipboard(kAudioStream);
        if (audio) {
            file_.CopyAudio(start, end);
        }
        if (screen) {
            file_.CopyScreen(start, end);
        }
        // The caller hands the file to other editors: a failed write is a failure.
        return file_.WriteClipboard(path);
    });
}

std::int32_t CEditor::CutToFile(std::uint32_t start, std::uint32_t end, std::int32_t audio,
                                std::int32_t screen, const char16_t* path) {
    return guarded(0, [&]() -> std::int32_t {
        start = clamp(start);
        end = clamp(end);
        if (start >= end || (!audio && !screen)) {
            return 0;
        }
        ScanPause pause(player_);
        file_.ClearClipboard(kScreenStream);
        file_.ClearClipboard(kAudioStream);
        if (audio) {
            file_.CopyAudio(start, end);
        }
        if (screen) {
            file_.CopyScreen(start, end);
        }
        // The file first: a cut whose clipboard file cannot be written removes nothing.
        if (!file_.WriteClipboard(path)) {
            return 0;
        }
        if (audio && screen) {
            return removeFromBoth(start, end);
        }
        // One stream only: the other keeps the length, so the gap goes to the end.
        return removeKeepingLength(audio ? kAudioStream : kScreenStream, start, end, false);
    });
}

std::int32_t CEditor::Paste(std::uint32_t position, std::int32_t audio, std::int32_t screen,
                            std::int32_t keepLength, const PasteSource* source) {
    return guarded(0, [&]() -> std::int32_t {
        if ((!audio && !screen) || !file_.IsOpen()) {
            return 0;
        }
        if (source == nullptr && file_.ClipboardEmpty(kScreenStream) &&
            file_.ClipboardEmpty(kAudioStream)) {
            return 0; // nothing to paste
        }
        ScanPause pause(player_);
        const std::size_t before = file_.UndoLogSize();
        const PasteOutcome out =
            source != nullptr
                ? file_.PasteFile(position, audio != 0, screen != 0, *source)
                : file_.PasteClipboard(position, audio != 0, screen != 0, keepLength != 0);
        // The caches are adjusted from the position the paste reports, not from the one asked for,
        // which is passed on here unclamped.
        if (out.screenInserted) {
            player_.TrimThumbnails(out.position);
        }
        if (out.audioInserted) {
            player_.InsertLevels(out.position);
        }
        if (out.result) {
            if (source != nullptr && out.undoFlag == 0) {
                // The paste reported success, so it still takes up one undo step. Undo removes
                // this entry, rolls back neither log and returns 0, rather than undoing the
                // operation before it. push would have dropped a zero.
                undoFlags_.push_back(0); // a file with none of the chosen streams
            } else {
                push(out.undoFlag, before);
            }
        }
        return out.result;
    });
}

// Called with the result of a segment edit that has already run; it only decides whether that edit
// becomes an undo step. A failed edit, one that changed nothing or one not meant to be undone
// leaves no flag, since a stray one would make Undo roll back an earlier segment change.
std::int32_t CEditor::segmentStep(std::int32_t result, bool changed, std::int32_t undoable) {
    if (result && changed && undoable) {
        undoFlags_.push_back(kSegmentsChanged);
    }
    return result;
}

std::int32_t CEditor::AddSegment(const SegmentRecord* segment, std::int32_t undoable) {
    return guarded(0, [&] {
        return segmentStep(segments_.AddSegment(segment, undoable ? 1 : 0) ? 1 : 0, true, undoable);
    });
}

std::int32_t CEditor::AddMarker(const SegmentRecord* marker, std::int32_t undoable) {
    return guarded(0, [&] {
        return segmentStep(segments_.AddMarker(marker, undoable ? 1 : 0) ? 1 : 0, true, undoable);
    });
}

// A null record is accepted but removes nothing: no step to undo.
std::int32_t CEditor::RemoveSegment(SegmentRecord* segment, std::int32_t undoable) {
    return guarded(0, [&] {
        return segmentStep(segments_.RemoveSegment(segment, undoable ? 1 : 0), segment != nullptr,
                           undoable);
    });
}

std::int32_t CEditor::RemoveMarker(SegmentRecord* marker, std::int32_t undoable) {
    return guarded(0, [&] {
        return segmentStep(segments_.RemoveMarker(marker, undoable ? 1 : 0), marker != nullptr,
                           undoable);
    });
}

std::int32_t CEditor::ModifySegment(SegmentRecord* segment, const SegmentRecord* values,
                                    std::int32_t undoable) {
    return guarded(0, [&] {
        return segmentStep(segments_.ModifySegment(segment, values, undoable ? 1 : 0), true,
                           undoable);
    });
}

std::int32_t CEditor::ModifyMarker(SegmentRecord* marker, const SegmentRecord* values,
                                   std::int32_t undoable) {
    return guarded(0, [&] {
        return segmentStep(segments_.ModifyMarker(marker, values, undoable ? 1 : 0), true,
                           undoable);
    });
}

std::int32_t CEditor::DubFromWave(std::uint32_t start, std::uint32_t end,
                                  const char16_t* wavePath) {
    return guarded(-1, [&]() -> std::int32_t {
        if (!ensureDubbing()) {
            // Tells a dubbing object that could not be allocated apart from the -1 given for an
            // empty range or an exception.
            return 0xFFFFFF;
        }
        // Speech past the end would lengthen the recording: the range ends with it.
        const std::uint32_t stop = std::min(end, GetDuration());
        // Also catches a start past the end, which is not clamped: in 10,000 ms, 9,000 to 12,000
        // is dubbed up to 10,000, but a start of 10,000 returns -1.
        if (start >= stop) {
            return -1;
        }
        ScanPause pause(player_);
        return dubbing_->DubFromWave(start, stop, wavePath);
    });
}

// First half of a narration: FinishNarration must follow, since it puts the recorded speech into
// the stream and turns the idle scan back on. narrationFile_ carries the file name from one call
// to the other.
std::int32_t CEditor::StartNarration(std::uintptr_t owner, std::uint32_t start, std::uint32_t end) {
    return guarded(0, [&]() -> std::int32_t {
        const std::u16string file = os::makeUniqueFile(u"~U", os::tempFolder());
        if (file.empty()) {
            return 0; // nowhere to record
        }
        narrationFile_ = file;
        // FinishNarration leaves the file alone; it goes with the recording's other
        // temporary files.
        file_.AddTemporaryName(narrationFile_);
        player_.SetIdleScan(false);
        // The name is taken from the member, not from the local string, so the pointer remains
        // valid after this call, until narrationFile_ is next changed.
        player_.DubStart(owner, narrationFile_.c_str());
        player_.PlayRange(clamp(start), clamp(end), 1, 0, 1);
        return 1;
    });
}

std::int32_t CEditor::PauseNarration() {
    player_.DubPause();
    return 1;
}

std::int32_t CEditor::ResumeNarration() {
    player_.DubResume();
    return 1;
}

// Ends the recording but keeps narrationFile_, so FinishNarration can still use what was recorded.
// Like pausing and resuming, it returns 1 without asking the player how it went.
std::int32_t CEditor::StopNarration() {
    player_.DubStop();
    return 1;
}

std::int32_t CEditor::FinishNarration(std::uint32_t start, std::uint32_t end) {
    return guarded(0, [&]() -> std::int32_t {
        // Stopped first, so that the file is no longer being recorded to when its speech is read
        // below.
        player_.DubStop();
        std::int32_t replaced = 0;
        if (ensureDubbing() && !narrationFile_.empty()) {
            replaced = dubbing_->ReplaceAudio(start, end, narrationFile_.c_str()) ? 1 : 0;
        }
        // A second call without a new StartNarration finds no name and returns 0 instead of
        // inserting the same speech again.
        narrationFile_.clear();
        // On again in every case: StartNarration left it off.
        player_.SetIdleScan(true);
        return replaced;
    });
}

std::uint32_t CEditor::GetVersion() {
    return file_.GetVersion();
}

std::int32_t CEditor::ReplaceAudioRange(std::uint32_t start, std::uint32_t end,
                                        const char16_t* path) {
    return guarded(0, [&]() -> std::int32_t {
        ScanPause pause(player_);
        const std::uint32_t duration = GetDuration();
        const std::uint32_t from = std::min(start, duration);
        const std::uint32_t to = std::min(end, duration);
        // An empty range deletes nothing, and an insertion alone would have no group of
        // its own to undo.
        if (from >= to) {
            return 0;
        }
        const std::size_t before = file_.UndoLogSize();
        // Opens the undo group that the insertion below relies on. If the log has not grown, there
        // is no group, and rolling back after a failed insertion would hit an earlier operation.
        const std::int32_t result = file_.DeleteAudio(from, to, 1);
        if (!result || file_.UndoLogSize() == before) {
            return 0;
        }
        // The new speech goes in where the deleted stretch began. Its length is not compared with
        // that stretch here.
        if (!file_.InsertStreamWorkingFile(kAudioStream, from, path, false, false)) {
            // Without the new speech the stretch would just be gone.
            file_.UndoGroup();
            return 0;
        }
        player_.DeleteLevels(from);
        // Pushed only after both halves have succeeded, so the rollback above has no flag to take
        // back.
        push(kStreamsChanged, before);
        return result;
    });
}

void CEditor::AddTemporaryName(const std::u16string& path) {
    // There is no result to fall back on, so the exception is stopped here rather than by guarded,
    // which needs a value to return.
    try {
        file_.AddTemporaryName(path);
    } catch (...) {
        // The file stays behind in the temporary folder.
    }
}

} // namespace norvi
