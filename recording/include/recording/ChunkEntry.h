// One chunk of a stream as the working-layout reader and the editable copy index it.
#pragma once

#include "platform/File.h"
#include "recording/Format.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace norvi::rec {

struct RecordRef {
    std::uint16_t delay = 0;
    std::uint32_t length = 0;
    os::FileHandle handle = os::kInvalidFile; // invalid for a record without payload
    std::uint64_t offset = 0;                 // of the payload
    std::uint16_t positionIndex = 0;          // where an edit took it out, for undo
};

using RecordList = std::vector<RecordRef>;

struct ChunkEntry {
    // Its duration field (bytes 1-4) is the entry's current duration in ms; its body
    // length is that of the stored body.
    std::uint8_t header[kChunkHeaderSize] = {};
    std::uint64_t offset = 0; // of the chunk header
    os::FileHandle handle = os::kInvalidFile;
    std::uint16_t editCount = 0;
    std::unique_ptr<RecordList> records; // null while the stored body is used unchanged

    ChunkEntry() = default;
    ChunkEntry(const ChunkEntry& other) { *this = other; }
    ChunkEntry(ChunkEntry&&) noexcept = default;
    ChunkEntry& operator=(ChunkEntry&&) noexcept = default;
    ChunkEntry& operator=(const ChunkEntry& other) {
        if (this != &other) {
            std::memcpy(header, other.header, sizeof header);
            offset = other.offset;
            handle = other.handle;
            editCount = other.editCount;
            records = other.records ? std::make_unique<RecordList>(*other.records) : nullptr;
        }
        return *this;
    }

    std::uint32_t duration() const { return getU32(header + ch::kDuration); }
    void setDuration(std::uint32_t ms) { putU32(header + ch::kDuration, ms); }
    std::uint32_t bodyLength() const { return getU32(header + ch::kBodyLength); }
    std::uint8_t kind() const { return header[ch::kKind]; }
    bool isKey() const { return isKeyChunk(header); }
};

} // namespace norvi::rec
