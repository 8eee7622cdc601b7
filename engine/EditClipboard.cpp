// Moving whole stretches of the streams: the clipboard and its files, chunk insertions
// with the screen image repaired after the insertion point, inserting other recordings
// and pasting. Every change goes through the logged primitives, so one UndoGroup takes
// an operation back.
#include "EditFile.h"
#include "SegmentProcess.h"
#include "platform/Path.h"
#include "platform/TempFiles.h"
#include "recording/Conversion.h"
#include "recording/Format.h"
#include "recording/PlayFile.h"
#include "recording/RecordFile.h"

#include <algorithm>
#include <cstring>

namespace norvi {

using rec::ChunkEntry;
using rec::RecordList;
using rec::RecordRef;

namespace {

std::uint64_t durationOf(const std::vector<ChunkEntry>& entries) {
    std::uint64_t sum = 0;
    for (const ChunkEntry& e : entries) {
        sum += e.duration();
    }
    return sum;
}

std::uint32_t clamp32(std::uint64_t ms) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, UINT32_MAX));
}

// A clipboard entry: chunk e's header and place with a record list of its own. The list
// differs from the stored body, so readers must use it.
ChunkEntry clipEntry(const ChunkEntry& e, RecordList refs) {
    ChunkEntry copy;
    std::memcpy(copy.header, e.header, sizeof copy.header);
    copy.offset = e.offset;
    copy.handle = e.handle;
    copy.editCount = 1;
    std::uint64_t sum = 0;
    for (const RecordRef& ref : refs) {
        sum += ref.delay;
    }
    copy.setDuration(static_cast<std::uint32_t>(sum));
    copy.records = std::make_unique<RecordList>(std::move(refs));
    return copy;
}

// Opens a working-layout file whose handle the caller takes over. Anything else (a
// distribution-layout recording above all, whose chunks no stream would take) is closed
// again and refused.
bool openWorkingFile(rec::CPlayFile& file, const char16_t* path) {
    if (path == nullptr || !file.Open(path)) {
        return false;
    }
    if (rec::getU32(file.header() + rec::fh::kMagic) != 0 ||
        (file.chunkCount(kScreenStream) == 0 && file.chunkCount(kAudioStream) == 0)) {
        os::closeFile(file.handle());
        return false;
    }
    return true;
}

std::vector<ChunkEntry> chunksOf(const rec::CPlayFile& file, std::int32_t kind) {
    std::vector<ChunkEntry> chunks;
    for (std::uint32_t i = 0; i < file.chunkCount(kind); ++i) {
        chunks.push_back(*file.chunk(kind, i));
    }
    return chunks;
}

// The segments and markers of an inserted file, as one group of the segment log. A file
// without a segment block still lengthens the timeline, so the list shifts all the same
// and the editor's undo flag finds a group to take back.
void insertSegments(CSegmentProcess* segments, const rec::CPlayFile& file, std::uint32_t position,
                    std::uint64_t length) {
    if (segments == nullptr) {
        return;
    }
    std::uint32_t blockLength = 0, segmentsField = 0, markersField = 0;
    const std::uint8_t* block = file.GetSegmentBlock(&blockLength, &segmentsField, &markersField);
    if (block != nullptr && blockLength != 0) {
        segments->InsertBlock(block, blockLength, segmentsField, markersField, position,
                              clamp32(length));
    } else {
        segments->InsertTime(position, clamp32(length), 1);
    }
}

} // namespace

