// The editable copy: making the working copy, indexing, reading the edited streams,
// seeking and closing.
#include "EditFile.h"

#include "SegmentProcess.h"
#include "platform/Path.h"
#include "platform/TempFiles.h"
#include "recording/Conversion.h"
#include "recording/FileSource.h"
#include "recording/Format.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>

namespace norvi {

using rec::ChunkEntry;
using rec::RecordRef;

namespace {
// Starting sizes for the read buffers. index() raises the two chunk buffers to the largest chunk
// it finds; the record buffers grow in ReadNext as payloads need them.
constexpr std::size_t kScreenBufferStart = 0x280000;
constexpr std::size_t kAudioBufferStart = 0x80000;
constexpr std::size_t kRecordBufferStart = 0x80000;
constexpr std::size_t kTemporaryNamesReserve = 100;
// Once the largest chunk reaches this size (131072 bytes), the buffer is requested for use as a
// whole rather than in part.
constexpr std::size_t kWholeBufferFrom = std::size_t{128} << 10;
} // namespace

CEditFile::CEditFile() = default;

CEditFile::~CEditFile() {
    Close();
}

// Converts the recording into a uniquely named working file and opens that with no sharing.
// Returns 1 on success and 0 on failure. The previous recording is closed even when path is null
// or the conversion fails.
std::int32_t CEditFile::Open(const char16_t* path) {
    // Nothing of a previous recording survives: its temporary files go first.
    Close();
    temporaryNames_.reserve(kTemporaryNamesReserve);
    if (path == nullptr) {
        return 0;
    }
    // Stored in the member before the conversion starts, so that Close deletes a half-written file
    // when the conversion fails.
    workingPath_ = os::makeUniqueFile(u"~U");
    std::vector<rec::WrittenChunk> written;
    if (workingPath_.empty() ||
        !rec::ConvertToWorking(path, workingPath_.c_str(),
                               /*dropLeadingSilence=*/false, {}, &written)) {
        Close();
        return 0;
    }
    sourcePath_ = path;
    // The chunk list is a local, lent for this call; index copies the headers it uses out of it.
    return openWorkingCopy(workingPath_, os::ShareNone, &written);
}

// knownChunks may be null, in which case index reads the chunk headers from the file itself.
std::int32_t CEditFile::OpenWorking(const char16_t* path,
                                    const std::vector<rec::WrittenChunk>* knownChunks) {
    Close();
    temporaryNames_.reserve(kTemporaryNamesReserve);
    if (path == nullptr) {
        return 0;
    }
    // Edits never write to the working copy, so the file given serves as one and stays as
    // it is: read-only, shared with readers only, and not ours to delete (no working path).
    sourcePath_ = path;
    return openWorkingCopy(path, os::ShareRead, knownChunks);
}

// Shared tail of Open and OpenWorking: opens the scratch file and the working copy, indexes the
// chunks and evens out the two streams. A failure at any of these opening or indexing steps goes
// through Close, which also removes the files made so far.
std::int32_t CEditFile::openWorkingCopy(const std::u16string& path, unsigned share,
                                        const std::vector<rec::WrittenChunk>* written) {
    // An empty name leaves the scratch handle invalid, which the combined check further down turns
    // into a failed open.
    scratchPath_ = os::makeUniqueFile(u"~U");
    if (!scratchPath_.empty()) {
        scratchHandle_ = os::openFile(scratchPath_, {.access = os::Access::ReadWrite,
                                                     .share = os::ShareNone,
                                                     .disposition = os::Disposition::CreateAlways,
                                                     .temporary = true});
    }
    workingHandle_ = os::openFile(path, {.access = os::Access::Read,
                                         .share = share,
                                         .disposition = os::Disposition::OpenExisting,
                                         .temporary = true});
    // Working-layout files carry no magic; a distribution-layout file would index empty.
    if (scratchHandle_ == os::kInvalidFile || workingHandle_ == os::kInvalidFile ||
        !index(written) || rec::getU32(header_ + rec::fh::kMagic) != 0) {
        Close();
        return 0;
    }

    // Both streams end together: the shorter one is lengthened by silence or a still
    // period, as the first group of the log.
    const std::uint64_t screen = StreamDuration(kScreenStream);
    // For example, with 5000 of screen and 4200 of audio, a gap of 800 is inserted into the audio
    // at 4200. Equal streams get no gap and no log entry here.
    const std::uint64_t audio = StreamDuration(kAudioStream);
    if (audio < screen) {
        InsertGap(kAudioStream, audio, screen - audio, 1);
    } else if (screen < audio) {
        InsertGap(kScreenStream, screen, audio - screen, 1);
    }
    // Zeroed after the padding, so the count starts at 0 for the user's edits whether or not a gap
    // was inserted.
    changeCounter_ = 0;
    return 1;
}

// Builds the chunk lists of both streams by walking the file: file header, length-prefixed segment
// block, then chunk after chunk. Bodies stay on disk and are parsed by Expand on demand. Returns
// false when the file header or the segment block's length cannot be read in full; a file cut off
// later is indexed as far as it goes.
bool CEditFile::index(const std::vector<rec::WrittenChunk>* written) {
    const std::int64_t size = os::fileSize(workingHandle_);
    // The comparison is signed, so a negative size is rejected here before the cast to unsigned
    // below.
    if (size < static_cast<std::int64_t>(rec::kFileHeaderSize)) {
        return false;
    }
    rec::FileSource& source = workingView_;
    source.attach(workingHandle_, static_cast<std::uint64_t>(size));
    if (source.copy(0, header_, sizeof header_) != sizeof header_) {
        return false;
    }
    // The smaller of the declared and the actual length bounds the walk: a header that claims
    // 1000000 bytes in a file of 800000 gives 800000.
    const std::uint64_t fileLength = std::min<std::uint64_t>(
        rec::getU32(header_ + rec::fh::kFileLength), static_cast<std::uint64_t>(size));
    std::uint8_t head[rec::kSegmentBlockHead] = {};
    if (source.copy(rec::kFileHeaderSize, head, sizeof head) != sizeof head) {
        return false;
    }
    const std::uint32_t blockLength = rec::getU32(head);
    const std::uint64_t blockStart = rec::kFileHeaderSize + rec::kSegmentBlockHead;
    // A block that does not fit, or that has no segment store to go to, is not loaded, but the
    // walk still steps over its declared length. The sum is 64-bit and cannot wrap.
    if (segments_ != nullptr && blockStart + blockLength <= fileLength) {
        std::vector<std::uint8_t> block(blockLength);
        source.copy(blockStart, block.data(), block.size());
        segments_->LoadBlock(block.data(), blockLength, rec::getU32(header_ + rec::fh::kSegments),
                             rec::getU16(header_ + rec::fh::kMarkers));
    }

    std::size_t screenCapacity = kScreenBufferStart;
    std::size_t audioCapacity = kAudioBufferStart;
    std::size_t largestScreen = 0;
    std::size_t largestAudio = 0;
    std::uint64_t position = blockStart + blockLength;
    const std::uint32_t declared = rec::getU32(header_ + rec::fh::kChunks);
    std::uint32_t indexed = 0;
    // Ends at the declared count or where no full chunk header fits any more, whichever comes
    // first.
    for (; indexed < declared && position + rec::kChunkHeaderSize <= fileLength; ++indexed) {
        ChunkEntry entry;
        // The conversion that wrote the file knows its headers: no need to read them back.
        if (written != nullptr && indexed < written->size() &&
            (*written)[indexed].offset == position) {
            // A known header is used only if its offset matches the walk's position; on a mismatch
            // the file decides.
            std::memcpy(entry.header, (*written)[indexed].header, rec::kChunkHeaderSize);
        } else {
            source.read(position, entry.header, rec::kChunkHeaderSize);
        }
        entry.offset = position;
        entry.handle = workingHandle_;
        // The full size by the chunk's own header, while held is the part really in the file: a
        // chunk of 5000 bytes with 3000 left counts as 3000 for the buffers. It is still indexed,
        // and the step of 5000 then ends the walk.
        const std::uint64_t size36 = rec::kChunkHeaderSize + std::uint64_t{entry.bodyLength()};
        const auto held = static_cast<std::size_t>(std::min(size36, fileLength - position));
        if (entry.kind() == rec::kScreenChunk) {
            largestScreen = std::max(largestScreen, held);
            screenCapacity = std::max(screenCapacity, held);
            screen_.chunks.push_back(std::move(entry));
        } else if (entry.kind() == rec::kAudioChunk) {
            largestAudio = std::max(largestAudio, held);
            audioCapacity = std::max(audioCapacity, held);
            audio_.chunks.push_back(std::move(entry));
        }
        // Uses the size computed earlier, because entry may have been moved from by now. A chunk
        // of neither kind is stepped over and counted, but joins no stream.
        position += size36;
    }
    // The copy of the header in memory now gives the number of chunks actually walked, not the
    // declared one.
    rec::putU32(header_ + rec::fh::kChunks, indexed);
    // Sized for the largest chunk, at least the starting size: a chunk read touches as
    // much of it as the chunk is long; faulting in more than a few dozen small pages
    // costs more than clearing a huge one.
    const auto use = [](std::size_t largest) {
        return largest >= kWholeBufferFrom ? rec::LargeUse::Whole : rec::LargeUse::Partly;
    };
    screen_.buffer = rec::allocateLarge(screenCapacity, use(largestScreen));
    // A failed allocation is not an error here: capacity 0 makes loadChunk try again with the size
    // of the chunk it needs.
    screen_.capacity = screen_.buffer ? screenCapacity : 0;
    audio_.buffer = rec::allocateLarge(audioCapacity, use(largestAudio));
    audio_.capacity = audio_.buffer ? audioCapacity : 0;
    // Touched only as far as payloads read through references need.
    screen_.recordBuffer.reserve(kRecordBufferStart);
    audio_.recordBuffer.reserve(kRecordBufferStart);
    return true;
}

// Brings the object back to its unopened state; it can be called repeatedly, and on a half-opened
// file. The order matters: the view goes before the handle it reads through, and handles are
// closed before their files are deleted, since an open file may refuse deletion.
void CEditFile::Close() {
    workingView_.reset();
    if (workingHandle_ != os::kInvalidFile) {
        os::closeFile(workingHandle_);
        workingHandle_ = os::kInvalidFile;
    }
    if (scratchHandle_ != os::kInvalidFile) {
        os::closeFile(scratchHandle_);
        scratchHandle_ = os::kInvalidFile;
    }
    scratchLength_ = 0;
    speechSpans_.clear();
    scratchOrigins_.clear();
    for (os::FileHandle h : sourceHandles_) {
        os::closeFile(h);
    }
    sourceHandles_.clear();
    undoLog_.clear();
    // Replacing the whole stream drops chunks, buffers and read position together, so no loaded
    // chunk can be mistaken for one of the next recording.
    screen_ = Stream{};
    audio_ = Stream{};
    // Empty after OpenWorking, which is what keeps the caller's own file from being deleted.
    if (!workingPath_.empty()) {
        os::deleteFile(workingPath_);
        workingPath_.clear();
    }
    if (!scratchPath_.empty()) {
        os::deleteFile(scratchPath_);
        scratchPath_.clear();
    }
    for (const std::u16string& name : temporaryNames_) {
        os::deleteFile(name);
    }
    temporaryNames_.clear();
    std::memset(header_, 0, sizeof header_);
    sourcePath_.clear();
    screenClipboard_.clear();
    audioClipboard_.clear();
    changeCounter_ = 0;
    keyRecord_ = false;
}

std::uint32_t CEditFile::ChunkCount(std::int32_t kind) const {
    return validKind(kind) ? static_cast<std::uint32_t>(stream(kind).chunks.size()) : 0;
}

// Summed afresh on each call, so it follows edits without a cached total. The sum is 64-bit
// because many 32-bit chunk durations can exceed 32 bits.
std::uint64_t CEditFile::StreamDuration(std::int32_t kind) const {
    if (!validKind(kind)) {
        return 0;
    }
    std::uint64_t sum = 0;
    for (const ChunkEntry& e : stream(kind).chunks) {
        sum += e.duration();
    }
    return sum;
}

// Opening makes the streams equally long, but an edit to one of them can leave them different; the
// longer one counts.
std::uint64_t CEditFile::TotalDuration() const {
    return std::max(StreamDuration(kScreenStream), StreamDuration(kAudioStream));
}

std::uint32_t CEditFile::ChunkDuration(std::int32_t kind, std::uint32_t i) const {
    const ChunkEntry* e = Chunk(kind, i);
    return e ? e->duration() : 0;
}

// An index past the last chunk yields the duration of the whole stream.
std::uint64_t CEditFile::ChunkPosition(std::int32_t kind, std::uint32_t i) const {
    if (!validKind(kind)) {
        return 0;
    }
    const auto& chunks = stream(kind).chunks;
    std::uint64_t sum = 0;
    for (std::uint32_t k = 0; k < i && k < chunks.size(); ++k) {
        sum += chunks[k].duration();
    }
    return sum;
}

// The pointer refers into the chunk vector, so it must not be kept across an edit that adds or
// removes chunks.
const ChunkEntry* CEditFile::Chunk(std::int32_t kind, std::uint32_t i) const {
    if (!validKind(kind) || i >= stream(kind).chunks.size()) {
        return nullptr;
    }
    return &stream(kind).chunks[i];
}

// An index past the end is clamped to the last chunk. With key chunks 0 and 4, asking for 6 gives
// 4 and asking for 3 gives 0. Chunk 0 is returned even if it is not a key chunk, which also stops
// the countdown before it wraps.
std::uint32_t CEditFile::KeyChunkAtOrBefore(std::uint32_t c) const {
    const auto& chunks = screen_.chunks;
    if (chunks.empty()) {
        return 0;
    }
    for (std::uint32_t k =
             std::min<std::uint32_t>(c, static_cast<std::uint32_t>(chunks.size() - 1));
         ; --k) {
        if (chunks[k].isKey() || k == 0) {
            return k;
        }
    }
}

// Turns a stored chunk into a list of references to its payloads, which edits can then change
// without touching the file. False means there is no such chunk; on true the list exists, though
// it may be empty when the body could not be read.
bool CEditFile::Expand(std::int32_t kind, std::uint32_t i) {
    if (!validKind(kind) || i >= stream(kind).chunks.size()) {
        return false;
    }
    ChunkEntry& e = stream(kind).chunks[i];
    // An existing list is kept, since it may already carry edits that the stored body does not
    // know.
    if (e.records) {
        return true;
    }
    // The stored body is parsed on its own, leaving the player's read position alone: where
    // it lies in the working copy's mapping, or else read.
    std::vector<std::uint8_t> copy;
    std::size_t got = e.bodyLength();
    const std::uint8_t* body = e.handle == workingHandle_
                                   ? workingView_.at(e.offset + rec::kChunkHeaderSize, got)
                                   : nullptr;
    if (body == nullptr) {
        copy.resize(got);
        // Cleared first, so that a failed read which sets no count leads to an empty list instead
        // of parsing the zeroed buffer.
        got = 0;
        os::readAt(e.handle, e.offset + rec::kChunkHeaderSize, copy.data(), copy.size(), &got);
        body = copy.data();
    }
    auto list = std::make_unique<rec::RecordList>();
    const std::uint32_t duration = e.duration();
    std::uint32_t sum = 0;
    std::size_t at = 0;
    while (at + rec::kRecordHeaderSize <= got) {
        const rec::RecordHeader h = rec::decodeRecordHeader(body + at);
        // Once the duration is reached, updates that take no time still belong to the
        // chunk (a large update split in parts); the next one that takes time does not.
        if (duration != 0 && sum >= duration && h.delay != 0) {
            // With a duration of 100 and delays 60, 40, 0 and 30, the first three are kept: the
            // sum is 100 after the second, the third takes no time, and the fourth ends the list.
            break;
        }
        const std::size_t payload = at + rec::kRecordHeaderSize;
        if (payload + h.length > got) {
            break; // a read that fails ends the list
        }
        // A record with neither payload nor delay has no effect and is left out, so list positions
        // can differ from the order in the stored body. One with a delay alone becomes a reference
        // without handle: a wait with no data.
        if (h.length != 0 || h.delay != 0) {
            RecordRef ref;
            ref.delay = h.delay;
            ref.length = h.length;
            ref.handle = h.length ? e.handle : os::kInvalidFile;
            ref.offset = h.length ? e.offset + rec::kChunkHeaderSize + payload : 0;
            list->push_back(ref);
        }
        sum += h.delay;
        at = payload + h.length;
    }
    // The list sums to the entry's duration; the correction is 16-bit like the delays.
    if (!list->empty()) {
        // With a duration of 100, delays 60 and 50 sum to 110, so the last becomes 40; delays 50
        // and 40 sum to 90, so the last becomes 50. The unsigned difference wraps, and the cast to
        // 16 bits brings it back.
        list->back().delay = static_cast<std::uint16_t>(list->back().delay + (duration - sum));
    }
    e.records = std::move(list);
    return true;
}

// Finds the record whose span, from its start up to but excluding start plus delay, contains time.
// Chunks are skipped by duration, so just the chunk that is hit gets expanded. Records without
// delay are passed over: in a chunk at 1000 with delays 30, 0 and 50, time 1030 gives record 2
// with start 1030.
StreamLocus CEditFile::Locate(std::int32_t kind, std::uint64_t time) {
    StreamLocus locus;
    if (!validKind(kind) || stream(kind).chunks.empty()) {
        return locus;
    }
    auto& chunks = stream(kind).chunks;
    locus.empty = false;
    std::uint64_t chunkStart = 0;
    for (std::uint32_t c = 0; c < chunks.size(); ++c) {
        const std::uint64_t end = chunkStart + chunks[c].duration();
        if (end > time) {
            Expand(kind, c);
            std::uint64_t start = chunkStart;
            const rec::RecordList& refs = *chunks[c].records;
            for (std::uint32_t r = 0; r < refs.size(); ++r) {
                if (start + refs[r].delay > time) {
                    locus.chunk = c;
                    locus.record = r;
                    locus.start = start;
                    return locus;
                }
                start += refs[r].delay;
            }
            // Reached when the list does not cover the chunk's duration, as with an unreadable
            // body. The chunk's own start is reported then.
            locus.chunk = c;
            locus.record = static_cast<std::uint32_t>(refs.empty() ? 0 : refs.size() - 1);
            locus.start = chunkStart;
            return locus;
        }
        chunkStart = end;
    }
    // At or beyond the end: the last reference of the last chunk.
    const auto last = static_cast<std::uint32_t>(chunks.size() - 1);
    Expand(kind, last);
    const rec::RecordList& refs = *chunks[last].records;
    // chunkStart is the stream's full duration by now; going back one chunk and adding the delays
    // before the last record gives that record's start.
    std::uint64_t start = chunkStart - chunks[last].duration();
    locus.chunk = last;
    locus.record = refs.empty() ? 0 : static_cast<std::uint32_t>(refs.size() - 1);
    for (std::uint32_t r = 0; r < locus.record; ++r) {
        start += refs[r].delay;
    }
    locus.start = start;
    // Tells callers that time lies behind the record, not in it; DeleteAudio relies on this to
    // include the last record in its range.
    locus.atEnd = true;
    return locus;
}

// Returns the offset of the appended data, or -1. The length advances only after a complete write,
// so the next append overwrites whatever a failed one left behind.
std::int64_t CEditFile::AppendScratch(const void* data, std::uint32_t length) {
    std::size_t done = 0;
    if (scratchHandle_ == os::kInvalidFile ||
        !os::writeAt(scratchHandle_, scratchLength_, data, length, &done) || done != length) {
        return -1;
    }
    const std::uint64_t at = scratchLength_;
    scratchLength_ += length;
    return static_cast<std::int64_t>(at);
}

// Reads by explicit offset into the caller's vector, so ReadNext's position and buffers stay as
// they are. On failure out is emptied, and a partial payload is not handed on.
bool CEditFile::ReadPayload(const RecordRef& ref, std::vector<std::uint8_t>& out) const {
    out.resize(ref.length);
    if (ref.length == 0) {
        return true;
    }
    std::size_t done = 0;
    if (ref.handle == os::kInvalidFile ||
        !os::readAt(ref.handle, ref.offset, out.data(), ref.length, &done) || done != ref.length) {
        out.clear();
        return false;
    }
    return true;
}

// Reads header and body of one chunk into the stream's buffer, which is replaced only when too
// small. Pointers that ReadNext returned into it do not outlive the next load.
bool CEditFile::loadChunk(Stream& s, const ChunkEntry& e) {
    // Read, not mapped: on a sequential pass a read into the reused buffer costs less than
    // faulting in the pages of a mapping.
    const std::size_t size = rec::kChunkHeaderSize + e.bodyLength();
    if (s.capacity < size) {
        rec::LargeBuffer bigger = rec::allocateLarge(size);
        if (!bigger) {
            s.loaded = false;
            s.loadedLength = 0; // read as an empty chunk
            return false;
        }
        s.buffer = std::move(bigger);
        s.capacity = size;
    }
    std::size_t done = 0;
    os::readAt(e.handle, e.offset, s.buffer.get(), size, &done);
    // The loaded chunk is remembered by offset and handle, not by index, because edits can shift
    // indexes. A short read is kept with its real length, and ReadNext stays within that.
    s.loaded = true;
    s.loadedOffset = e.offset;
    s.loadedHandle = e.handle;
    s.loadedLength = static_cast<std::uint32_t>(done);
    return done >= rec::kChunkHeaderSize;
}

// Delivers one record per call and advances. Returns -1 past the last chunk, the payload's offset
// within the chunk for a record parsed from the buffer, and 0 for a record from a list, for a
// chunk end without a record and for an invalid kind. Callers must check data for null, since a
// payload that could not be read still comes with its delay.
std::int32_t CEditFile::ReadNext(std::int32_t kind, const std::uint8_t** data,
                                 std::uint32_t* length, std::uint32_t* delay,
                                 std::int32_t* chunkEnd) {
    *data = nullptr;
    *length = 0;
    *delay = 0;
    *chunkEnd = 0;
    if (!validKind(kind)) {
        return 0;
    }
    Stream& s = stream(kind);
    const bool screen = kind == kScreenStream;
    if (s.index >= s.chunks.size()) {
        return -1;
    }
    const ChunkEntry& e = s.chunks[s.index];
    const auto nextChunk = [&] {
        ++s.index;
        // For audio, 0 marks that a chunk must be loaded before parsing; screen chunks are loaded
        // by the entry check instead.
        s.byteOffset = screen ? rec::kChunkHeaderSize : 0;
        s.record = 0;
        *chunkEnd = 1;
    };
    const bool sameEntry = s.loaded && s.loadedOffset == e.offset && s.loadedHandle == e.handle;
    // Audio switches to the list as soon as one exists; screen needs an edit too, so a chunk
    // expanded merely for a seek is still read from the buffer. The list path counts in record,
    // the buffer path in byteOffset.
    const bool useList = e.records && (!screen || e.editCount != 0);

    if (screen && !sameEntry) {
        loadChunk(s, e);
        s.byteOffset = rec::kChunkHeaderSize;
    }
    if (useList) {
        if (screen) {
            keyRecord_ = e.isKey() && s.record == 0;
        }
        const rec::RecordList& refs = *e.records;
        // Also the way out of a chunk whose last reference was delivered by the call before, and
        // of an empty list: the position moves on and no data is returned.
        if (s.record >= refs.size()) {
            nextChunk();
            return 0;
        }
        const RecordRef& ref = refs[s.record];
        *chunkEnd = s.record + 1 == refs.size() ? 1 : 0;
        *delay = ref.delay;
        if (ref.handle != os::kInvalidFile && ref.length != 0) {
            if (s.recordBuffer.size() < ref.length) {
                // Only ever grown, so the pointer handed out holds until the next read from the
                // same stream.
                s.recordBuffer.resize(ref.length);
            }
            std::size_t done = 0;
            if (os::readAt(ref.handle, ref.offset, s.recordBuffer.data(), ref.length, &done) &&
                done == ref.length) {
                *data = s.recordBuffer.data();
                *length = ref.length;
            }
        }
        ++s.record;
        return 0;
    }

    if (!screen && (s.byteOffset == 0 || !sameEntry)) {
        loadChunk(s, e);
        s.byteOffset = rec::kChunkHeaderSize;
    }
    if (screen) {
        keyRecord_ = e.isKey() && s.byteOffset == rec::kChunkHeaderSize;
    }
    // Too few bytes left for a record header, as in an empty or unloadable chunk: skip to the next
    // one without a record.
    if (std::uint64_t{s.byteOffset} + rec::kRecordHeaderSize > s.loadedLength) {
        nextChunk();
        return 0;
    }
    const std::uint32_t at = s.byteOffset;
    const rec::RecordHeader h = rec::decodeRecordHeader(s.buffer.get() + at);
    const std::uint64_t end = std::uint64_t{at} + rec::kRecordHeaderSize + h.length;
    *delay = h.delay;
    *length = h.length;
    if (end <= s.loadedLength) {
        *data = s.buffer.get() + at + rec::kRecordHeaderSize;
    }
    // A record that claims more than was loaded is clamped to the loaded end, which makes the
    // check below close the chunk.
    s.byteOffset = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, s.loadedLength));
    if (std::uint64_t{s.byteOffset} + rec::kRecordHeaderSize > s.loadedLength) {
        nextChunk();
    }
    return static_cast<std::int32_t>(std::min<std::uint32_t>(
        at + static_cast<std::uint32_t>(rec::kRecordHeaderSize), INT32_MAX));
}

