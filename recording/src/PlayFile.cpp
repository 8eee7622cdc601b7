/*
 * Reads a recording back as two independent streams, screen and audio. Open checks the file
 * header, loads the segment block and walks the chunk headers once to build an index per stream.
 * ReadNext then hands out one record at a time, loading a chunk into the stream's buffer when its
 * first record is asked for, while the seek methods move a stream's position by adding up chunk
 * durations. In each stream, index names the current chunk and offset the next record in it; an
 * offset of 0 means that the chunk is not loaded yet.
 */
#include "recording/PlayFile.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace norvi::rec {

CPlayFile::CPlayFile(bool ownsHandle) : ownsHandle_(ownsHandle) {}

CPlayFile::~CPlayFile() {
    close();
}

// Brings the object back to its unopened state, so Open can start from here. A handle this object
// does not own stays open, and just the copy held here is forgotten. Pointers handed out by
// ReadNext, chunk and GetSegmentBlock end with it.
void CPlayFile::close() {
    source_.reset();
    if (handle_ != os::kInvalidFile && ownsHandle_) {
        os::closeFile(handle_);
    }
    handle_ = os::kInvalidFile;
    screen_ = Stream{};
    audio_ = Stream{};
    segmentBlock_.clear();
    std::memset(header_, 0, sizeof header_);
}

// Gives null for a kind that is neither stream; the callers treat that as an empty stream.
CPlayFile::Stream* CPlayFile::stream(std::int32_t kind) {
    return kind == kScreenStream ? &screen_ : kind == kAudioStream ? &audio_ : nullptr;
}

const CPlayFile::Stream* CPlayFile::stream(std::int32_t kind) const {
    return kind == kScreenStream ? &screen_ : kind == kAudioStream ? &audio_ : nullptr;
}

std::int32_t CPlayFile::Open(const char16_t* path) {
    close();
    if (!os::copyPath(path_, path)) {
        return 0;
    }
    handle_ = os::openFile(path_, {.access = os::Access::Read,
                                   .share = os::ShareNone,
                                   .disposition = os::Disposition::OpenExisting,
                                   .temporary = true});
    if (handle_ == os::kInvalidFile) {
        return 0;
    }
    // Nobody takes over the handle of a failed open, whoever would own it.
    const auto fail = [this] {
        os::closeFile(handle_);
        // Cleared before close, which would otherwise close the same handle a second time.
        handle_ = os::kInvalidFile;
        close();
        return 0;
    };
    const std::int64_t size = os::fileSize(handle_);
    if (size < 0) {
        return fail();
    }
    // Without a mapping the same bytes come from positioned reads.
    source_.attach(handle_, static_cast<std::uint64_t>(size));
    if (source_.copy(0, header_, kFileHeaderSize) != kFileHeaderSize) {
        return fail();
    }
    // The smaller of the two lengths bounds every later read: a header claiming 5000 bytes in a
    // file of 3000 gives 3000, and bytes past the claimed length are ignored.
    const std::uint64_t fileLength = std::min<std::uint64_t>(getU32(header_ + fh::kFileLength),
                                                             static_cast<std::uint64_t>(size));

    std::uint64_t position =
        kFileHeaderSize + getU16(header_ + fh::kOptional1) + getU16(header_ + fh::kOptional2);
    if (getU32(header_ + fh::kSegments) != 0 || getU16(header_ + fh::kMarkers) != 0) {
        // Zeroed so that a read past the end gives a length of 0 instead of stray bytes.
        std::uint8_t head[kSegmentBlockHead] = {};
        source_.copy(position, head, sizeof head);
        const std::uint32_t length = getU32(head);
        const std::uint64_t start = position + kSegmentBlockHead;
        const std::uint64_t available = fileLength - std::min(fileLength, start);
        segmentBlock_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, available)));
        source_.copy(start, segmentBlock_.data(), segmentBlock_.size());
        // Moves on by the declared length even if less was held. The position then lies past the
        // file length, and the index below stays empty.
        position = start + length;
    }

    const std::uint32_t declared = getU32(header_ + fh::kChunks);
    std::uint32_t indexed = 0;
    for (; indexed < declared; ++indexed) {
        // A chunk is indexed as soon as its header fits; its body may be cut short.
        if (position + kChunkHeaderSize > fileLength) {
            break;
        }
        ChunkEntry entry;
        source_.copy(position, entry.header, kChunkHeaderSize);
        entry.offset = position;
        entry.handle = handle_;
        const std::uint64_t size36 = kChunkHeaderSize + std::uint64_t{entry.bodyLength()};
        // Chunks of other kinds are stepped over, yet they still count as indexed.
        Stream* s = stream(entry.kind());
        if (s != nullptr) {
            // Buffers are sized by what the file holds, never by a damaged length field.
            const std::uint64_t held = std::min(size36, fileLength - position);
            s->largest = std::max(s->largest, static_cast<std::uint32_t>(held));
            s->chunks.push_back(std::move(entry));
        }
        position += size36;
    }
    // From here on the header in memory describes what was found, and load and firstPictureAt rely
    // on this file length.
    putU32(header_ + fh::kChunks, indexed);
    putU32(header_ + fh::kFileLength, static_cast<std::uint32_t>(fileLength));
    screen_.buffer.resize(screen_.largest);
    audio_.buffer.resize(audio_.largest);
    return 1;
}

