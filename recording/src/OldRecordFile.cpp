/*
 * Collects records of all types in one buffer and writes them to the recording as chunks of a
 * single mixed kind. Both ways of adding a record meet in addRecord, which flushes by itself only
 * when the buffer cannot grow; Flush otherwise decides where a chunk ends. The base class does the
 * file work and keeps the file header. Create has to come first, since records are refused while
 * no file is open.
 */
#include "recording/OldRecordFile.h"

namespace norvi::rec {

namespace {
constexpr std::size_t kInitial = 0x100000;
constexpr std::size_t kSlack = 0x100005;
} // namespace

COldRecordFile::COldRecordFile() : CRecordWriterBase(kMagic, os::ShareRead | os::ShareWrite) {}

COldRecordFile::~COldRecordFile() {
    // Has to happen here: the base destructor closes the file and knows nothing of this buffer.
    Flush();
}

std::int32_t COldRecordFile::Create(const char16_t* path) {
    return create(path);
}

std::uint32_t COldRecordFile::AddRecord(std::uint8_t type, const std::uint8_t* data,
                                        std::uint32_t length, std::uint32_t delay) {
    return addRecord(type, data, length, delay, false);
}

std::uint32_t COldRecordFile::AddRecordInPlace(std::uint8_t type, const std::uint8_t* data,
                                               std::uint32_t length, std::uint32_t delay) {
    return addRecord(type, data, length, delay, true);
}

std::uint32_t COldRecordFile::addRecord(std::uint8_t type, const std::uint8_t* data,
                                        std::uint32_t length, std::uint32_t delay, bool inPlace) {
    if (data == nullptr || length == 0) {
        data = nullptr;
        length = 0;
        if ((delay & 0xFFFF) == 0) {
            return 0;
        }
    }
    if (length > kMaxPayload || !isOpen()) {
        return 0;
    }
    inPlace = inPlace && length >= kInPlaceMin;
    // A payload left in place takes no buffer space, so room is needed for its record header
    // alone.
    const std::uint32_t own = inPlace ? 0 : length;
    if (!buffer_.reserveFor(own, kInitial, kSlack)) {
        if (!buffer_.data) {
            return 0;
        }
        // The buffer could not grow; writing it out empties it for another try at its present
        // capacity.
        Flush();
        if (!buffer_.fits(own)) {
            return 0;
        }
    }
    if (inPlace) {
        buffer_.appendInPlace(type, data, length, static_cast<std::uint16_t>(delay));
    } else {
        buffer_.append(type, data, length, static_cast<std::uint16_t>(delay));
    }
    return length;
}

void COldRecordFile::Flush() {
    if (!buffer_.pending()) {
        return;
    }
    // The remainder is dropped: a delay sum of 1239 gives 123.
    const std::uint32_t centiseconds = buffer_.delaySum / 10;
    fillChunkHeader(buffer_.data.get(), centiseconds,
                    static_cast<std::uint32_t>(buffer_.size() - kChunkHeaderSize), kMixedChunk,
                    true);
    if (!writeChunk(buffer_)) {
        return;
    }
    putU32(header_ + fh::kDuration, getU32(header_ + fh::kDuration) + centiseconds);
    buffer_.clear();
    rewriteHeader();
}

bool COldRecordFile::Commit() {
    Flush();
    return isOpen() && finishFile() && os::syncFile(handle_);
}

} // namespace norvi::rec
