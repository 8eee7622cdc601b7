#include "recording/OldPlayFile.h"

#include "platform/LastError.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace norvi::rec {

namespace {
constexpr std::size_t kInitialBuffer = 1 << 20;
constexpr std::uint64_t kReleaseStep = 4 << 20;
// More than a writer's write-behind queue and batch hold.
constexpr std::uint64_t kReleaseLag = 8 << 20;
constexpr std::uint32_t kPrefetchAhead = 4096;
constexpr std::uint64_t kPopulateStep = 2 << 20;

enum OpenError : std::int32_t { kNotRecording = 1, kCannotOpen = 2, kVersionTooHigh = 4 };
} // namespace

COldPlayFile::~COldPlayFile() {
    Close();
}

std::int32_t COldPlayFile::Open(const char16_t* path, std::int32_t headerOnly) {
    Close();
    if (!os::copyPath(path_, path)) {
        os::setLastError(kCannotOpen);
        return 0;
    }
    handle_ = os::openFile(path_, {.access = os::Access::Read,
                                   .share = os::ShareRead,
                                   .disposition = os::Disposition::OpenExisting,
                                   .temporary = true});
    if (handle_ == os::kInvalidFile) {
        os::setLastError(kCannotOpen);
        return 0;
    }
    const auto fail = [this](std::int32_t code) {
        os::setLastError(code);
        Close();
        return 0;
    };
    const std::int64_t size = os::fileSize(handle_);
    if (size < 0) {
        return fail(kCannotOpen);
    }
    dataLength_ = static_cast<std::uint64_t>(size);
    if (!source_.attach(handle_, headerOnly ? kFileHeaderSize : dataLength_)) {
        return fail(kNotRecording);
    }
    if (source_.copy(0, header_, kFileHeaderSize) != kFileHeaderSize) {
        return fail(kNotRecording);
    }
    if (!hasMagic(header_)) {
        return fail(kNotRecording);
    }
    if (getU32(header_ + fh::kVersion) > kMaxReadableVersion) {
        return fail(kVersionTooHigh);
    }
    if (headerOnly) {
        return 1;
    }

    std::uint64_t position =
        kFileHeaderSize + getU16(header_ + fh::kOptional1) + getU16(header_ + fh::kOptional2);
    if (getU32(header_ + fh::kSegments) != 0 || getU16(header_ + fh::kMarkers) != 0) {
        std::uint8_t head[kSegmentBlockHead] = {};
        if (source_.copy(position, head, sizeof head) != sizeof head) {
            return fail(kNotRecording);
        }
        const std::uint32_t length = getU32(head);
        // Only what the file holds is copied: a damaged length never sizes a buffer.
        const std::uint64_t available =
            dataLength_ - std::min(dataLength_, position + kSegmentBlockHead);
        segmentBlock_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, available)));
        source_.copy(position + kSegmentBlockHead, segmentBlock_.data(), segmentBlock_.size());
        position += kSegmentBlockHead + std::uint64_t{length};
    }

    std::uint64_t fileLength = getU32(header_ + fh::kFileLength);
    if (fileLength > dataLength_) {
        fileLength = dataLength_;
        putU32(header_ + fh::kFileLength, static_cast<std::uint32_t>(fileLength));
    }
    dataLength_ = fileLength;
    const std::uint32_t declared = getU32(header_ + fh::kChunks);
    for (std::uint32_t i = 0; i < declared; ++i) {
        if (position + kChunkHeaderSize > fileLength) {
            break;
        }
        ChunkIndexEntry entry{};
        if (known_ != nullptr && i < known_->size() && (*known_)[i].offset == position) {
            std::memcpy(entry.header, (*known_)[i].header, kChunkHeaderSize);
        } else {
            source_.read(position, entry.header, kChunkHeaderSize);
        }
        entry.offset = position;
        index_.push_back(entry);
        position += kChunkHeaderSize + std::uint64_t{getU32(entry.header + ch::kBodyLength)};
    }
    putU32(header_ + fh::kChunks, static_cast<std::uint32_t>(index_.size()));
    released_ = 0;
    populated_ = 0;

    // Used only for bodies that are not mapped; its pages are touched only then.
    buffer_.reserve(kInitialBuffer);
    if (!index_.empty() && !loadChunk(0)) {
        return fail(kNotRecording);
    }
    return 1;
}