// Reads the current chunk, header included, to the start of the stream's buffer and sets the
// offset to its first record. This overwrites the payloads ReadNext returned from the chunk
// before.
bool CPlayFile::load(Stream& s) {
    const ChunkEntry& e = s.chunks[s.index];
    // Held to the bound of the index, so that a body never depends on the sizes of other
    // chunks; the buffer was sized with the same bound.
    const std::uint64_t fileLength = getU32(header_ + fh::kFileLength);
    const std::size_t want =
        static_cast<std::size_t>(std::min({kChunkHeaderSize + std::uint64_t{e.bodyLength()},
                                           fileLength - e.offset, std::uint64_t{s.buffer.size()}}));
    s.loadedLength = static_cast<std::uint32_t>(source_.copy(e.offset, s.buffer.data(), want));
    s.offset = kChunkHeaderSize;
    return s.loadedLength >= kChunkHeaderSize;
}

// Returns -1 when the stream is unknown, closed or at its end, and 0 when a chunk was passed
// without giving a record. Otherwise the result is the payload's offset inside its chunk. The data
// pointer leads into the stream's buffer and holds until another chunk of that stream is loaded.
std::int32_t CPlayFile::ReadNext(std::int32_t kind, const std::uint8_t** data,
                                 std::uint32_t* length, std::uint32_t* delay,
                                 std::int32_t* chunkEnd) {
    *data = nullptr;
    *length = 0;
    *delay = 0;
    *chunkEnd = 0;
    Stream* s = stream(kind);
    if (s == nullptr || handle_ == os::kInvalidFile || s->index >= s->chunks.size()) {
        return -1;
    }
    const auto nextChunk = [&] {
        ++s->index;
        s->offset = 0;
        *chunkEnd = 1;
    };
    const ChunkEntry& e = s->chunks[s->index];
    // An unloaded chunk is judged by its header alone, so an empty one is passed without reading
    // it.
    const bool exhausted = s->offset == 0
                               ? e.bodyLength() < kRecordHeaderSize
                               : std::uint64_t{s->offset} + kRecordHeaderSize > s->loadedLength;
    if (exhausted) {
        nextChunk();
        return 0;
    }
    if (s->offset == 0 && !load(*s)) {
        nextChunk();
        return 0;
    }
    if (std::uint64_t{s->offset} + kRecordHeaderSize > s->loadedLength) {
        nextChunk(); // the body is shorter in the file than its header says
        return 0;
    }
    const std::uint32_t at = s->offset;
    const RecordHeader h = decodeRecordHeader(s->buffer.data() + at);
    *delay = h.delay;
    *length = h.length;
    const std::uint64_t end = std::uint64_t{at} + kRecordHeaderSize + h.length;
    // A payload cut off by the end of the chunk leaves data null while length keeps the recorded
    // value, so callers have to test the pointer.
    if (end <= s->loadedLength) {
        *data = s->buffer.data() + at + kRecordHeaderSize;
    }
    s->offset = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, s->loadedLength));
    // Moving on now lets chunkEnd arrive together with the last record. The buffer is untouched
    // until the next load, so the data pointer still holds.
    if (std::uint64_t{s->offset} + kRecordHeaderSize > s->loadedLength) {
        nextChunk();
    }
    return static_cast<std::int32_t>(std::min<std::uint32_t>(at + kRecordHeaderSize, INT32_MAX));
}

std::uint32_t CPlayFile::GetLength() {
    // The header counts in tenths of the unit returned here: 123 becomes 1230.
    return getU32(header_ + fh::kDuration) * 10;
}

// Finds when the first non-empty record of a screen chunk is due, given the chunk's start time.
// With a start of 1000, an empty record of delay 40 and then a picture of delay 60, the answer is
// 1100. It reads record headers straight from the source, so the stream's buffer and position stay
// as they are. Without a picture the result is later than any time asked for.
std::uint64_t CPlayFile::firstPictureAt(std::uint32_t i, std::uint64_t start) const {
    const ChunkEntry& e = screen_.chunks[i];
    const std::uint64_t fileLength = getU32(header_ + fh::kFileLength);
    const std::uint64_t end =
        std::min(e.offset + kChunkHeaderSize + std::uint64_t{e.bodyLength()}, fileLength);
    std::uint64_t position = start;
    for (std::uint64_t at = e.offset + kChunkHeaderSize; at + kRecordHeaderSize <= end;) {
        std::uint8_t head[kRecordHeaderSize];
        if (source_.copy(at, head, sizeof head) != sizeof head) {
            break;
        }
        const RecordHeader h = decodeRecordHeader(head);
        position += h.delay;
        if (h.length != 0) {
            return position;
        }
        at += kRecordHeaderSize + h.length;
    }
    return UINT64_MAX;
}

