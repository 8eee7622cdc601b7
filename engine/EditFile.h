// The editable form of the open recording: a working copy indexed into one chunk list
// per stream. Edits change only these lists and a scratch file; the source recording is
// never modified. The player reads the edited streams through IReadFile.
#pragma once

#include "engine/IReadFile.h"
#include "engine/PasteSource.h"
#include "platform/File.h"
#include "recording/ChunkEntry.h"
#include "recording/Conversion.h"
#include "recording/FileSource.h"
#include "recording/LargeBuffer.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace norvi {

class CSegmentProcess;

// Where a time falls in a stream.
struct StreamLocus {
    std::uint32_t chunk = 0;
    std::uint32_t record = 0;
    std::uint64_t start = 0; // position of the start of that record
    bool atEnd = false;      // the time is at or beyond the end of the stream
    bool empty = true;       // the stream has no chunks
};

// Which audio packets cover the first t ms of a payload.
struct PacketSpan {
    std::uint32_t bytes = 0;
    std::uint32_t duration = 0; // ms
};

// One change of the edit undo log: entries or references taken out at an index and
// the number put in there.
struct EditChange {
    std::uint8_t kind = 0;   // 1 screen, 2 audio
    std::uint32_t level = 0; // 1 chunk level, 0 record level
    std::uint32_t groupStart = 0;
    std::uint32_t chunk = 0;
    std::uint32_t record = 0; // record level: where references were taken or put
    std::vector<rec::ChunkEntry> takenChunks;
    std::vector<rec::RecordRef> takenRecords;
    std::uint32_t putIndex = 0; // first entry or reference put in
    std::uint16_t putCount = 0;
};

// What a paste did, for the editor: the undo flag word to push (0: none) and the cache
// commands its player needs.
struct PasteOutcome {
    std::int32_t result = 0;
    std::uint32_t undoFlag = 0;
    bool screenInserted = false;
    bool audioInserted = false;
    std::uint32_t position = 0;
};

class CEditFile : public IReadFile {
public:
    CEditFile();
    virtual ~CEditFile();
    CEditFile(const CEditFile&) = delete;
    CEditFile& operator=(const CEditFile&) = delete;

    // The segment list that receives the segment blocks of opened and inserted files
    // and supplies the block when saving; may be null.
    void SetSegmentList(CSegmentProcess* segments) { segments_ = segments; }

    // IReadFile
    std::int32_t Open(const char16_t* path) override;
    std::int32_t ReadNext(std::int32_t kind, const std::uint8_t** data, std::uint32_t* length,
                          std::uint32_t* delay, std::int32_t* chunkEnd) override;
    std::uint32_t GetLength() override;
    std::uint32_t SeekImage(std::uint32_t time) override;
    std::uint32_t SeekAudio(std::uint32_t time) override;
    std::uint32_t GetVersion() override;
    std::uint32_t GetAudioOffset() override { return 0; }
    std::int32_t IsScreenReset() override { return keyRecord_ ? 1 : 0; }

    // Opens a file of the working layout (a clipboard file, a converted copy) for editing.
    // It is only read, and stays open (shared for reading) until Close. knownChunks: its
    // chunks as the caller found them, not read again where they are where expected.
    std::int32_t OpenWorking(const char16_t* path,
                             const std::vector<rec::WrittenChunk>* knownChunks = nullptr);
    void Close();
    bool IsOpen() const { return workingHandle_ != os::kInvalidFile; }
    const std::u16string& SourcePath() const { return sourcePath_; }
    std::uint32_t ChangeCounter() const { return changeCounter_; }

    // Streams.
    std::uint32_t ChunkCount(std::int32_t kind) const;
    std::uint64_t StreamDuration(std::int32_t kind) const;
    std::uint64_t TotalDuration() const;
    std::uint32_t ChunkDuration(std::int32_t kind, std::uint32_t i) const;
    std::uint64_t ChunkPosition(std::int32_t kind, std::uint32_t i) const;
    const rec::ChunkEntry* Chunk(std::int32_t kind, std::uint32_t i) const;
    // Builds chunk i's record list from its stored body when it has none.
    bool Expand(std::int32_t kind, std::uint32_t i);
    StreamLocus Locate(std::int32_t kind, std::uint64_t time);
    // Nearest key chunk at or before chunk c of the screen stream (0 when none).
    std::uint32_t KeyChunkAtOrBefore(std::uint32_t c) const;
    // Position of the first screen record with a payload in chunk c (UINT64_MAX: none).
    std::uint64_t FirstPictureAt(std::uint32_t c);
    // Appends to the scratch file; returns the offset written at, or -1.
    std::int64_t AppendScratch(const void* data, std::uint32_t length);
    os::FileHandle ScratchHandle() const { return scratchHandle_; }
    // Reads a reference's payload; false when it cannot be read.
    bool ReadPayload(const rec::RecordRef& ref, std::vector<std::uint8_t>& out) const;