void CEditFile::CopyScreen(std::uint32_t start, std::uint32_t end) {
    const std::uint64_t stop = std::min<std::uint64_t>(end, StreamDuration(kScreenStream));
    if (start >= stop) {
        return;
    }
    const StreamLocus a = Locate(kScreenStream, start);
    const StreamLocus b = Locate(kScreenStream, stop);
    if (a.empty || b.empty) {
        return;
    }
    // From the key chunk on, so that the stretch can rebuild its first image; what lies
    // before start is applied without taking time.
    for (std::uint32_t i = KeyChunkAtOrBefore(a.chunk); i <= b.chunk; ++i) {
        if (!Expand(kScreenStream, i)) {
            continue;
        }
        const ChunkEntry& e = screen_.chunks[i];
        const RecordList& refs = *e.records;
        RecordList copied;
        for (std::uint32_t r = 0; r < refs.size(); ++r) {
            RecordRef ref = refs[r];
            ref.positionIndex = 0;
            const bool atA = i == a.chunk && r == a.record;
            const bool atB = i == b.chunk && r == b.record;
            if (i < a.chunk || (i == a.chunk && r < a.record)) {
                ref.delay = 0;
            } else if (atA && atB) {
                ref.delay = static_cast<std::uint16_t>(stop - start);
            } else if (atA) {
                ref.delay = static_cast<std::uint16_t>(ref.delay + a.start - start);
            } else if (atB) {
                ref.delay = static_cast<std::uint16_t>(stop - b.start);
            }
            copied.push_back(ref);
            if (atB) {
                break;
            }
        }
        if (!copied.empty()) {
            screenClipboard_.push_back(clipEntry(e, std::move(copied)));
        }
    }
}

void CEditFile::CopyAudio(std::uint32_t start, std::uint32_t end) {
    if (start >= end) {
        return;
    }
    // As when deleting: a range that reaches past the audio is moved back to end there.
    const std::uint64_t length = StreamDuration(kAudioStream);
    std::uint64_t from = start;
    std::uint64_t to = end;
    if (to >= length) {
        const std::uint64_t over = to - length;
        from = from > over ? from - over : 0;
        to = length;
    }
    if (from >= to) {
        return;
    }
    const StreamLocus a = Locate(kAudioStream, from);
    const StreamLocus b = Locate(kAudioStream, to);
    if (a.empty || b.empty) {
        return;
    }
    std::vector<std::uint8_t> payload;
    // The packets of ref between the first `skip` ms and the first `keep` ms (keep 0: to
    // the end of the payload), with the given delay. Cuts fall on packet boundaries; an
    // unreadable payload leaves only the delay.
    const auto part = [&](const RecordRef& ref, std::uint32_t skip, std::uint32_t keep,
                          std::uint64_t delay) {
        RecordRef out;
        out.delay = static_cast<std::uint16_t>(delay);
        if (ref.length == 0 || !ReadPayload(ref, payload)) {
            return out;
        }
        const std::uint32_t first = skip ? PacketWalk(payload.data(), ref.length, skip).bytes : 0;
        const std::uint32_t last =
            keep ? PacketWalk(payload.data(), ref.length, keep).bytes : ref.length;
        if (last > first) {
            out.handle = ref.handle;
            out.offset = ref.offset + first;
            out.length = last - first;
        }
        return out;
    };
    for (std::uint32_t c = a.chunk; c <= b.chunk; ++c) {
        if (!Expand(kAudioStream, c)) {
            continue;
        }
        const ChunkEntry& e = audio_.chunks[c];
        const RecordList& refs = *e.records;
        RecordList copied;
        const std::uint32_t first = c == a.chunk ? a.record : 0;
        for (std::uint32_t r = first; r < refs.size(); ++r) {
            const bool atA = c == a.chunk && r == a.record;
            const bool atB = c == b.chunk && r == b.record;
            RecordRef ref = refs[r];
            ref.positionIndex = 0;
            if (atA) {
                // Within one record the copy also ends at `to`, so that it lasts to - from.
                const auto skip = static_cast<std::uint32_t>(from - a.start);
                ref = atB ? part(ref, skip, static_cast<std::uint32_t>(to - a.start), to - from)
                          : part(ref, skip, 0, ref.delay - skip);
            } else if (atB) {
                if (to <= b.start) {
                    break;
                }
                ref = part(ref, 0, static_cast<std::uint32_t>(to - b.start), to - b.start);
            }
            copied.push_back(ref);
            if (atB) {
                break;
            }
        }
        if (!copied.empty()) {
            audioClipboard_.push_back(clipEntry(e, std::move(copied)));
        }
    }
}

