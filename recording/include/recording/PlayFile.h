// Reader of the working layout: indexes a file's chunks per stream so that they can be
// read record by record or spliced into edited streams.
#pragma once

#include "engine/IReadFile.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "recording/ChunkEntry.h"
#include "recording/FileSource.h"

#include <cstdint>
#include <vector>

namespace norvi::rec {

class CPlayFile : public IReadFile {
public:
    // ownsHandle: close the file on destruction. An insertion hands the handle over to
    // the editable copy instead.
    explicit CPlayFile(bool ownsHandle = true);
    virtual ~CPlayFile();
    CPlayFile(const CPlayFile&) = delete;
    CPlayFile& operator=(const CPlayFile&) = delete;

    std::int32_t Open(const char16_t* path) override;
    std::int32_t ReadNext(std::int32_t kind, const std::uint8_t** data, std::uint32_t* length,
                          std::uint32_t* delay, std::int32_t* chunkEnd) override;
    std::uint32_t GetLength() override;
    std::uint32_t SeekImage(std::uint32_t time) override;
    std::uint32_t SeekAudio(std::uint32_t time) override;
    std::uint32_t GetVersion() override;
    std::uint32_t GetAudioOffset() override { return 0; }
    std::int32_t IsScreenReset() override { return 0; }

    std::uint32_t chunkCount(std::int32_t kind) const;
    const ChunkEntry* chunk(std::int32_t kind, std::uint32_t i) const;
    // Sum of the chunk durations of a stream in ms.
    std::uint64_t duration(std::int32_t kind) const;
    std::uint32_t largestChunk(std::int32_t kind) const;
    const std::uint8_t* GetSegmentBlock(std::uint32_t* length, std::uint32_t* segmentsField,
                                        std::uint32_t* markersField) const;
    const std::uint8_t* header() const { return header_; }
    os::FileHandle handle() const { return handle_; }
    // Index of the chunk that the next read of kind continues in.
    std::uint32_t currentChunk(std::int32_t kind) const;

private:
    struct Stream {
        std::vector<ChunkEntry> chunks;
        std::uint32_t largest = 0;
        std::vector<std::uint8_t> buffer;
        std::uint32_t loadedLength = 0; // bytes of header and body in the buffer
        std::uint32_t index = 0;
        std::uint32_t offset = 0; // 0 = chunk not loaded, 36 = first record
    };
    Stream* stream(std::int32_t kind);
    const Stream* stream(std::int32_t kind) const;
    bool load(Stream& s);
    // Position of the first screen record with a payload in screen chunk i, which starts
    // at start (UINT64_MAX: none).
    std::uint64_t firstPictureAt(std::uint32_t i, std::uint64_t start) const;
    void close();

    bool ownsHandle_;
    char16_t path_[os::kMaxPath] = {};
    os::FileHandle handle_ = os::kInvalidFile;
    FileSource source_;
    std::uint8_t header_[kFileHeaderSize] = {};
    std::vector<std::uint8_t> segmentBlock_;
    Stream screen_;
    Stream audio_;
};

} // namespace norvi::rec
