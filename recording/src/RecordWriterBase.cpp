/*
 * Does the file work shared by the recording writers: it creates the file with its header and
 * segment block, places chunks one after another and keeps the counts in the header. A chunk
 * arrives as one run of bytes or as a ChunkBuffer, whose own bytes alternate with payloads left in
 * the caller's memory. Chunks are written at once or, with write-behind, gathered into batches for
 * a BackgroundWriter. The header is changed in memory first, and rewriteHeader sends it to the
 * file after the chunks it counts. writePosition_ is where the next chunk belongs, even while
 * earlier ones are still queued.
 */
#include "recording/RecordWriterBase.h"

#include "recording/BackgroundWriter.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace norvi::rec {

namespace {
// Bytes written directly before write-back is started: two writes of 40000 bytes pass the limit of
// 65536, one does not.
constexpr std::size_t kFlushEvery = 0x10000;
// Write-behind collects chunks into batches of this size.
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
constexpr std::size_t kTellingChunk = 4096;
} // namespace

CRecordWriterBase::CRecordWriterBase(const std::uint8_t magic[4], unsigned share) : share_(share) {
    std::memcpy(header_ + fh::kMagic, magic, 4);
    putU32(header_ + fh::kVersion, kDefaultVersion);
    putU32(header_ + fh::kFileLength, kFileHeaderSize);
    putU32(header_ + fh::kSegments, 1);
}

CRecordWriterBase::~CRecordWriterBase() {
    // Records still held in a derived class's buffer are lost by now, so derived destructors flush
    // first.
    closeFile();
}

void CRecordWriterBase::SetVersion(std::uint32_t version) {
    putU32(header_ + fh::kVersion, version);
}

// Keeps only the description part of the given chunk header; null turns the template off again.
void CRecordWriterBase::SetTemplate(const std::uint8_t* chunkHeader) {
    hasTemplate_ = chunkHeader != nullptr;
    if (hasTemplate_) {
        std::memcpy(template_, chunkHeader + ch::kDescription, sizeof template_);
    }
}

// Must come before the first create, which writes the block. A null or empty block changes
// nothing.
void CRecordWriterBase::SetSegmentBlock(const std::uint8_t* data, std::uint32_t length,
                                        std::uint32_t segmentsField, std::uint32_t markersField) {
    if (data == nullptr || length == 0) {
        return;
    }
    segmentBlock_.assign(data, data + length);
    putU32(header_ + fh::kSegments, segmentsField);
    putU16(header_ + fh::kMarkers, static_cast<std::uint16_t>(markersField));
}

// Replaces the entries of a block already in the file. Chunks follow right behind it, so the new
// data may be shorter but never longer. It is refused with write-behind, where rewriteHeader may
// merely postpone the header and the order of the three writes would no longer hold.
bool CRecordWriterBase::RewriteSegmentBlock(const std::uint8_t* data, std::uint32_t length,
                                            std::uint32_t segmentsField,
                                            std::uint32_t markersField) {
    if (handle_ == os::kInvalidFile || !blockWritten_ || writeBehind_ != 0 ||
        length > segmentBlock_.size() || (data == nullptr && length != 0)) {
        return false;
    }
    // The header counts no entries while the block changes, so a file cut off here reads
    // the old entries or none, never entries at the wrong place.
    putU32(header_ + fh::kSegments, 1);
    putU16(header_ + fh::kMarkers, 0);
    if (!rewriteHeader()) {
        return false;
    }
    // Zeros fill the rest, so no old entries remain: 60 new bytes in a block of 100 are followed
    // by 40 zeros.
    std::fill(std::copy(data, data + length, segmentBlock_.begin()), segmentBlock_.end(),
              std::uint8_t{0});
    if (!writeThrough(kFileHeaderSize + kSegmentBlockHead, segmentBlock_.data(),
                      segmentBlock_.size())) {
        return false;
    }
    putU32(header_ + fh::kSegments, segmentsField);
    putU16(header_ + fh::kMarkers, static_cast<std::uint16_t>(markersField));
    return rewriteHeader();
}