void CEditFile::ClearClipboard(std::int32_t kind) {
    if (kind == kScreenStream) {
        screenClipboard_.clear();
    } else if (kind == kAudioStream) {
        audioClipboard_.clear();
    }
}

std::uint64_t CEditFile::ClipboardDuration(std::int32_t kind) const {
    if (kind == kScreenStream) {
        return durationOf(screenClipboard_);
    }
    return kind == kAudioStream ? durationOf(audioClipboard_) : 0;
}

std::int32_t CEditFile::WriteClipboard(const char16_t* path) {
    rec::CRecordFile writer(/*dropLeadingEmptyAudio=*/false);
    writer.SetVersion(GetVersion());
    if (path == nullptr || !writer.Create(path)) {
        return 0;
    }
    bool complete = true;
    std::vector<std::uint8_t> bytes;
    // The clipboard's speech starts a stream of its own, where a decoder starts afresh:
    // its first record carries the frames that came before it where it was recorded.
    bool speechStarted = false;
    const auto write = [&](const std::vector<ChunkEntry>& entries, std::int32_t kind) {
        for (const ChunkEntry& e : entries) {
            if (!e.records) {
                // An untouched chunk goes over whole.
                const std::size_t size = rec::kChunkHeaderSize + e.bodyLength();
                bytes.resize(size);
                std::size_t done = 0;
                if (!os::readAt(e.handle, e.offset, bytes.data(), size, &done) || done != size ||
                    !writer.WriteChunk(kind, bytes.data(), static_cast<std::uint32_t>(size),
                                       e.duration())) {
                    complete = false;
                }
                continue;
            }
            const RecordList& refs = *e.records;
            for (std::size_t r = 0; r < refs.size(); ++r) {
                if (kind == kScreenStream && r + 1 == refs.size()) {
                    writer.SetTemplate(e.header);
                }
                // What cannot be read keeps its time.
                const bool readable = ReadPayload(refs[r], bytes) && !bytes.empty();
                if (kind == kAudioStream && readable && !speechStarted) {
                    speechStarted = true;
                    std::vector<std::uint8_t> mark = SpliceMarkFor(refs[r]);
                    if (!rec::startsWithSpliceMark(bytes.data(), bytes.size()) &&
                        mark.size() > rec::kPacketHead + 2 &&
                        bytes.size() + mark.size() <= rec::kMaxPayload) {
                        bytes.insert(bytes.begin(), mark.begin(), mark.end());
                    }
                }
                writer.AddRecord(kind, readable ? bytes.data() : nullptr,
                                 readable ? static_cast<std::uint32_t>(bytes.size()) : 0,
                                 refs[r].delay);
            }
            writer.Flush(1);
        }
    };
    write(screenClipboard_, kScreenStream);
    writer.SetTemplate(nullptr);
    write(audioClipboard_, kAudioStream);
    writer.Flush(1);
    return complete && !writer.writeFailed() ? 1 : 0;
}