std::uint32_t CEditFile::GetLength() {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(TotalDuration(), UINT32_MAX));
}

// Places the screen reader on a key chunk from which the image at time can be rebuilt and returns
// that chunk's start, not time itself; the caller reads forward from there.
std::uint32_t CEditFile::SeekImage(std::uint32_t time) {
    // Chunk durations always equal their record lists' sums, so the walk needs no lists.
    std::uint64_t start = 0;
    for (std::uint32_t c = 0; c < screen_.chunks.size(); ++c) {
        const std::uint64_t end = start + screen_.chunks[c].duration();
        if (end > time) {
            std::uint32_t key = KeyChunkAtOrBefore(c);
            // Before a key chunk's first picture the screen still shows the chunks before
            // it: reading from there would leave it blank.
            while (key > 0 && FirstPictureAt(key) > time) {
                // Starting from key - 1 makes the search move strictly backwards, so it ends at
                // chunk 0 at the latest.
                key = KeyChunkAtOrBefore(key - 1);
            }
            screen_.index = key;
            // Both positions are reset because ReadNext uses one or the other, depending on
            // whether the chunk was edited.
            screen_.byteOffset = rec::kChunkHeaderSize;
            screen_.record = 0;
            return static_cast<std::uint32_t>(ChunkPosition(kScreenStream, key));
        }
        start = end;
    }
    // A time at or past the end, or an empty stream, rewinds to the beginning.
    screen_.index = 0;
    screen_.byteOffset = rec::kChunkHeaderSize;
    screen_.record = 0;
    return 0;
}

