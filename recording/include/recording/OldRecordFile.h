// Writer of the distribution layout: records of both streams mixed in time order, a
// chunk at a time, the header rewritten after every chunk.
#pragma once

#include "recording/RecordWriterBase.h"

#include <cstdint>

namespace norvi::rec {

class COldRecordFile : public CRecordWriterBase {
public:
    COldRecordFile();
    virtual ~COldRecordFile();

    // 1 when the file was created anew (shared for reading and writing, marked temporary).
    std::int32_t Create(const char16_t* path);
    // type 1 screen, 2 audio. Same dropping rule as the working-layout writer.
    std::uint32_t AddRecord(std::uint8_t type, const std::uint8_t* data, std::uint32_t length,
                            std::uint32_t delay);
    // The same, except that a payload of kInPlaceMin bytes or more is not copied: it is
    // written from where it lies, which must hold it unchanged until WritePending() or
    // Commit() has returned or the writer is gone.
    std::uint32_t AddRecordInPlace(std::uint8_t type, const std::uint8_t* data,
                                   std::uint32_t length, std::uint32_t delay);
    void Flush();
    // Writes what is pending and makes the file durable; false when the file is not open
    // or any write to it failed, so that the caller never keeps an incomplete file.
    bool Commit();
    // Bytes pending in the chunk buffer (chunk header included once records are there).
    std::size_t pendingBytes() const { return buffer_.pending() ? buffer_.size() : 0; }

private:
    std::uint32_t addRecord(std::uint8_t type, const std::uint8_t* data, std::uint32_t length,
                            std::uint32_t delay, bool inPlace);
    ChunkBuffer buffer_;
};

} // namespace norvi::rec
