// Saving: the edited streams merged by position into a new distribution-layout
// recording. The file is written beside its target and put in its place only once it is
// complete and on disk, so a failed save leaves the old file as it was.
#include "EditFile.h"
#include "SegmentProcess.h"
#include "platform/Path.h"
#include "platform/TempFiles.h"
#include "recording/Format.h"
#include "recording/OldRecordFile.h"

#include <algorithm>

namespace norvi {

namespace {

// A screen record of exactly this delay is a piece of a longer still period; the chunk
// ends after it. Longer stretches written here are cut into such pieces.
constexpr std::uint32_t kGapPiece = 60000;
constexpr std::uint64_t kShortest = 100;

// One stream of the edit file read ahead by one record. The payload stays where the
// reader put it: it is valid until the next read of the same stream, and a record is
// written before its stream is read on.
struct Cursor {
    Cursor(IReadFile& f, std::int32_t k, const std::uint32_t& chunkIndex)
        : file(f), kind(k), readerChunk(chunkIndex) {}

    IReadFile& file;
    std::int32_t kind;
    const std::uint32_t& readerChunk; // the reader's chunk index
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t delay = 0;    // own delay
    std::uint64_t position = 0; // of the pending record
    std::uint32_t chunk = 0;    // the chunk it came from
    bool pending = false;

    void next() {
        pending = false;
        for (;;) {
            const std::uint32_t from = readerChunk;
            const std::uint8_t* p = nullptr;
            std::uint32_t n = 0;
            std::uint32_t d = 0;
            std::int32_t chunkEnd = 0;
            if (file.ReadNext(kind, &p, &n, &d, &chunkEnd) < 0) {
                return;
            }
            if (p == nullptr) {
                n = 0; // an unreadable payload keeps only its time
            }
            if (n == 0 && d == 0) {
                continue; // a chunk boundary, or a record that carries nothing
            }
            data = p;
            length = n;
            delay = d;
            position += d;
            chunk = from;
            pending = true;
            return;
        }
    }
};

// The merge: every screen chunk ends an output chunk that takes its screen description,
// with the audio up to its end; a 60,000 ms screen piece ends one without; audio beyond
// the screen stream goes in chunks of at most 60 s that end with its own chunks.
bool writeMerged(CEditFile& edit, rec::COldRecordFile& writer, Cursor& screen, Cursor& audio,
                 std::uint64_t total, const rec::ProgressFn& progress) {
    std::uint64_t written = 0; // position of the last record written
    bool stored = true;
    const auto add = [&](std::uint8_t type, const std::uint8_t* data, std::uint32_t length,
                         std::uint64_t delay) {
        if (length == 0 && (delay & 0xFFFF) == 0) {
            return;
        }
        const std::uint32_t got = writer.AddRecord(type, length ? data : nullptr, length,
                                                   static_cast<std::uint32_t>(delay));
        if (length != 0 ? got != length : writer.pendingBytes() == 0) {
            stored = false;
        }
    };
    const auto write = [&](Cursor& c, std::uint8_t type) {
        add(type, c.data, c.length, c.position - written);
        written = c.position;
    };
    const auto flush = [&](const std::uint8_t* chunkHeader) {
        writer.SetTemplate(chunkHeader);
        writer.Flush();
        return stored && !writer.writeFailed();
    };

    screen.next();
    audio.next();
    while (screen.pending) {
        const std::uint32_t chunk = screen.chunk;
        std::uint64_t end = screen.position;
        while (screen.pending && screen.chunk == chunk) {
            while (audio.pending && audio.position < screen.position) {
                write(audio, rec::kAudioRecord);
                audio.next();
            }
            write(screen, rec::kScreenRecord);
            end = screen.position;
            const bool gap = screen.delay == kGapPiece;
            screen.next();
            if (gap && !flush(nullptr)) {
                return false;
            }
        }
        while (audio.pending && audio.position <= end) {
            write(audio, rec::kAudioRecord);
            audio.next();
        }
        const rec::ChunkEntry* source = edit.Chunk(kScreenStream, chunk);
        if (!flush(source != nullptr ? source->header : nullptr)) {
            return false;
        }
        if (progress) {
            progress(written, total);
        }
    }

    std::uint64_t chunkStart = written;
    std::uint32_t audioChunk = audio.chunk;
    while (audio.pending) {
        if (audio.chunk != audioChunk) {
            if (!flush(nullptr)) {
                return false;
            }
            chunkStart = written;
            audioChunk = audio.chunk;
        }
        write(audio, rec::kAudioRecord);
        audio.next();
        if (written - chunkStart >= kGapPiece) {
            if (!flush(nullptr)) {
                return false;
            }
            chunkStart = written;
        }
    }
    if (!flush(nullptr)) {
        return false;
    }

    // The recording lasts as long as its longer stream; a delay holds at most 65,535 ms.
    while (written < total) {
        const std::uint64_t left = total - written;
        const std::uint64_t piece = left > 0xFFFF ? kGapPiece : left;
        add(rec::kScreenRecord, nullptr, 0, piece);
        written += piece;
    }
    return flush(nullptr);
}

} // namespace

std::int32_t CEditFile::Save(const char16_t* path, bool markSaved) {
    if (!IsOpen()) {
        return 0;
    }
    const std::u16string named = path != nullptr ? os::wideString(path) : sourcePath_;
    if (named.empty() || named.size() >= os::kMaxPath) {
        return 0;
    }
    // Through a link the file it points to is replaced; the link stays.
    const std::u16string target = os::resolveLinks(named);
    const std::u16string temp = os::makeUniqueFile(u"~U", os::folderOf(target));
    if (temp.empty()) {
        return 0;
    }
    bool complete = false;
    {
        rec::COldRecordFile writer;
        bool ready = true;
        if (segments_ != nullptr) {
            std::uint32_t length = 0, segmentsField = 0, markersField = 0;
            const std::uint8_t* block =
                segments_->SaveBlock(&length, &segmentsField, &markersField);
            // Without its block the file would lose every segment and marker.
            ready = block != nullptr;
            writer.SetSegmentBlock(block, length, segmentsField, markersField);
        }
        writer.SetVersion(GetVersion());
        if (ready && writer.Create(temp.c_str())) {
            writer.SetWriteBehind(rec::COldRecordFile::kWriteBehind);
            // The working copy holds at least what is saved.
            writer.ReserveSpace(static_cast<std::uint64_t>(
                std::max<std::int64_t>(os::fileSize(workingHandle_), 0)));
            bool merged = true;
            const std::uint64_t total = TotalDuration();
            if (total >= kShortest) {
                // Both readers start over; the player seeks again after a save.
                screen_.index = 0;
                screen_.byteOffset = rec::kChunkHeaderSize;
                screen_.record = 0;
                audio_.index = 0;
                audio_.byteOffset = 0;
                audio_.record = 0;
                Cursor screen(*this, kScreenStream, screen_.index);
                Cursor audio(*this, kAudioStream, audio_.index);
                merged = writeMerged(*this, writer, screen, audio, total, progress_);
            }
            complete = merged && writer.Commit();
        }
    }
    if (!complete || !os::adoptPermissions(temp, target) || !os::replaceFile(temp, target)) {
        os::deleteFile(temp);
        return 0;
    }
    if (path != nullptr) {
        sourcePath_ = named;
    }
    if (markSaved) {
        changeCounter_ = 0;
        ClearUndoLog();
    }
    return 1;
}

} // namespace norvi
