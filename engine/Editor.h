// The editing engine behind IEditor: the working copy, the preview bridge, the segment
// list and one undo flag word per undoable operation.
#pragma once

#include "DubAudio.h"
#include "EditFile.h"
#include "Player.h"
#include "SegmentProcess.h"
#include "engine/IEditor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norvi {

class CEditor : public IEditor, public DubTarget {
public:
    // Undo flag bits: which log an operation changed.
    static constexpr std::uint32_t kStreamsChanged = 0x01;
    static constexpr std::uint32_t kSegmentsChanged = 0x10;
    // Last error values.
    static constexpr std::int32_t kNotRecording = 1;
    static constexpr std::int32_t kCannotOpen = 2;
    static constexpr std::int32_t kDubbedAudioUnreadable = 3;
    static constexpr std::int32_t kVersionTooHigh = 4;

    CEditor();
    CEditor(const CEditor&) = delete;
    CEditor& operator=(const CEditor&) = delete;

    // IEditor
    std::int32_t OpenRecording(const char16_t* path, std::int32_t saveCurrent) override;
    std::int32_t SaveRecording(const char16_t* path, std::int32_t markSaved) override;
    std::int32_t CloseRecording(std::int32_t saveFirst) override;
    std::int32_t GetScreenChunkCount() override;
    std::int32_t GetAudioChunkCount() override;
    IPlayer* GetPlayer() override { return &player_; }
    ISegmentInfo* GetSegmentInfo() override { return &segments_; }
    std::uint32_t Undo() override;
    std::int32_t IsModified() override;
    std::int32_t HasClipboard(std::int32_t audio, std::int32_t screen) override;
    std::int32_t DeleteRange(std::uint32_t start, std::uint32_t end) override;
    std::int32_t RemoveScreen(std::uint32_t start, std::uint32_t end,
                              std::int32_t pauseAtCut) override;
    std::int32_t RemoveAudio(std::uint32_t start, std::uint32_t end,
                             std::int32_t silenceAtCut) override;
    std::int32_t InsertRecording(std::uint32_t position, const char16_t* path,
                                 std::int32_t undoable) override;
    std::int32_t InsertScreenFrom(std::uint32_t position, const char16_t* path,
                                  std::int32_t padAudio, std::int32_t undoable) override;
    std::int32_t InsertAudioFrom(std::uint32_t position, const char16_t* path,
                                 std::int32_t padScreen, std::int32_t undoable) override;
    std::uint32_t GetScreenDuration() override;
    std::uint32_t GetAudioDuration() override;
    std::uint32_t GetDuration() override;
    std::int32_t CopyToFile(std::uint32_t start, std::uint32_t end, std::int32_t audio,
                            std::int32_t screen, const char16_t* path) override;
    std::int32_t CutToFile(std::uint32_t start, std::uint32_t end, std::int32_t audio,
                           std::int32_t screen, const char16_t* path) override;
    std::int32_t Paste(std::uint32_t position, std::int32_t audio, std::int32_t screen,
                       std::int32_t keepLength, const PasteSource* source) override;
    std::int32_t AddSegment(const SegmentRecord* segment, std::int32_t undoable) override;
    std::int32_t AddMarker(const SegmentRecord* marker, std::int32_t undoable) override;
    std::int32_t RemoveSegment(SegmentRecord* segment, std::int32_t undoable) override;
    std::int32_t RemoveMarker(SegmentRecord* marker, std::int32_t undoable) override;
    std::int32_t ModifySegment(SegmentRecord* segment, const SegmentRecord* values,
                               std::int32_t undoable) override;
    std::int32_t ModifyMarker(SegmentRecord* marker, const SegmentRecord* values,
                              std::int32_t undoable) override;
    std::int32_t DubFromWave(std::uint32_t start, std::uint32_t end,
                             const char16_t* wavePath) override;
    std::int32_t StartNarration(std::uintptr_t owner, std::uint32_t start,
                                std::uint32_t end) override;
    std::int32_t PauseNarration() override;
    std::int32_t ResumeNarration() override;
    std::int32_t StopNarration() override;
    std::int32_t FinishNarration(std::uint32_t start, std::uint32_t end) override;
    std::int32_t GetEditError() override { return lastError_; }
    std::uint32_t GetVersion() override;

    // Deleting destructor after the thirty-six slots.
    virtual ~CEditor();

    // DubTarget
    std::int32_t ReplaceAudioRange(std::uint32_t start, std::uint32_t end,
                                   const char16_t* path) override;
    void AddTemporaryName(const std::u16string& path) override;
    void SetEditError(std::int32_t code) override { lastError_ = code; }

private:
    // The result of a change of the segment list; a change that did something and may be
    // undone is one step of the undo log.
    std::int32_t segmentStep(std::int32_t result, bool changed, std::int32_t undoable);
    // Switches the player's idle scan off for the life of the object.
    class ScanPause {
    public:
        explicit ScanPause(CPlayer& player) : player_(player) { player_.SetIdleScan(false); }
        ~ScanPause() { player_.SetIdleScan(true); }
        ScanPause(const ScanPause&) = delete;
        ScanPause& operator=(const ScanPause&) = delete;

    private:
        CPlayer& player_;
    };

    std::uint32_t clamp(std::uint32_t time);
    // The group flag for the next stream edit of an operation whose edits began when the
    // log held `before` entries: a new group until one of its edits was logged.
    std::uint32_t groupFlag(std::size_t before) const;
    // Pushes the flag word, keeping only the bits of the logs that really took a group.
    void push(std::uint32_t flags, std::size_t editLogBefore);
    bool ensureDubbing();
    std::int32_t insertFrom(std::int32_t kind, std::uint32_t position, const char16_t* path,
                            std::int32_t pad, std::int32_t undoable);
    std::int32_t saveRecording(const char16_t* path, std::int32_t markSaved);
    // Deletes [start, end) from both streams and the segment list, one undo step (flag 17);
    // the caller has clamped and paused the scan.
    std::int32_t removeFromBoth(std::uint32_t start, std::uint32_t end);
    // Deletes [start, end) of one stream as a new undo group and puts a still period or
    // silence of that length at the cut or at the stream's end, so that the length stays;
    // tells the player and pushes flag 1. The caller has clamped and paused the scan.
    std::int32_t removeKeepingLength(std::int32_t kind, std::uint32_t start, std::uint32_t end,
                                     bool gapAtCut);

    CEditFile file_;
    CPlayer player_;
    CSegmentProcess segments_;
    std::vector<std::uint32_t> undoFlags_;
    std::int32_t lastError_ = 0;
    std::unique_ptr<CDubAudio> dubbing_;
    std::u16string narrationFile_;
};

} // namespace norvi
