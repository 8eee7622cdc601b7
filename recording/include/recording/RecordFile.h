// Writer of the working layout: screen and audio records collected per stream and
// written a chunk of one stream at a time, the header rewritten after every chunk.
#pragma once

#include "recording/RecordWriterBase.h"

#include <cstdint>
#include <mutex>

namespace norvi::rec {

class CRecordFile : public CRecordWriterBase {
public:
    explicit CRecordFile(bool dropLeadingEmptyAudio = false);
    virtual ~CRecordFile();

    // 1 when the file was created anew (not shared, marked temporary).
    std::int32_t Create(const char16_t* path);
    // kind 1 screen, 2 audio. Returns the payload bytes stored, 0 for nothing stored (a
    // record with neither payload nor delay, or one that cannot be stored).
    std::uint32_t AddRecord(std::int32_t kind, const std::uint8_t* data, std::uint32_t length,
                            std::uint32_t delay);
    // The same, except that a payload of kInPlaceMin bytes or more is not copied: it is
    // written from where it lies, which must hold it unchanged until WritePending() has
    // returned or the writer is gone.
    std::uint32_t AddRecordInPlace(std::int32_t kind, const std::uint8_t* data,
                                   std::uint32_t length, std::uint32_t delay);
    // The same for a record that lies whole at `record` (its 5-byte header, then `length`
    // bytes of payload) in memory that stays unchanged until WritePending() has returned or
    // the writer is gone: what the record keeps of it is written from there, so that runs
    // of records copied unchanged cost no copy at all. kind and delay as for AddRecord.
    std::uint32_t AddRecordFrom(std::int32_t kind, const std::uint8_t* record, std::uint32_t length,
                                std::uint32_t delay);
    // Writes the pending screen chunk, then the pending audio chunk. countScreen selects
    // which stream's duration counts into the header total.
    void Flush(std::int32_t countScreen);
    // Writes a complete chunk (header and body) held by the caller; size or 0.
    std::uint32_t WriteChunk(std::int32_t kind, const std::uint8_t* bytes, std::uint32_t size,
                             std::uint32_t duration);

    // The writers' lock (BasicLockable): a caller that adds many records in a row holds it
    // across them, so that each call finds it taken by its own thread already.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    enum class Source { Copy, InPlace, Record };
    std::uint32_t addRecord(std::int32_t kind, const std::uint8_t* data, std::uint32_t length,
                            std::uint32_t delay, Source source);
    bool flushBuffer(ChunkBuffer& buffer, std::uint8_t kind, bool counts);

    bool dropLeadingEmptyAudio_;
    bool noAudioYet_ = true;
    ChunkBuffer screen_;
    ChunkBuffer audio_;
    // "Record File": one lock shared by every writer of the process. Nothing relies on
    // sharing it between processes, and a lock file taken per record would cost more than
    // the record.
    std::recursive_mutex& mutex_;
};

} // namespace norvi::rec
