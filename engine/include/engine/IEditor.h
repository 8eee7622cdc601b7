// The editing engine as programs see it, and the library's exports.
#pragma once

#include "engine/IPlayer.h"
#include "engine/ISegmentInfo.h"
#include "engine/PasteSource.h"
#include "engine/SegmentRecord.h"

#include <cstdint>

namespace norvi {

// Thirty-six operations in this slot order and no destructor slot. Times are
// milliseconds on the edited timeline; paths are UTF-16, at most 260 characters with the
// terminator.
class IEditor {
public:
    // Callers reach an operation by its position in the virtual table, so inserting, removing or
    // reordering a declaration sends programs built against the old order to the wrong function,
    // with no link error to show it.
    virtual std::int32_t OpenRecording(const char16_t* path, std::int32_t saveCurrent) = 0;
    virtual std::int32_t SaveRecording(const char16_t* path, std::int32_t markSaved) = 0;
    virtual std::int32_t CloseRecording(std::int32_t saveFirst) = 0;
    virtual std::int32_t GetScreenChunkCount() = 0;
    virtual std::int32_t GetAudioChunkCount() = 0;
    // The player cannot be deleted through this pointer, since the destructor of IPlayer is
    // protected; the same goes for GetSegmentInfo.
    virtual IPlayer* GetPlayer() = 0;
    // Records reached through it hold until the next change, so fetch them again after an edit
    // instead of keeping the pointers.
    virtual ISegmentInfo* GetSegmentInfo() = 0;
    // The undo flag word of the operation undone (1 streams, 16 segments, 17 both), 0
    // when there was nothing to undo.
    virtual std::uint32_t Undo() = 0;
    virtual std::int32_t IsModified() = 0;
    virtual std::int32_t HasClipboard(std::int32_t audio, std::int32_t screen) = 0;
    virtual std::int32_t DeleteRange(std::uint32_t start, std::uint32_t end) = 0;
    virtual std::int32_t RemoveScreen(std::uint32_t start, std::uint32_t end,
                                      std::int32_t pauseAtCut) = 0;
    virtual std::int32_t RemoveAudio(std::uint32_t start, std::uint32_t end,
                                     std::int32_t silenceAtCut) = 0;
    virtual std::int32_t InsertRecording(std::uint32_t position, const char16_t* path,
                                         std::int32_t undoable) = 0;
    virtual std::int32_t InsertScreenFrom(std::uint32_t position, const char16_t* path,
                                          std::int32_t padAudio, std::int32_t undoable) = 0;
    virtual std::int32_t InsertAudioFrom(std::uint32_t position, const char16_t* path,
                                         std::int32_t padScreen, std::int32_t undoable) = 0;
    // An unsigned 32-bit millisecond count ends at 4,294,967,295, a little under 50 days.
    virtual std::uint32_t GetScreenDuration() = 0;
    virtual std::uint32_t GetAudioDuration() = 0;
    virtual std::uint32_t GetDuration() = 0;
    virtual std::int32_t CopyToFile(std::uint32_t start, std::uint32_t end, std::int32_t audio,
                                    std::int32_t screen, const char16_t* path) = 0;
    virtual std::int32_t CutToFile(std::uint32_t start, std::uint32_t end, std::int32_t audio,
                                   std::int32_t screen, const char16_t* path) = 0;
    // The source carries its own hasAudio and hasScreen flags beside the two parameters here, and
    // its path is a fixed array of 260 UTF-16 units including the terminator.
    virtual std::int32_t Paste(std::uint32_t position, std::int32_t audio, std::int32_t screen,
                               std::int32_t keepLength, const PasteSource* source) = 0;
    // Segments and markers share one record type, so the compiler does not notice one passed for
    // the other. The name length is a single byte and cannot express more than 255, although the
    // array has 260.
    virtual std::int32_t AddSegment(const SegmentRecord* segment, std::int32_t undoable) = 0;
    virtual std::int32_t AddMarker(const SegmentRecord* marker, std::int32_t undoable) = 0;
    virtual std::int32_t RemoveSegment(SegmentRecord* segment, std::int32_t undoable) = 0;
    virtual std::int32_t RemoveMarker(SegmentRecord* marker, std::int32_t undoable) = 0;
    // The two records have different roles: the first names the entry to change and is not const,
    // the second supplies the new values and is.
    virtual std::int32_t ModifySegment(SegmentRecord* segment, const SegmentRecord* values,
                                       std::int32_t undoable) = 0;
    virtual std::int32_t ModifyMarker(SegmentRecord* marker, const SegmentRecord* values,
                                      std::int32_t undoable) = 0;
    // 0 on success, -1 on failure.
    virtual std::int32_t DubFromWave(std::uint32_t start, std::uint32_t end,
                                     const char16_t* wavePath) = 0;
    virtual std::int32_t StartNarration(std::uintptr_t owner, std::uint32_t start,
                                        std::uint32_t end) = 0;
    virtual std::int32_t PauseNarration() = 0;
    virtual std::int32_t ResumeNarration() = 0;
    virtual std::int32_t StopNarration() = 0;
    virtual std::int32_t FinishNarration(std::uint32_t start, std::uint32_t end) = 0;
    // 1 not a recording, 2 cannot be opened, 3 dubbed audio unreadable, 4 too new.
    virtual std::int32_t GetEditError() = 0;
    virtual std::uint32_t GetVersion() = 0;

protected:
    // Protected and not virtual: deleting through the interface does not compile, and no
    // destructor takes up a slot in the table. Programs end an instance through the
    // ATDeleteInstanceFn export instead.
    ~IEditor() = default;
};

// Exports of the engine library.
using ATNewInstanceFn = IEditor* (*)();
using ATDeleteInstanceFn = void (*)();

} // namespace norvi
