/*
 * Writes recordings in which screen and audio records go to separate chunks, each kind gathered in
 * its own buffer. The three ways of adding a record differ in who keeps the payload: it is copied,
 * referenced, or referenced together with the record header before it. All of them end in
 * addRecord, and Flush turns each filled buffer into one chunk, screen first. A single recursive
 * mutex is shared by all objects of this class, so adding and flushing in different recordings
 * also wait for each other.
 */
#include "recording/RecordFile.h"

#include <mutex>

namespace norvi::rec {

namespace {
constexpr std::uint8_t kNoMagic[4] = {0, 0, 0, 0};
constexpr std::size_t kAudioInitial = 0x80000;
constexpr std::size_t kAudioSlack = 0x80005;
constexpr std::size_t kScreenInitial = 0x100000;
constexpr std::size_t kScreenSlack = 0x100005;
// Recursive because addRecord and WriteChunk call or follow Flush on the same thread, and
// addRecord already holds the lock when it does.
std::recursive_mutex& recordFileMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}
} // namespace

CRecordFile::CRecordFile(bool dropLeadingEmptyAudio)
    : CRecordWriterBase(kNoMagic, os::ShareNone), dropLeadingEmptyAudio_(dropLeadingEmptyAudio),
      mutex_(recordFileMutex()) {}

CRecordFile::~CRecordFile() {
    // Must run before the base destructor closes the file.
    Flush(1);
}

std::int32_t CRecordFile::Create(const char16_t* path) {
    return create(path);
}

std::uint32_t CRecordFile::AddRecord(std::int32_t kind, const std::uint8_t* data,
                                     std::uint32_t length, std::uint32_t delay) {
    return addRecord(kind, data, length, delay, Source::Copy);
}

std::uint32_t CRecordFile::AddRecordInPlace(std::int32_t kind, const std::uint8_t* data,
                                            std::uint32_t length, std::uint32_t delay) {
    return addRecord(kind, data, length, delay, Source::InPlace);
}

// Here record points at a record header with its payload right behind it. Both must stay in place
// until written, however short the payload is.
std::uint32_t CRecordFile::AddRecordFrom(std::int32_t kind, const std::uint8_t* record,
                                         std::uint32_t length, std::uint32_t delay) {
    if (record == nullptr) {
        return addRecord(kind, nullptr, 0, delay, Source::Copy);
    }
    return addRecord(kind, record + kRecordHeaderSize, length, delay, Source::Record);
}

std::uint32_t CRecordFile::addRecord(std::int32_t kind, const std::uint8_t* data,
                                     std::uint32_t length, std::uint32_t delay, Source source) {
    // A record from its header keeps it: an empty one can be written from there too.
    const std::uint8_t* record = source == Source::Record ? data - kRecordHeaderSize : nullptr;
    if (data == nullptr || length == 0) {
        data = nullptr;
        length = 0;
        // Only the low 16 bits of a delay are stored, so an empty record with delay 65536 carries
        // nothing and is dropped.
        if ((delay & 0xFFFF) == 0) {
            return 0;
        }
    }
    // The record header cannot describe a longer payload.
    if (length > kMaxPayload) {
        return 0;
    }
    std::lock_guard lock(mutex_);
    if (!isOpen()) {
        return 0;
    }
    ChunkBuffer* buffer;
    std::size_t initial;
    std::size_t slack;
    if (kind == kAudioChunk) {
        // Until a first audio record is accepted, pure delays are left out and their time is not
        // counted.
        if (dropLeadingEmptyAudio_ && noAudioYet_ && data == nullptr) {
            return 0;
        }
        buffer = &audio_;
        initial = kAudioInitial;
        slack = kAudioSlack;
    } else if (kind == kScreenChunk) {
        buffer = &screen_;
        initial = kScreenInitial;
        slack = kScreenSlack;
    } else {
        return 0;
    }
    const bool inPlace = source == Source::InPlace && length >= kInPlaceMin;
    const std::uint32_t own = inPlace || record != nullptr ? 0 : length;
    if (!buffer->reserveFor(own, initial, slack)) {
        // No buffer at all means giving up. A buffer that merely failed to grow is flushed and
        // tried again; if that write fails too, its records still take up the room and this one is
        // refused.
        if (!buffer->data) {
            return 0;
        }
        Flush(1);
        if (!buffer->fits(own)) {
            return 0;
        }
    }
    // Set only once there is room, so a refused record does not count as the first.
    if (kind == kAudioChunk) {
        noAudioYet_ = false;
    }
    if (record != nullptr) {
        buffer->appendFrom(static_cast<std::uint8_t>(kind), record, length,
                           static_cast<std::uint16_t>(delay));
    } else if (inPlace) {
        buffer->appendInPlace(static_cast<std::uint8_t>(kind), data, length,
                              static_cast<std::uint16_t>(delay));
    } else {
        buffer->append(static_cast<std::uint8_t>(kind), data, length,
                       static_cast<std::uint16_t>(delay));
    }
    return length;
}

// Writes one buffer as a chunk and reports whether it did. The chunk header takes the full delay
// sum, while the file header takes a tenth of it, rounded down: 1239 adds 123.
bool CRecordFile::flushBuffer(ChunkBuffer& buffer, std::uint8_t kind, bool counts) {
    if (!buffer.pending()) {
        return false;
    }
    fillChunkHeader(buffer.data.get(), buffer.delaySum,
                    static_cast<std::uint32_t>(buffer.size() - kChunkHeaderSize), kind,
                    kind == kScreenChunk);
    if (!writeChunk(buffer)) {
        return false; // the records stay for a later flush
    }
    if (counts) {
        putU32(header_ + fh::kDuration, getU32(header_ + fh::kDuration) + buffer.delaySum / 10);
    }
    buffer.clear();
    return true;
}

// The argument picks the stream whose time counts towards the file's duration. Screen and audio
// run side by side, so with 5000 of each the header grows by 500, not 1000.
void CRecordFile::Flush(std::int32_t countScreen) {
    std::lock_guard lock(mutex_);
    const bool screen = flushBuffer(screen_, kScreenChunk, countScreen != 0);
    const bool audio = flushBuffer(audio_, kAudioChunk, countScreen == 0);
    if (screen || audio) {
        rewriteHeader();
    }
}

// Takes a finished chunk, header included, and writes its bytes unchanged. Buffered records go out
// first to keep the file in order. The kind only decides whether the duration counts.
std::uint32_t CRecordFile::WriteChunk(std::int32_t kind, const std::uint8_t* bytes,
                                      std::uint32_t size, std::uint32_t duration) {
    Flush(1);
    std::lock_guard lock(mutex_);
    if (bytes == nullptr || size == 0 || !writeChunk(bytes, size)) {
        return 0;
    }
    if (kind == kScreenChunk) {
        putU32(header_ + fh::kDuration, getU32(header_ + fh::kDuration) + duration / 10);
    }
    rewriteHeader();
    return size;
}

} // namespace norvi::rec