std::int32_t CRecordWriterBase::create(const char16_t* path) {
    closeFile();
    // Cleared after closeFile, whose last writes may still set it for the previous file.
    writeFailed_ = false;
    std::int32_t created = 0;
    if (os::copyPath(path_, path)) {
        handle_ = os::openFile(path_, {.access = os::Access::ReadWrite,
                                       .share = share_,
                                       .disposition = os::Disposition::CreateAlways,
                                       .temporary = true});
        created = handle_ != os::kInvalidFile ? 1 : 0;
    }
    // The head is written in any case; without a file the writes simply fail.
    writeThrough(0, header_, kFileHeaderSize);
    writePosition_ = kFileHeaderSize;
    if (!blockWritten_) {
        if (segmentBlock_.empty()) {
            segmentBlock_.assign(kMinSegmentBlock, 0);
        }
        const auto length = static_cast<std::uint32_t>(segmentBlock_.size());
        std::uint8_t head[kSegmentBlockHead] = {};
        putU32(head, length);
        writeThrough(kFileHeaderSize, head, sizeof head);
        writeThrough(kFileHeaderSize + kSegmentBlockHead, segmentBlock_.data(), length);
        // The length set at construction covers the header alone, so the block and its head are
        // added before the header is written again.
        putU32(header_ + fh::kFileLength,
               getU32(header_ + fh::kFileLength) + length + kSegmentBlockHead);
        rewriteHeader();
        writePosition_ = kFileHeaderSize + kSegmentBlockHead + length;
        blockWritten_ = true;
    }
    return created;
}

bool CRecordWriterBase::writeThrough(std::uint64_t offset, const void* data, std::size_t length) {
    const os::WritePiece piece{data, length};
    return writeThrough(offset, &piece, 1, length);
}

// A short write counts as a failure just like an error. The failure flag then stays set until the
// next create. A missing file returns false without setting it.
bool CRecordWriterBase::writeThrough(std::uint64_t offset, const os::WritePiece* pieces,
                                     std::size_t count, std::size_t length) {
    if (handle_ == os::kInvalidFile) {
        return false;
    }
    std::size_t done = 0;
    const bool ok = count == 1 ? os::writeAt(handle_, offset, pieces[0].data, length, &done)
                               : os::writeGather(handle_, offset, pieces, count, &done);
    if (!ok || done != length) {
        writeFailed_ = true;
        return false;
    }
    unflushed_ += length;
    if (unflushed_ > kFlushEvery) {
        os::startWriteBack(handle_);
        unflushed_ = 0;
    }
    return true;
}

// True may mean only that the header is postponed; the next batch or WritePending carries it.
bool CRecordWriterBase::rewriteHeader() {
    // With writes in flight the header follows them, or it could land before the chunks
    // it counts.
    if (background_) {
        headerBehind_ = true;
        return true;
    }
    headerBehind_ = false;
    return writeThrough(0, header_, kFileHeaderSize);
}

// Everything queued is finished first, because the old writer was built with the old limit. A new
// one starts with the next chunk; 0 goes back to direct writes.
void CRecordWriterBase::SetWriteBehind(std::size_t queuedBytes) {
    WritePending();
    background_.reset();
    writeBehind_ = queuedBytes;
}

void CRecordWriterBase::ReserveSpace(std::uint64_t bytes) {
    if (handle_ != os::kInvalidFile && os::reserveSpace(handle_, bytes)) {
        reserved_ = std::max(reserved_, bytes);
    }
}

// Hands over the open batch and waits until the writer is done. Payloads referenced in place have
// to stay valid until then. The result covers all writes since create, not just the latest.
bool CRecordWriterBase::WritePending() {
    if (background_) {
        submitBatch();
        if (!background_->wait()) {
            writeFailed_ = true;
        }
    } else if (headerBehind_ && !writeFailed_) {
        rewriteHeader();
    }
    return !writeFailed_;
}