std::int32_t CEditFile::insertScreenChunks(const std::vector<ChunkEntry>& source,
                                           std::uint32_t position, bool padAudio, std::uint32_t g) {
    if (source.empty()) {
        return 0;
    }
    auto& chunks = screen_.chunks;
    const StreamLocus at = Locate(kScreenStream, position);
    std::uint32_t insertAt = 0;
    if (!at.empty && at.atEnd) {
        insertAt = static_cast<std::uint32_t>(chunks.size());
    } else if (!at.empty && position > 0 && at.record >= chunks[at.chunk].records->size()) {
        insertAt = at.chunk + 1; // a chunk that holds no records: nothing to repair
    } else if (!at.empty && position > 0) {
        const std::uint32_t c = at.chunk;
        const std::uint32_t r = at.record;
        const std::uint32_t key = KeyChunkAtOrBefore(c);
        const auto count = static_cast<std::uint32_t>(chunks[c].records->size());
        const std::uint16_t delay = (*chunks[c].records)[r].delay;
        const auto rest = static_cast<std::uint16_t>(at.start + delay - position);

        // The chain from the key chunk up to c follows the inserted chunks and rebuilds
        // the image shown at position; only the rest of record r takes time there.
        for (std::uint32_t i = key; i <= c; ++i) {
            PutChunk(kScreenStream, c + 1 + (i - key), chunks[i], 0, false, g);
            g = 0;
        }
        const std::uint32_t copyOfC = c + 1 + (c - key);
        if (r + 1 < count) {
            TakeRefs(kScreenStream, c, r + 1, count - r - 1, 0);
        }
        for (std::uint32_t i = c + 1; i < copyOfC; ++i) {
            Expand(kScreenStream, i);
            ZeroDelays(kScreenStream, i, 0, static_cast<std::uint32_t>(chunks[i].records->size()),
                       0);
        }
        // Record r's delay is the time it shows: in the copy it keeps the part after
        // position, so the records after it stay at their places behind the insertion.
        ZeroDelays(kScreenStream, copyOfC, 0, r, 0);
        SetDelay(kScreenStream, copyOfC, r, rest, 0);
        SetDelay(kScreenStream, c, r, static_cast<std::uint16_t>(position - at.start), 0);
        insertAt = c + 1;
    }
    for (std::size_t j = 0; j < source.size(); ++j) {
        PutChunk(kScreenStream, insertAt + static_cast<std::uint32_t>(j), source[j], 0, false, g);
        g = 0;
    }
    if (padAudio) {
        InsertGap(kAudioStream, position, durationOf(source), g);
    }
    return 1;
}

std::int32_t CEditFile::insertAudioChunks(const std::vector<ChunkEntry>& source,
                                          std::uint32_t position, bool padScreen, std::uint32_t g) {
    if (source.empty()) {
        return 0;
    }
    auto& chunks = audio_.chunks;
    const auto p =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(position, StreamDuration(kAudioStream)));
    StreamLocus at = Locate(kAudioStream, p);
    if (!at.empty && !at.atEnd && p > at.start) {
        g = SplitAudio(at.chunk, at.record, static_cast<std::uint32_t>(p - at.start), g);
        at = Locate(kAudioStream, p);
    }
    std::uint32_t insertAt = 0;
    if (at.empty || p == 0) {
        insertAt = 0;
    } else if (at.atEnd) {
        insertAt = static_cast<std::uint32_t>(chunks.size());
    } else if (at.record == 0) {
        // p is where chunk c starts: nothing to cut.
        insertAt = at.chunk;
    } else {
        const std::uint32_t c = at.chunk;
        const std::uint32_t r = at.record;
        PutChunk(kAudioStream, c, chunks[c], 0, /*after=*/true, g);
        g = 0;
        const auto count = static_cast<std::uint32_t>(chunks[c].records->size());
        TakeRefs(kAudioStream, c, r, count - r, 0);
        TakeRefs(kAudioStream, c + 1, 0, r, 0);
        insertAt = c + 1;
    }
    for (std::size_t j = 0; j < source.size(); ++j) {
        PutChunk(kAudioStream, insertAt + static_cast<std::uint32_t>(j), source[j], 0, false, g);
        g = 0;
    }
    // The speech put in and the speech after it both follow other speech now.
    MarkSplice(p, 0);
    MarkSplice(std::uint64_t{p} + durationOf(source), 0);
    if (padScreen) {
        InsertGap(kScreenStream, p, durationOf(source), g);
    }
    return 1;
}

std::int32_t CEditFile::PasteScreen(std::uint32_t position, bool padAudio, std::uint32_t g) {
    return insertScreenChunks(screenClipboard_, position, padAudio, g);
}