    // Record-level primitives; each logs one change. g marks the start of a group.
    void PutRefs(std::int32_t kind, std::uint32_t c, std::uint32_t r,
                 std::vector<rec::RecordRef> refs, bool after, std::uint32_t g);
    std::vector<rec::RecordRef> TakeRefs(std::int32_t kind, std::uint32_t c, std::uint32_t r,
                                         std::uint32_t count, std::uint32_t g);
    // 0 when the delay already is newDelay, else 1.
    std::int32_t SetDelay(std::int32_t kind, std::uint32_t c, std::uint32_t r,
                          std::uint16_t newDelay, std::uint32_t g);
    // Only the first actual change carries g; returns the g left for the next change.
    std::uint32_t ZeroDelays(std::int32_t kind, std::uint32_t c, std::uint32_t first,
                             std::uint32_t count, std::uint32_t g);

    // Chunk-level primitives; each logs one change.
    void PutChunk(std::int32_t kind, std::uint32_t c, const rec::ChunkEntry& source,
                  std::uint32_t fromRecord, bool after, std::uint32_t g);
    void TakeChunks(std::int32_t kind, std::uint32_t c, std::uint32_t count, std::uint32_t g);

    // A still period (screen) or silence (audio) of length ms at position.
    void InsertGap(std::int32_t kind, std::uint64_t position, std::uint64_t length,
                   std::uint32_t g);
    // Splits audio record (c, r) at offset e into head, 10 ms + 10 ms of silence and
    // tail; returns the g left for the next change.
    std::uint32_t SplitAudio(std::uint32_t c, std::uint32_t r, std::uint32_t e, std::uint32_t g);
    static PacketSpan PacketWalk(const std::uint8_t* payload, std::uint32_t length,
                                 std::uint32_t t);
    // The first speech at or after position does not follow on from the speech before it
    // (a splice): its record gets a copy of its payload behind a splice mark, unless it
    // has one. Nothing at the start or past the end of the stream. Returns the g left.
    std::uint32_t MarkSplice(std::uint64_t position, std::uint32_t g);
    // The coded frames that came before piece's first packet in the file it came from
    // (oldest first, at most rec::kSpliceMarkFrames): none when it starts that file's
    // speech; nothing when that cannot be told (a file edited before marks carried frames).
    std::optional<std::vector<rec::CodedFrame>> SpeechHistory(const rec::RecordRef& piece);
    // The splice mark for speech that starts with piece: with the frames before it.
    std::vector<std::uint8_t> SpliceMarkFor(const rec::RecordRef& piece);

    // Stream edits.
    std::int32_t DeleteScreen(std::uint32_t start, std::uint32_t end, std::uint32_t g);
    std::int32_t DeleteAudio(std::uint32_t start, std::uint32_t end, std::uint32_t g);
    // Undoes the last group of the edit undo log; 0 when the log is empty.
    std::int32_t UndoGroup();
    bool UndoLogEmpty() const { return undoLog_.empty(); }
    // Entries in the log; an operation that leaves it unchanged has nothing to undo.
    std::size_t UndoLogSize() const { return undoLog_.size(); }
    void ClearUndoLog();

    // Clipboard, insertion and saving.
    void CopyScreen(std::uint32_t start, std::uint32_t end);
    void CopyAudio(std::uint32_t start, std::uint32_t end);
    void ClearClipboard(std::int32_t kind);
    std::uint64_t ClipboardDuration(std::int32_t kind) const;
    std::int32_t WriteClipboard(const char16_t* path);
    std::int32_t PasteScreen(std::uint32_t position, bool padAudio, std::uint32_t g);
    std::int32_t PasteAudio(std::uint32_t position, bool padScreen, std::uint32_t g);
    PasteOutcome PasteClipboard(std::uint32_t position, bool audio, bool screen, bool keepLength);
    PasteOutcome PasteFile(std::uint32_t position, bool audio, bool screen,
                           const PasteSource& source);
    std::int32_t InsertRecordingFile(std::uint32_t position, const char16_t* path,
                                     bool withSegments);
    std::int32_t InsertStreamFile(std::int32_t kind, std::uint32_t position, const char16_t* path,
                                  bool pad, bool undoable);
    std::int32_t InsertWorkingFile(std::uint32_t position, const char16_t* path, bool withSegments);
    std::int32_t InsertStreamWorkingFile(std::int32_t kind, std::uint32_t position,
                                         const char16_t* path, bool pad, bool undoable);
    std::int32_t Save(const char16_t* path, bool markSaved);
    // Told how far a save has come (ms written, total ms).
    void SetProgress(rec::ProgressFn progress) { progress_ = std::move(progress); }