// Also used while the file stays open: a later chunk simply starts a new background writer. The
// size is taken after the writer is gone, when it no longer changes.
bool CRecordWriterBase::finishFile() {
    const bool written = WritePending();
    background_.reset();
    // Only a file that ended short of its reserve keeps blocks past its end.
    if (reserved_ != 0 && handle_ != os::kInvalidFile &&
        static_cast<std::uint64_t>(std::max<std::int64_t>(os::fileSize(handle_), 0)) < reserved_) {
        os::releaseReserve(handle_);
    }
    reserved_ = 0;
    return written;
}

void CRecordWriterBase::closeFile() {
    // The background writer uses this handle, so it has to end before the handle is closed.
    finishFile();
    if (handle_ != os::kInvalidFile) {
        os::closeFile(handle_);
        handle_ = os::kInvalidFile;
    }
}

// The unit of the duration is the caller's choice, and body excludes the chunk header itself. The
// description is always written, as the buffer may still hold that of an earlier chunk.
void CRecordWriterBase::fillChunkHeader(std::uint8_t* chunk, std::uint32_t duration,
                                        std::uint32_t body, std::uint8_t kind,
                                        bool withTemplate) const {
    chunk[ch::kTag] = kChunkTag;
    putU32(chunk + ch::kDuration, duration);
    putU32(chunk + ch::kBodyLength, body);
    if (withTemplate && hasTemplate_) {
        std::memcpy(chunk + ch::kDescription, template_, sizeof template_);
    } else {
        std::memset(chunk + ch::kDescription, 0, ch::kDescriptionLength);
    }
    chunk[ch::kKind] = kind;
}

// These bytes count as own bytes, so with write-behind they are copied or written before this
// returns and the caller may reuse them.
bool CRecordWriterBase::writeChunk(const std::uint8_t* bytes, std::size_t size) {
    chunkPieces_.assign(1, os::WritePiece{bytes, size});
    return writePieces(bytes, size, size);
}

bool CRecordWriterBase::writeChunk(const ChunkBuffer& chunk) {
    if (chunk.splices.empty()) {
        return writeChunk(chunk.data.get(), chunk.fill);
    }
    chunkPieces(chunk, chunkPieces_);
    return writePieces(chunk.data.get(), chunk.fill, chunk.size());
}

// Puts the chunk in file order. With 120 own bytes and a payload of 5000 spliced in at 60, the
// pieces are 60, 5000 and 60 bytes long. Splices at the same place follow each other with no empty
// piece between them.
void CRecordWriterBase::chunkPieces(const ChunkBuffer& chunk, std::vector<os::WritePiece>& pieces) {
    pieces.clear();
    std::size_t from = 0;
    for (const ChunkBuffer::Splice& splice : chunk.splices) {
        if (splice.at > from) {
            pieces.push_back({chunk.data.get() + from, splice.at - from});
        }
        pieces.push_back({splice.data, splice.length});
        from = splice.at;
    }
    if (chunk.fill > from) {
        pieces.push_back({chunk.data.get() + from, chunk.fill - from});
    }
}