bool COldPlayFile::loadChunk(std::uint32_t i) {
    current_ = i;
    offset_ = 0;
    bodyLength_ = 0;
    if (i >= index_.size()) {
        return false;
    }
    const std::uint64_t bodyOffset = index_[i].offset + kChunkHeaderSize;
    if (bodyOffset > dataLength_) {
        return false;
    }
    // A body that claims more than the file holds is cut to what is there.
    const std::uint32_t length = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        getU32(index_[i].header + ch::kBodyLength), dataLength_ - bodyOffset));
    // A mapped body is read where it lies; only positioned reads need the buffer.
    if (const std::uint8_t* mapped = source_.at(bodyOffset, length)) {
        // What lies well before this chunk has been read and written: a long file never
        // stays resident. The last stretch stays, as writers may still be writing it from
        // here.
        if (bodyOffset > kReleaseLag && bodyOffset - kReleaseLag - released_ > kReleaseStep) {
            source_.release(released_, bodyOffset - kReleaseLag - released_);
            released_ = bodyOffset - kReleaseLag;
        }
        // Pages are made present a stretch at a time, ahead of the walk: one call costs
        // less than a fault on each page the walk comes to.
        if (bodyOffset + length > populated_) {
            const std::uint64_t from = std::max(populated_, bodyOffset);
            const std::uint64_t to =
                std::min(dataLength_, std::max(bodyOffset + length, from + kPopulateStep));
            source_.populate(from, to - from);
            populated_ = to;
        }
        body_ = mapped;
        bodyLength_ = length;
        return true;
    }
    if (length > buffer_.size()) {
        buffer_.resize(length);
    }
    body_ = buffer_.data();
    bodyLength_ = static_cast<std::uint32_t>(source_.copy(bodyOffset, buffer_.data(), length));
    return true;
}

std::int32_t COldPlayFile::NextRecord(std::uint8_t* type, const std::uint8_t** data,
                                      std::uint32_t* length, std::uint32_t* delay,
                                      std::int32_t* chunkEnd) {
    *type = 0;
    *data = nullptr;
    *length = 0;
    *delay = 0;
    *chunkEnd = 0;
    if (buffer_.capacity() == 0 || handle_ == os::kInvalidFile || current_ >= index_.size()) {
        return -1;
    }
    if (std::uint64_t{offset_} + kRecordHeaderSize > bodyLength_) {
        loadChunk(current_ + 1);
        *chunkEnd = 1;
        return 0;
    }
    const std::uint8_t* p = body_ + offset_;
    const RecordHeader h = decodeRecordHeader(p);
    std::uint64_t next;
    if (h.type == kExtendedRecord) {
        // The extended head may itself pass the body; what is missing reads as zero.
        std::uint8_t head[kExtendedRecordHead] = {};
        std::memcpy(head, p, std::min<std::uint64_t>(kExtendedRecordHead, bodyLength_ - offset_));
        const ExtendedRecord x = decodeExtended(head);
        *type = kScreenRecord;
        *delay = x.delay;
        next = std::uint64_t{offset_} + kExtendedRecordHead + x.trailer;
    } else {
        *type = h.type;
        *delay = h.delay;
        *length = h.length;
        const std::uint64_t end = std::uint64_t{offset_} + kRecordHeaderSize + h.length;
        if (end <= bodyLength_) {
            *data = p + kRecordHeaderSize;
        }
        next = end;
    }
    // Past the body the next call reports the chunk end.
    offset_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, bodyLength_));
    // The next record's header, and the bytes a little further on, are on their way while
    // the caller handles this one: a walk from header to header otherwise waits on memory
    // at every step. Prefetches never fault, also past the body.
    __builtin_prefetch(body_ + offset_);
    __builtin_prefetch(body_ + offset_ + kPrefetchAhead);
    return static_cast<std::int32_t>(std::min<std::uint32_t>(offset_, INT32_MAX));
}

std::int32_t COldPlayFile::GetChunkHeader(std::uint32_t index, std::uint8_t* destination) const {
    if (index >= index_.size()) {
        return 0;
    }
    std::memcpy(destination, index_[index].header, kChunkHeaderSize);
    return 1;
}

const std::uint8_t* COldPlayFile::GetSegmentBlock(std::uint32_t* length,
                                                  std::uint32_t* segmentsField,
                                                  std::uint32_t* markersField) const {
    *length = static_cast<std::uint32_t>(segmentBlock_.size());
    *segmentsField = getU32(header_ + fh::kSegments);
    *markersField = getU16(header_ + fh::kMarkers);
    return segmentBlock_.empty() ? nullptr : segmentBlock_.data();
}

std::uint32_t COldPlayFile::GetVersion() const {
    return getU32(header_ + fh::kVersion);
}

std::uint64_t COldPlayFile::currentFileOffset() const {
    if (current_ >= index_.size()) {
        return dataLength_;
    }
    return index_[current_].offset + kChunkHeaderSize + offset_;
}

void COldPlayFile::Close() {
    source_.reset();
    if (handle_ != os::kInvalidFile) {
        os::closeFile(handle_);
        handle_ = os::kInvalidFile;
    }
    buffer_.clear();
    buffer_.shrink_to_fit();
    body_ = nullptr;
    released_ = 0;
    populated_ = 0;
    index_.clear();
    segmentBlock_.clear();
    bodyLength_ = 0;
    current_ = 0;
    offset_ = 0;
}

} // namespace norvi::rec