std::int32_t CEditFile::PasteAudio(std::uint32_t position, bool padScreen, std::uint32_t g) {
    return insertAudioChunks(audioClipboard_, position, padScreen, g);
}

PasteOutcome CEditFile::PasteClipboard(std::uint32_t position, bool audio, bool screen,
                                       bool keepLength) {
    PasteOutcome out;
    if ((!audio && !screen) || !IsOpen()) {
        return out;
    }
    const std::uint64_t total = TotalDuration();
    std::uint32_t p = clamp32(std::min<std::uint64_t>(position, total));
    const std::uint64_t la = ClipboardDuration(kAudioStream);
    const std::uint64_t ls = ClipboardDuration(kScreenStream);
    const bool haveAudio = !audioClipboard_.empty();
    const bool haveScreen = !screenClipboard_.empty();
    out.result = 1;
    out.position = p;

    // Pasting one stream without lengthening: the same time goes from the end first.
    const auto keepingLength = [&](std::int32_t kind, std::uint64_t length) {
        const std::uint32_t from = clamp32(total > length ? total - length : 0);
        if (kind == kAudioStream) {
            DeleteAudio(from, clamp32(total), 1);
        } else {
            DeleteScreen(from, clamp32(total), 1);
        }
        p = std::min(p, from);
        if (kind == kAudioStream) {
            PasteAudio(p, false, 0);
            out.audioInserted = true;
        } else {
            PasteScreen(p, false, 0);
            out.screenInserted = true;
        }
        out.position = p;
        out.undoFlag = 1;
        return out;
    };

    if (audio && haveAudio) {
        if (haveScreen) {
            PasteAudio(p, !screen, 1);
            if (screen) {
                PasteScreen(p, false, 0);
            }
        } else if (screen || !keepLength) {
            PasteAudio(p, true, 1);
        } else {
            return keepingLength(kAudioStream, la);
        }
    } else if (screen && haveScreen) {
        if (haveAudio || audio || !keepLength) {
            PasteScreen(p, true, 1);
        } else {
            return keepingLength(kScreenStream, ls);
        }
    } else {
        return out; // nothing of the selected streams on the clipboard
    }
    // The timeline grew by what went into it: one stream pasted with the other padded
    // grows by that stream's length only, whatever the other clipboard stream holds.
    if (segments_ != nullptr) {
        const std::uint64_t after = TotalDuration();
        segments_->InsertTime(p, clamp32(after > total ? after - total : 0), 1);
    }
    out.screenInserted = true;
    out.audioInserted = true;
    out.undoFlag = 17;
    return out;
}

PasteOutcome CEditFile::PasteFile(std::uint32_t position, bool audio, bool screen,
                                  const PasteSource& source) {
    PasteOutcome out;
    if ((!audio && !screen) || (!source.hasAudio && !source.hasScreen) || !IsOpen()) {
        return out;
    }
    // The path field need not be terminated; one that fills it is refused.
    const char16_t* end = std::find(source.path, source.path + os::kMaxPath, u'\0');
    if (end == source.path + os::kMaxPath) {
        return out;
    }
    const std::u16string path(source.path, end);
    const bool wantAudio = audio && source.hasAudio;
    const bool wantScreen = screen && source.hasScreen;
    const std::uint32_t p = clamp32(std::min<std::uint64_t>(position, TotalDuration()));
    out.position = p;
    if (!wantAudio && !wantScreen) {
        out.result = 1;
        return out;
    }
    const std::int32_t done =
        wantAudio && wantScreen ? InsertWorkingFile(p, path.c_str(), true)
                                : InsertStreamWorkingFile(wantScreen ? kScreenStream : kAudioStream,
                                                          p, path.c_str(), true, true);
    if (!done) {
        return out; // nothing changed
    }
    out.result = 1;
    out.screenInserted = true;
    out.audioInserted = true;
    out.undoFlag = 17;
    return out;
}