// Expects the pieces in chunkPieces_, with own and ownSize marking the range that must be copied.
// The position and header counts advance only when the chunk is accepted, so after a failure the
// same chunk can be tried again at the same place.
bool CRecordWriterBase::writePieces(const std::uint8_t* own, std::size_t ownSize,
                                    std::size_t size) {
    if (startBehind()) {
        // Own bytes are copied, as their buffer is reused at once; spliced payloads stay
        // where the caller keeps them until everything is written, except short ones,
        // which cost less to copy than to gather.
        const auto copied = [&](const os::WritePiece& piece) {
            const auto* p = static_cast<const std::uint8_t*>(piece.data);
            return (p >= own && p < own + ownSize) || piece.length < kInPlaceMin;
        };
        std::size_t copyBytes = 0;
        for (const os::WritePiece& piece : chunkPieces_) {
            copyBytes += copied(piece) ? piece.length : 0;
        }
        // batchBytes_ also counts payloads left in place, so a batch that copies little is still
        // sent once it reaches 1 MiB. The test comes before adding, so the last chunk may carry it
        // past that size.
        if (batchFill_ + copyBytes > batch_.capacity || batchBytes_ >= kBatchBytes) {
            submitBatch();
        }
        if (!batch_.data) {
            // Batches of chunks like this one: filled by copies, which pays for huge pages,
            // or left mostly untouched by runs written from the caller's memory. A chunk of
            // a few bytes tells nothing.
            const bool filled = size >= kTellingChunk && copyBytes * 4 >= size;
            batch_.data = allocateLarge(kBatchBytes, filled ? LargeUse::Whole : LargeUse::Partly);
            batch_.capacity = batch_.data ? kBatchBytes : 0;
        }
        // A failed allocation leaves the capacity at 0, so a chunk with bytes to copy takes the
        // direct path below.
        if (copyBytes <= batch_.capacity) {
            // Only the first chunk sets the offset; the others follow it without a gap.
            if (batchBytes_ == 0) {
                batchOffset_ = writePosition_;
            }
            for (const os::WritePiece& piece : chunkPieces_) {
                if (!copied(piece)) {
                    batchPieces_.push_back(piece);
                    continue;
                }
                std::uint8_t* to = batch_.data.get() + batchFill_;
                std::memcpy(to, piece.data, piece.length);
                batchFill_ += piece.length;
                // A copy that begins where the last piece ends extends it, so a row of fully
                // copied chunks goes out as a single piece.
                if (!batchPieces_.empty() &&
                    static_cast<const std::uint8_t*>(batchPieces_.back().data) +
                            batchPieces_.back().length ==
                        to) {
                    batchPieces_.back().length += piece.length;
                } else {
                    batchPieces_.push_back({to, piece.length});
                }
            }
            batchBytes_ += size;
            chunkWritten(own, size);
            return true;
        }
        // Larger than a batch: written here, once everything before it is.
        if (!WritePending()) {
            return false;
        }
    }
    if (!writeThrough(writePosition_, chunkPieces_.data(), chunkPieces_.size(), size)) {
        return false;
    }
    chunkWritten(own, size);
    return true;
}

// Starts the writer when the first chunk needs it. If it cannot start, write-behind is switched
// off and chunks are written directly instead of failing.
bool CRecordWriterBase::startBehind() {
    if (writeBehind_ == 0 || handle_ == os::kInvalidFile || writeFailed_) {
        return false;
    }
    if (!background_) {
        background_ = std::make_unique<BackgroundWriter>(handle_, kFileHeaderSize, writeBehind_);
        if (!background_->started()) {
            background_.reset();
            writeBehind_ = 0;
            return false;
        }
    }
    return true;
}

// Gives the filled buffer to the writer and goes on with the one it returns. With no chunks
// waiting it still sends a postponed header.
void CRecordWriterBase::submitBatch() {
    if (!background_ || (batchBytes_ == 0 && !headerBehind_)) {
        return;
    }
    // The header rides with the batch; the one that counts the last chunk's time follows.
    batch_ = background_->write(std::move(batch_), std::move(batchPieces_), batchBytes_,
                                batchOffset_, headerBehind_ ? header_ : nullptr);
    batchPieces_.clear();
    batchFill_ = 0;
    batchBytes_ = 0;
    headerBehind_ = false;
}

// Has to run once per accepted chunk, and bytes must begin with the chunk header. The log takes
// the offset before it moves on. Only the header in memory changes here; the callers add the
// duration and call rewriteHeader.
void CRecordWriterBase::chunkWritten(const std::uint8_t* bytes, std::size_t size) {
    if (chunkLog_ != nullptr && size >= kChunkHeaderSize) {
        WrittenChunk& logged = chunkLog_->emplace_back();
        logged.offset = writePosition_;
        std::memcpy(logged.header, bytes, kChunkHeaderSize);
    }
    writePosition_ += size;
    putU32(header_ + fh::kFileLength,
           getU32(header_ + fh::kFileLength) + static_cast<std::uint32_t>(size));
    putU32(header_ + fh::kChunks, getU32(header_ + fh::kChunks) + 1);
}