    const std::vector<std::u16string>& TemporaryNames() const { return temporaryNames_; }
    // A file of ours deleted when the recording is closed.
    void AddTemporaryName(const std::u16string& path) { temporaryNames_.push_back(path); }
    bool ClipboardEmpty(std::int32_t kind) const {
        return kind == kScreenStream  ? screenClipboard_.empty()
               : kind == kAudioStream ? audioClipboard_.empty()
                                      : true;
    }

private:
    struct Stream {
        std::vector<rec::ChunkEntry> chunks;
        // One chunk, header and body: capacity bytes in whole huge pages, as a long read
        // through touches all of them.
        rec::LargeBuffer buffer;
        std::size_t capacity = 0;
        bool loaded = false;
        std::uint64_t loadedOffset = 0;
        os::FileHandle loadedHandle = os::kInvalidFile;
        std::uint32_t loadedLength = 0;
        std::uint32_t index = 0;      // read position: chunk
        std::uint32_t byteOffset = 0; // inside the loaded chunk; 36 = first record
        std::uint32_t record = 0;     // inside a record list
        // Payloads read through references; one per stream, so that a payload stays valid
        // until the next read of its own stream.
        std::vector<std::uint8_t> recordBuffer;
    };
    Stream& stream(std::int32_t kind) { return kind == kScreenStream ? screen_ : audio_; }
    const Stream& stream(std::int32_t kind) const {
        return kind == kScreenStream ? screen_ : audio_;
    }
    static bool validKind(std::int32_t kind) {
        return kind == kScreenStream || kind == kAudioStream;
    }
    // written: the chunks as the conversion wrote them, read from the file when null.
    bool index(const std::vector<rec::WrittenChunk>* written);
    std::int32_t openWorkingCopy(const std::u16string& path, unsigned share,
                                 const std::vector<rec::WrittenChunk>* written = nullptr);
    bool loadChunk(Stream& s, const rec::ChunkEntry& e);
    void logChange(EditChange change);
    void undoChange(const EditChange& change);
    // Chunk insertions shared by pasting and inserting files.
    std::int32_t insertScreenChunks(const std::vector<rec::ChunkEntry>& source,
                                    std::uint32_t position, bool padAudio, std::uint32_t g);
    std::int32_t insertAudioChunks(const std::vector<rec::ChunkEntry>& source,
                                   std::uint32_t position, bool padScreen, std::uint32_t g);

    // Audio payloads of a source file in file order, read when a splice first needs them.
    struct SpeechSpan {
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
    };
    const std::vector<SpeechSpan>& speechSpans(os::FileHandle handle);
    // A payload copied to the scratch file behind a splice mark, and where it came from.
    struct ScratchOrigin {
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        std::uint32_t mark = 0;
        rec::RecordRef source;
    };

    CSegmentProcess* segments_ = nullptr;
    std::uint8_t header_[36] = {};
    os::FileHandle workingHandle_ = os::kInvalidFile;
    // The working copy mapped, for parsing chunks into record lists where they lie.
    rec::FileSource workingView_;
    std::u16string sourcePath_;
    std::u16string workingPath_;
    os::FileHandle scratchHandle_ = os::kInvalidFile;
    std::u16string scratchPath_;
    std::uint64_t scratchLength_ = 0;
    Stream screen_;
    Stream audio_;
    std::vector<os::FileHandle> sourceHandles_;
    std::vector<EditChange> undoLog_;
    std::uint32_t changeCounter_ = 0;
    std::vector<rec::ChunkEntry> screenClipboard_;
    std::vector<rec::ChunkEntry> audioClipboard_;
    bool keyRecord_ = false;
    std::vector<std::u16string> temporaryNames_;
    rec::ProgressFn progress_;
    std::map<os::FileHandle, std::vector<SpeechSpan>> speechSpans_;
    std::vector<ScratchOrigin> scratchOrigins_;
};

} // namespace norvi