std::int32_t CEditFile::InsertWorkingFile(std::uint32_t position, const char16_t* path,
                                          bool withSegments) {
    // Without a recording there is nothing to insert into.
    rec::CPlayFile file(/*ownsHandle=*/false);
    if (!IsOpen() || !openWorkingFile(file, path)) {
        return 0;
    }
    sourceHandles_.push_back(file.handle());
    const std::uint64_t screenLength = file.duration(kScreenStream);
    const std::uint64_t audioLength = file.duration(kAudioStream);
    const std::uint32_t p = clamp32(std::min<std::uint64_t>(position, TotalDuration()));
    if (withSegments) {
        insertSegments(segments_, file, p, std::max(screenLength, audioLength));
    }
    std::uint32_t g = withSegments ? 1 : 0;
    const std::size_t logged = undoLog_.size();
    insertScreenChunks(chunksOf(file, kScreenStream), p, false, g);
    if (undoLog_.size() != logged) {
        g = 0;
    }
    insertAudioChunks(chunksOf(file, kAudioStream), p, false, g);
    if (undoLog_.size() != logged) {
        g = 0;
    }
    // Both streams grow by the longer one.
    if (audioLength < screenLength) {
        InsertGap(kAudioStream, p + audioLength, screenLength - audioLength, g);
    } else if (screenLength < audioLength) {
        InsertGap(kScreenStream, p + screenLength, audioLength - screenLength, g);
    }
    temporaryNames_.emplace_back(path);
    return 1;
}

std::int32_t CEditFile::InsertStreamWorkingFile(std::int32_t kind, std::uint32_t position,
                                                const char16_t* path, bool pad, bool undoable) {
    if (!validKind(kind) || !IsOpen()) {
        return 0;
    }
    rec::CPlayFile file(/*ownsHandle=*/false);
    if (!openWorkingFile(file, path)) {
        return 0;
    }
    if (file.chunkCount(kind) == 0) {
        os::closeFile(file.handle());
        return 0;
    }
    sourceHandles_.push_back(file.handle());
    const std::uint32_t p = clamp32(std::min<std::uint64_t>(position, TotalDuration()));
    if (undoable) {
        insertSegments(segments_, file, p, file.duration(kind));
    }
    const std::uint32_t g = undoable ? 1 : 0;
    if (kind == kScreenStream) {
        insertScreenChunks(chunksOf(file, kind), p, pad, g);
    } else {
        insertAudioChunks(chunksOf(file, kind), p, pad, g);
    }
    temporaryNames_.emplace_back(path);
    return 1;
}

std::int32_t CEditFile::InsertRecordingFile(std::uint32_t position, const char16_t* path,
                                            bool withSegments) {
    if (path == nullptr || !IsOpen()) {
        return 0;
    }
    const std::u16string copy = os::makeUniqueFile(u"~U");
    if (copy.empty()) {
        return 0;
    }
    if (!rec::ConvertToWorking(path, copy.c_str(), /*dropLeadingSilence=*/true) ||
        !InsertWorkingFile(position, copy.c_str(), withSegments)) {
        os::deleteFile(copy);
        return 0;
    }
    return 1;
}

std::int32_t CEditFile::InsertStreamFile(std::int32_t kind, std::uint32_t position,
                                         const char16_t* path, bool pad, bool undoable) {
    if (path == nullptr || !validKind(kind) || !IsOpen()) {
        return 0;
    }
    const std::u16string copy = os::makeUniqueFile(u"~U");
    if (copy.empty()) {
        return 0;
    }
    if (!rec::ConvertToWorking(path, copy.c_str(), /*dropLeadingSilence=*/true) ||
        !InsertStreamWorkingFile(kind, position, copy.c_str(), pad, undoable)) {
        os::deleteFile(copy);
        return 0;
    }
    return 1;
}

} // namespace norvi