// Makes room for a record header and length payload bytes, which the append methods take for
// granted. If growing fails, the old buffer and its records stay intact, so the caller can flush
// them.
bool CRecordWriterBase::ChunkBuffer::reserveFor(std::size_t length, std::size_t initial,
                                                std::size_t slack) {
    if (!data) {
        // Most chunks fill only a part of the first size.
        data = allocateLarge(initial, LargeUse::Partly);
        if (!data) {
            return false;
        }
        capacity = initial;
        // Leaves room at the front for the chunk header, which is filled in when the chunk is
        // written.
        fill = kChunkHeaderSize;
    }
    const std::size_t need = fill + length + kRecordHeaderSize;
    if (need <= capacity) {
        return true;
    }
    // The slack keeps later records from growing the buffer again at once: with 1000000 bytes
    // filled, 100000 more and a slack of 1048581, the new size is 2148581. Splices survive the
    // move, as they hold offsets into the buffer.
    const std::size_t grown = fill + length + slack;
    // Grown for a large chunk, which fills it.
    LargeBuffer bigger = allocateLarge(grown);
    if (!bigger) {
        return false;
    }
    std::memcpy(bigger.get(), data.get(), fill);
    data = std::move(bigger);
    capacity = grown;
    return true;
}

void CRecordWriterBase::ChunkBuffer::append(std::uint8_t type, const std::uint8_t* payload,
                                            std::uint32_t length, std::uint16_t delay) {
    delaySum += delay;
    encodeRecordHeader(data.get() + fill, type, length, delay);
    if (length != 0) {
        std::memcpy(data.get() + fill + kRecordHeaderSize, payload, length);
    }
    fill += kRecordHeaderSize + length;
}

// Stores only the record header; the payload is noted as a splice right behind it. The caller's
// memory must stay unchanged until the chunk is written.
void CRecordWriterBase::ChunkBuffer::appendInPlace(std::uint8_t type, const std::uint8_t* payload,
                                                   std::uint32_t length, std::uint16_t delay) {
    delaySum += delay;
    encodeRecordHeader(data.get() + fill, type, length, delay);
    fill += kRecordHeaderSize;
    if (length != 0) {
        splices.push_back({fill, payload, length});
        splicedBytes += length;
    }
}

void CRecordWriterBase::ChunkBuffer::appendFrom(std::uint8_t type, const std::uint8_t* record,
                                                std::uint32_t length, std::uint16_t delay) {
    delaySum += delay;
    std::uint8_t head[kRecordHeaderSize];
    encodeRecordHeader(head, type, length, delay);
    const std::uint8_t* from = record + kRecordHeaderSize;
    std::size_t bytes = length;
    // When the header in the caller's memory already has the right bytes, header and payload are
    // taken from there as one run. Otherwise a new header goes into the buffer and only the
    // payload is referenced.
    if (std::memcmp(head, record, kRecordHeaderSize) == 0) {
        from = record;
        bytes += kRecordHeaderSize;
    } else {
        std::memcpy(data.get() + fill, head, kRecordHeaderSize);
        fill += kRecordHeaderSize;
    }
    if (bytes == 0) {
        return;
    }
    splicedBytes += bytes;
    if (!splices.empty()) {
        Splice& last = splices.back();
        // Joins records that lie back to back in memory, provided nothing entered the buffer since
        // the last splice. Three such records with matching headers become one piece instead of
        // three.
        if (last.at == fill && last.data + last.length == from) {
            last.length += bytes;
            return;
        }
    }
    splices.push_back({fill, from, bytes});
}

} // namespace norvi::rec