// Puts the screen stream at the start of a chunk and returns that chunk's start time, which may
// lie well before the time asked for. A time at or past the end returns 0 and leaves the position
// alone.
std::uint32_t CPlayFile::SeekImage(std::uint32_t time) {
    std::uint64_t start = 0;
    for (std::uint32_t i = 0; i < screen_.chunks.size(); ++i) {
        const std::uint64_t end = start + screen_.chunks[i].duration();
        if (end > time) {
            // Before the chunk's first picture the screen shows what came before it:
            // reading from the key chunk before it rebuilds that.
            while (i > 0 && firstPictureAt(i, start) > time) {
                // Steps back at least once, then on to a key chunk or the first chunk. With three
                // chunks of 1000 each, time 2100 and a first picture at 2300, the start goes from
                // 2000 to 1000, and to 0 if the middle chunk is no key. The outer loop then tests
                // the chunk reached in the same way.
                do {
                    --i;
                    start -= screen_.chunks[i].duration();
                } while (i > 0 && !screen_.chunks[i].isKey());
            }
            screen_.index = i;
            screen_.offset = 0;
            return static_cast<std::uint32_t>(start);
        }
        start = end;
    }
    return 0;
}

// Unlike SeekImage, this stops at a record within the chunk, so the chunk is loaded at once. A
// time at or past the end returns 0 and keeps the position.
std::uint32_t CPlayFile::SeekAudio(std::uint32_t time) {
    std::uint64_t start = 0;
    for (std::uint32_t i = 0; i < audio_.chunks.size(); ++i) {
        const std::uint64_t end = start + audio_.chunks[i].duration();
        if (end <= time) {
            start = end;
            continue;
        }
        audio_.index = i;
        if (!load(audio_)) {
            audio_.offset = 0;
            return static_cast<std::uint32_t>(start);
        }
        std::uint64_t recordStart = start;
        std::uint64_t lastPassed = start;
        while (std::uint64_t{audio_.offset} + kRecordHeaderSize <= audio_.loadedLength) {
            const RecordHeader h = decodeRecordHeader(audio_.buffer.data() + audio_.offset);
            // With a start of 0, delays of 20 each and time 50, the third record would end at 60,
            // so the stream stops before it and 40 is returned.
            if (recordStart + h.delay > time) {
                return static_cast<std::uint32_t>(recordStart);
            }
            lastPassed = recordStart;
            recordStart += h.delay;
            audio_.offset = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                std::uint64_t{audio_.offset} + kRecordHeaderSize + h.length, audio_.loadedLength));
        }
        // The records ended before the chunk's stated duration did. The offset is at the end of
        // the chunk, so the next ReadNext reports a chunk end.
        return static_cast<std::uint32_t>(lastPassed);
    }
    return 0;
}

std::uint32_t CPlayFile::GetVersion() {
    return getU32(header_ + fh::kVersion);
}

std::uint32_t CPlayFile::chunkCount(std::int32_t kind) const {
    const Stream* s = stream(kind);
    return s ? static_cast<std::uint32_t>(s->chunks.size()) : 0;
}

const ChunkEntry* CPlayFile::chunk(std::int32_t kind, std::uint32_t i) const {
    const Stream* s = stream(kind);
    return s && i < s->chunks.size() ? &s->chunks[i] : nullptr;
}

std::uint64_t CPlayFile::duration(std::int32_t kind) const {
    const Stream* s = stream(kind);
    std::uint64_t sum = 0;
    if (s) {
        for (const ChunkEntry& e : s->chunks) {
            sum += e.duration();
        }
    }
    return sum;
}

std::uint32_t CPlayFile::largestChunk(std::int32_t kind) const {
    const Stream* s = stream(kind);
    return s ? s->largest : 0;
}

// Equals chunkCount once the stream has been read to its end.
std::uint32_t CPlayFile::currentChunk(std::int32_t kind) const {
    const Stream* s = stream(kind);
    return s ? s->index : 0;
}

// The pointer is borrowed from this object. The length is what the file really held, which can be
// less than the block declares.
const std::uint8_t* CPlayFile::GetSegmentBlock(std::uint32_t* length, std::uint32_t* segmentsField,
                                               std::uint32_t* markersField) const {
    *length = static_cast<std::uint32_t>(segmentBlock_.size());
    *segmentsField = getU32(header_ + fh::kSegments);
    *markersField = getU16(header_ + fh::kMarkers);
    return segmentBlock_.empty() ? nullptr : segmentBlock_.data();
}

} // namespace norvi::rec
