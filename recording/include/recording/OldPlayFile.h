// Reader of the distribution layout, record by record in file order. Used to check a
// file before opening it and as the source of every conversion into the working layout.
#pragma once

#include "platform/File.h"
#include "platform/Path.h"
#include "recording/FileSource.h"
#include "recording/Format.h"

#include <cstdint>
#include <string>
#include <vector>

namespace norvi::rec {

class COldPlayFile {
public:
    struct ChunkIndexEntry {
        std::uint8_t header[kChunkHeaderSize];
        std::uint64_t offset; // of the chunk header
    };

    COldPlayFile() = default;
    virtual ~COldPlayFile();
    COldPlayFile(const COldPlayFile&) = delete;
    COldPlayFile& operator=(const COldPlayFile&) = delete;

    // 1 opened, 0 failed with the last error set: 1 not a recording (or not mappable),
    // 2 cannot be opened, 4 version above 2307.
    std::int32_t Open(const char16_t* path, std::int32_t headerOnly);
    // Chunks of the file that the caller has found already (null: none), taken by the next
    // Open where they are where it looks for a chunk, instead of reading their headers
    // again. They must outlive that Open.
    void SetKnownChunks(const std::vector<WrittenChunk>* chunks) { known_ = chunks; }
    // Next record: type (1 screen, also for extended records; 2 audio), payload pointer
    // (null when the payload passes its chunk's body), length, delay. Returns the new byte
    // offset in the body, 0 at a chunk boundary (type 0, *chunkEnd set), -1 at the end.
    std::int32_t NextRecord(std::uint8_t* type, const std::uint8_t** data, std::uint32_t* length,
                            std::uint32_t* delay, std::int32_t* chunkEnd);
    std::int32_t GetChunkHeader(std::uint32_t index, std::uint8_t* destination) const;
    // Segment block bytes, with header offsets 24 and 22; null when the file has none.
    const std::uint8_t* GetSegmentBlock(std::uint32_t* length, std::uint32_t* segmentsField,
                                        std::uint32_t* markersField) const;
    std::uint32_t GetVersion() const;
    void Close();

    // For tools that show a file record by record.
    const std::uint8_t* header() const { return header_; }
    std::uint64_t dataLength() const { return dataLength_; }
    std::uint32_t chunkCount() const { return static_cast<std::uint32_t>(index_.size()); }
    const ChunkIndexEntry& chunk(std::uint32_t i) const { return index_[i]; }
    std::uint32_t currentChunk() const { return current_; }
    // File offset of the byte at the current body offset.
    std::uint64_t currentFileOffset() const;
    // True when the payloads that NextRecord reports lie in the file's mapping, where they
    // stay until Close, rather than in a buffer that the next chunk reuses.
    bool payloadsStay() const { return body_ != nullptr && body_ != buffer_.data(); }

private:
    bool loadChunk(std::uint32_t i);

    char16_t path_[os::kMaxPath] = {};
    os::FileHandle handle_ = os::kInvalidFile;
    FileSource source_;
    std::uint64_t dataLength_ = 0;
    std::uint8_t header_[kFileHeaderSize] = {};
    std::vector<std::uint8_t> segmentBlock_;
    std::vector<ChunkIndexEntry> index_;
    const std::vector<WrittenChunk>* known_ = nullptr;
    std::vector<std::uint8_t> buffer_;
    const std::uint8_t* body_ = nullptr; // the loaded body: in the mapping or in buffer_
    std::uint64_t released_ = 0;         // mapped pages before this offset were let go
    std::uint64_t populated_ = 0;        // mapped pages before this offset were made present
    std::uint32_t bodyLength_ = 0;       // of the loaded chunk, as far as the file holds it
    std::uint32_t current_ = 0;
    std::uint32_t offset_ = 0; // inside the current body
};

} // namespace norvi::rec