// A record's delay passes before its picture counts: a chunk at 4000 with an empty record of 300
// and a picture of 20 gives 4320. Without a picture the result is the maximum, later than any time
// sought, so SeekImage goes further back.
std::uint64_t CEditFile::FirstPictureAt(std::uint32_t c) {
    if (!Expand(kScreenStream, c)) {
        return UINT64_MAX;
    }
    std::uint64_t position = ChunkPosition(kScreenStream, c);
    for (const RecordRef& ref : *screen_.chunks[c].records) {
        position += ref.delay;
        if (ref.length != 0) {
            return position;
        }
    }
    return UINT64_MAX;
}

// Returns the start of the record that holds time, which may be earlier than time; past the end it
// is the last record. Locate has expanded the chunk, so ReadNext continues by record index from
// here. An empty stream leaves the position alone.
std::uint32_t CEditFile::SeekAudio(std::uint32_t time) {
    const StreamLocus locus = Locate(kAudioStream, time);
    if (locus.empty) {
        return 0;
    }
    audio_.index = locus.chunk;
    audio_.record = locus.record;
    audio_.byteOffset = 0;
    return static_cast<std::uint32_t>(locus.start);
}

// Read from the header in memory, which Close zeroes, so the result is 0 after closing.
std::uint32_t CEditFile::GetVersion() {
    return rec::getU32(header_ + rec::fh::kVersion);
}

} // namespace norvi
