// What both recording writers share: the file head, the header kept up to date on disk,
// the segment block and the screen description template.
#pragma once

#include "platform/File.h"
#include "platform/Path.h"
#include "recording/BackgroundWriter.h"
#include "recording/Format.h"
#include "recording/LargeBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace norvi::rec {

class CRecordWriterBase {
public:
    CRecordWriterBase(const CRecordWriterBase&) = delete;
    CRecordWriterBase& operator=(const CRecordWriterBase&) = delete;

    void SetVersion(std::uint32_t version);
    // Screen description (bytes 9-34 of chunkHeader) for the chunks written from now on;
    // null writes zeros.
    void SetTemplate(const std::uint8_t* chunkHeader);
    // Ignored for null data or length 0; otherwise sets header offsets 24 and 22.
    void SetSegmentBlock(const std::uint8_t* data, std::uint32_t length,
                         std::uint32_t segmentsField, std::uint32_t markersField);

    // Replaces the segment block written at Create, in place, with `length` bytes of data
    // (zero-filled to the length written then) and sets header offsets 24 and 22: segments
    // and markers set while a recording is being written. False when the file is not open,
    // the block does not fit the room written at Create (reserve it with SetSegmentBlock),
    // write-behind is on, or the write fails.
    bool RewriteSegmentBlock(const std::uint8_t* data, std::uint32_t length,
                             std::uint32_t segmentsField, std::uint32_t markersField);

    // Collects finished chunks into batches that a thread of their own writes, the header
    // after the chunks it counts, while the next ones are filled; at most `queuedBytes`
    // wait. Only for files that nobody reads before the writer has finished (a conversion,
    // a save): a few large writes cost a fraction of many small ones, and they overlap the
    // work. 0 writes every chunk at once (the default).
    void SetWriteBehind(std::size_t queuedBytes);
    static constexpr std::size_t kWriteBehind = std::size_t{4} << 20;
    // Keeps the place and header of every chunk written from now on in *log (null: none),
    // so that whoever opens the file next need not read them back.
    void SetChunkLog(std::vector<WrittenChunk>* log) { chunkLog_ = log; }
    // Reserves disk space for a file that will grow to about `bytes` (a hint).
    void ReserveSpace(std::uint64_t bytes);
    // Waits until write-behind has written everything, then the header; false once any
    // write has failed.
    bool WritePending();

    const std::uint8_t* header() const { return header_; }
    bool isOpen() const { return handle_ != os::kInvalidFile; }
    // True once a write to the open file has failed (a full disk): what is on disk is not
    // everything that was added.
    bool writeFailed() const { return writeFailed_; }

protected:
    CRecordWriterBase(const std::uint8_t magic[4], unsigned share);
    ~CRecordWriterBase();

    std::int32_t create(const char16_t* path);
    // Writes all bytes at offset or fails; starts write-back after every 64 KiB.
    bool writeThrough(std::uint64_t offset, const void* data, std::size_t length);
    bool writeThrough(std::uint64_t offset, const os::WritePiece* pieces, std::size_t count,
                      std::size_t length);
    bool rewriteHeader();
    void closeFile();
    // Writes what is pending and gives back disk space reserved and not used; false once
    // any write has failed.
    bool finishFile();
    void fillChunkHeader(std::uint8_t* chunk, std::uint32_t duration, std::uint32_t body,
                         std::uint8_t kind, bool withTemplate) const;

    // Payloads at least this long may be written from where the caller holds them (see
    // AddRecordInPlace); shorter ones cost less to copy than to gather.
    static constexpr std::uint32_t kInPlaceMin = 512;

    struct ChunkBuffer {
        // A payload written from the caller's memory: it follows the own bytes before `at`.
        struct Splice {
            std::size_t at = 0;
            const std::uint8_t* data = nullptr;
            std::size_t length = 0;
        };
        LargeBuffer data;
        std::size_t capacity = 0;
        std::size_t fill = kChunkHeaderSize; // own bytes: chunk header, records, copies
        std::uint32_t delaySum = 0;
        std::vector<Splice> splices;
        std::size_t splicedBytes = 0;
        bool pending() const { return size() > kChunkHeaderSize; }
        // The chunk's bytes in the file.
        std::size_t size() const { return fill + splicedBytes; }
        void clear() {
            fill = kChunkHeaderSize;
            delaySum = 0;
            splices.clear();
            splicedBytes = 0;
        }
        // Allocates `initial` bytes on first use; when a record of `length` does not fit,
        // grows to fill + length + slack. False when memory cannot be had.
        bool reserveFor(std::size_t length, std::size_t initial, std::size_t slack);
        bool fits(std::size_t length) const {
            return data && fill + length + kRecordHeaderSize <= capacity;
        }
        // Appends one record; the caller made room.
        void append(std::uint8_t type, const std::uint8_t* payload, std::uint32_t length,
                    std::uint16_t delay);
        // Appends a record header only; the payload is written from where it lies. The
        // caller made room for the header.
        void appendInPlace(std::uint8_t type, const std::uint8_t* payload, std::uint32_t length,
                           std::uint16_t delay);
        // Appends a record that lies where the caller keeps it, its header at `record` and
        // its payload after it: a header that stays as it is is written from there too,
        // and records that follow one another there become one piece. A header that
        // changes is copied. The caller made room for the header.
        void appendFrom(std::uint8_t type, const std::uint8_t* record, std::uint32_t length,
                        std::uint16_t delay);
    };
    // A chunk written at the write position: grows the file length and chunk count.
    bool writeChunk(const std::uint8_t* bytes, std::size_t size);
    // The same for a chunk buffer, its spliced payloads included.
    bool writeChunk(const ChunkBuffer& chunk);

    char16_t path_[os::kMaxPath] = {};
    os::FileHandle handle_ = os::kInvalidFile;
    unsigned share_;
    std::uint8_t header_[kFileHeaderSize] = {};
    std::uint64_t writePosition_ = 0;
    std::size_t unflushed_ = 0;
    std::vector<std::uint8_t> segmentBlock_;
    bool blockWritten_ = false;
    bool writeFailed_ = false;
    bool hasTemplate_ = false;
    std::uint8_t template_[ch::kDescriptionLength] = {};

private:
    bool startBehind();
    // Hands the batch (and the header when it is behind) to the background writer.
    void submitBatch();
    void chunkWritten(const std::uint8_t* bytes, std::size_t size);
    // Pieces of a chunk: own bytes and spliced payloads in file order.
    // Writes chunkPieces_ (`size` bytes, of them `ownSize` at own) as the next chunk.
    bool writePieces(const std::uint8_t* own, std::size_t ownSize, std::size_t size);
    static void chunkPieces(const ChunkBuffer& chunk, std::vector<os::WritePiece>& pieces);

    // Write-behind: its queue limit, the batch being filled (own bytes copied into batch_,
    // written as batchPieces_, batchBytes_ in all, that belong at batchOffset_), its
    // writer, and whether the header on disk is older than header_.
    std::size_t writeBehind_ = 0;
    BackgroundWriter::Buffer batch_;
    std::size_t batchFill_ = 0;
    std::vector<os::WritePiece> batchPieces_;
    std::size_t batchBytes_ = 0;
    std::vector<os::WritePiece> chunkPieces_;
    std::uint64_t batchOffset_ = 0;
    bool headerBehind_ = false;
    std::unique_ptr<BackgroundWriter> background_;
    std::uint64_t reserved_ = 0;
    std::vector<WrittenChunk>* chunkLog_ = nullptr;
};

} // namespace norvi::rec
