#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvi::test {

enum class Layout { Distribution, Working };

constexpr uint32_t kDefaultVersion = 1792;
constexpr size_t kFileHeaderBytes = 36;
constexpr size_t kChunkHeaderBytes = 36;
constexpr size_t kRecordHeaderBytes = 5;
constexpr size_t kExtendedHeadBytes = 14;
constexpr uint32_t kMinSegmentBlockLength = 1024;
constexpr uint32_t kMaxPayloadLength = 0xFFFFF;

// Record types (low nibble of a record's byte 0).
constexpr uint8_t kScreenRecord = 1;
constexpr uint8_t kAudioRecord = 2;
constexpr uint8_t kExtendedRecord = 8;
// Streams; also the working layout's chunk kinds (byte 35).
constexpr uint8_t kNoStream = 0;
constexpr uint8_t kScreenStream = 1;
constexpr uint8_t kAudioStream = 2;

struct Segment {
    uint32_t startMs = 0;
    uint32_t endMs = 0;
    std::string name; // at most 255 bytes
};

struct Marker {
    uint32_t timeMs = 0;
    std::string text; // at most 255 bytes
};

// In the working layout every record, whatever its type nibble, is written as an
// ordinary one (header and payload): readers of that layout do not look at the type.
struct Record {
    uint8_t type = kScreenRecord; // low nibble of byte 0; any value for damaged files
    uint16_t delay = 0;           // ms; for an extended record the ignored 16-bit field
    std::vector<uint8_t> payload;
    uint32_t extendedDelay = 0;            // extended records: the 32-bit delay
    uint32_t trailerLength = 0;            // extended records: bytes skipped after the 14-byte head
    uint8_t trailerFill = 0x5A;            // extended records: value of those bytes
    std::optional<uint32_t> claimedLength; // damage: length field stores this instead

    static Record screen(uint16_t delay, std::vector<uint8_t> payload = {});
    static Record audio(uint16_t delay, std::vector<uint8_t> payload = {});
    static Record extended(uint32_t delay, uint32_t trailerLength = 0);
};

// Chunk header bytes 9-34; index 0 is byte 9.
using ScreenDescription = std::array<uint8_t, 26>;

// Key chunk: byte 9 = 1, byte 10 = 1. Continuation: byte 9 = 1, byte 10 = 0. Both carry the
// image size as opaque data: u32 width at byte 11, u32 height at byte 15.
ScreenDescription keyScreenDescription(uint32_t width, uint32_t height);
ScreenDescription continuationScreenDescription(uint32_t width, uint32_t height);
bool isKeyDescription(const ScreenDescription& d); // what readers decide from bytes 9 and 10

struct Chunk {
    std::vector<Record> records;
    ScreenDescription screen{}; // zeros: a key chunk without image data (audio chunks)
    // Byte 35. Default: 0 in the distribution layout; in the working layout 2 when the
    // first record is an audio record, else 1.
    std::optional<uint8_t> kind;
    std::optional<uint32_t> duration; // damage: stored instead of the computed duration
};

Chunk keyChunk(std::vector<Record> records, uint32_t width = 800, uint32_t height = 600);
Chunk continuationChunk(std::vector<Record> records, uint32_t width = 800, uint32_t height = 600);
Chunk audioChunk(std::vector<Record> records); // zero description

// Header fields and truncation for damaged files; each replaces what the builder would
// write, and the report still describes the layout as built.
struct Damage {
    std::optional<std::array<uint8_t, 4>> magic = {};
    std::optional<uint32_t> fileLength = {};
    std::optional<uint32_t> chunkCount = {};
    std::optional<uint32_t> totalDuration = {}; // centiseconds
    std::optional<size_t> truncateTo = {};      // cut the output to this many bytes
};

struct RecordingPlan {
    Layout layout = Layout::Distribution;
    uint32_t version = kDefaultVersion;
    std::vector<Segment> segments;
    std::vector<Marker> markers;
    // false: no segment block at all, header offsets 24 and 22 both 0 (segments and
    // markers must then be empty).
    bool segmentBlock = true;
    uint32_t minSegmentBlockLength = kMinSegmentBlockLength; // zero fill up to this
    uint16_t area1Length = 0;
    uint16_t area2Length = 0;
    uint8_t areaFill = 0xA5;
    std::vector<Chunk> chunks;
    Damage damage;
};

struct BuiltRecord {
    size_t chunk = 0; // index of its chunk
    size_t indexInChunk = 0;
    uint64_t offset = 0;        // file offset of the 5-byte record header
    uint64_t payloadOffset = 0; // file offset of the payload (of the trailer for type 8)
    uint8_t type = 0;           // type nibble as stored
    uint8_t stream = kNoStream; // the stream readers deliver it to
    uint32_t delay = 0;         // ms as delivered (the 32-bit value for type 8)
    uint32_t payloadLength = 0; // payload bytes that follow (0 for type 8)
    uint32_t lengthField = 0;   // the 20-bit length as stored
    // Distribution layout: sum of the delays of all records of both streams up to and
    // including this one. Working layout: the same over this record's stream only.
    // Records of no stream do not count and report the position before them.
    uint64_t position = 0;
};

struct BuiltChunk {
    uint64_t offset = 0; // file offset of the chunk header
    uint32_t bodyLength = 0;
    uint8_t kind = 0; // byte 35
    bool key = true;
    uint32_t durationMs = 0;    // sum of the delays of its records
    uint32_t durationField = 0; // as stored: ms (working) or ms / 10 (distribution)
    size_t firstRecord = 0;     // index into BuiltRecording::records
    size_t recordCount = 0;
};

struct BuiltRecording {
    Layout layout = Layout::Distribution;
    std::vector<uint8_t> bytes; // the file, with damage applied

    // The layout as built, whatever the damaged header claims.
    uint32_t fileLength = 0;
    uint32_t chunkCount = 0;
    uint32_t totalDuration = 0;      // centiseconds, as an undamaged header stores it
    uint64_t segmentBlockOffset = 0; // of the u32 length; 0 without a block
    uint32_t segmentBlockLength = 0; // L
    uint64_t firstChunkOffset = 0;
    std::vector<BuiltChunk> chunks;
    std::vector<BuiltRecord> records; // file order

    // Position of the stream's last record (0 without records).
    uint64_t screenDurationMs = 0;
    uint64_t audioDurationMs = 0;
    // Distribution: sum of all delivered delays; working: the longer stream.
    uint64_t durationMs = 0;

    std::vector<BuiltRecord> streamRecords(uint8_t stream) const;
    void writeTo(const std::string& path) const; // throws std::runtime_error on failure
};

// The segment block's L bytes: segment entries, marker entries, zero fill.
std::vector<uint8_t> buildSegmentBlock(const std::vector<Segment>& segments,
                                       const std::vector<Marker>& markers,
                                       uint32_t minLength = kMinSegmentBlockLength);

// Throws std::invalid_argument for descriptions that cannot be stored (a payload over
// 0xFFFFF bytes, a name over 255 bytes, segments without a block, ...).
BuiltRecording buildRecording(const RecordingPlan& plan);

} // namespace norvi::test
