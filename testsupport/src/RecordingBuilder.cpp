/*
 * Builds the bytes of a recording from a plan, together with a description of where each part
 * landed and what times it should have. buildRecording() appends areas, segment block and chunks
 * in file order, leaves zeroed room for the headers and fills them in once the sizes are known.
 * The two layouts differ in time units, in how a record finds its stream and in whether the
 * streams share one clock. Damage from the plan is applied last, so the description still tells
 * the undamaged values.
 */
#include "testsupport/RecordingBuilder.h"

#include "testsupport/Bytes.h"
#include "testsupport/FileBytes.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace norvi::test {
namespace {

constexpr uint8_t kChunkMark = 7;
constexpr std::array<uint8_t, 4> kDistributionMagic = {'N', 'Q', 'T', 'F'};

void require(bool ok, const std::string& what) {
    if (!ok)
        throw std::invalid_argument("recording builder: " + what);
}

// Rounds down, so 1239 ms becomes 123.
uint32_t centiseconds(uint32_t ms) {
    return ms / 10;
}

// In the working layout the first record decides for the whole chunk, and a chunk without records
// counts as screen.
uint8_t defaultKind(const RecordingPlan& plan, const Chunk& chunk) {
    if (plan.layout == Layout::Distribution)
        return 0;
    return !chunk.records.empty() && (chunk.records.front().type & 0x0F) == kAudioRecord
               ? kAudioStream
               : kScreenStream;
}

// A working chunk holds one stream, so its kind decides and the record type is ignored. In a
// distribution file the streams are mixed and each record's type decides.
uint8_t streamOf(Layout layout, uint8_t chunkKind, uint8_t type) {
    if (layout == Layout::Working)
        return chunkKind == kScreenStream || chunkKind == kAudioStream ? chunkKind : kNoStream;
    switch (type) {
    case kScreenRecord:
    case kExtendedRecord:
        return kScreenStream;
    case kAudioRecord:
        return kAudioStream;
    default:
        return kNoStream;
    }
}

// Packs a 20-bit length into 5 bytes: bits 16 to 19 share the first byte with the type. Type 2
// with length 0x12345 starts with 0x12, then two bytes of delay, then 0x45 and 0x23. Callers check
// the length first, since higher bits would be lost.
void appendRecordHeader(std::vector<uint8_t>& out, uint8_t type, uint16_t delay, uint32_t length) {
    out.push_back(static_cast<uint8_t>((type & 0x0F) | ((length >> 12) & 0xF0)));
    appendLe16(out, delay);
    out.push_back(static_cast<uint8_t>(length));
    out.push_back(static_cast<uint8_t>(length >> 8));
}

} // namespace

Record Record::screen(uint16_t delay, std::vector<uint8_t> payload) {
    Record r;
    r.type = kScreenRecord;
    r.delay = delay;
    r.payload = std::move(payload);
    return r;
}

Record Record::audio(uint16_t delay, std::vector<uint8_t> payload) {
    Record r;
    r.type = kAudioRecord;
    r.delay = delay;
    r.payload = std::move(payload);
    return r;
}

// extendedDelay and trailerLength are used only in the distribution layout; the working layout
// writes this as an ordinary record.
Record Record::extended(uint32_t delay, uint32_t trailerLength) {
    Record r;
    r.type = kExtendedRecord;
    r.extendedDelay = delay;
    r.trailerLength = trailerLength;
    return r;
}

// Both sizes are little-endian: a width of 640, or 0x280, puts 0x80 in d[2] and 0x02 in d[3].
ScreenDescription keyScreenDescription(uint32_t width, uint32_t height) {
    ScreenDescription d{};
    d[0] = 1;
    d[1] = 1;
    for (int i = 0; i < 4; ++i) {
        d[2 + i] = static_cast<uint8_t>(width >> (8 * i));
        d[6 + i] = static_cast<uint8_t>(height >> (8 * i));
    }
    return d;
}

ScreenDescription continuationScreenDescription(uint32_t width, uint32_t height) {
    ScreenDescription d = keyScreenDescription(width, height);
    d[1] = 0;
    return d;
}

// Only a nonzero d[0] with a zero d[1] marks a continuation, so the all-zero description of an
// audio chunk counts as key.
bool isKeyDescription(const ScreenDescription& d) {
    return !(d[0] != 0 && d[1] == 0);
}

Chunk keyChunk(std::vector<Record> records, uint32_t width, uint32_t height) {
    return Chunk{std::move(records), keyScreenDescription(width, height), {}, {}};
}

Chunk continuationChunk(std::vector<Record> records, uint32_t width, uint32_t height) {
    return Chunk{std::move(records), continuationScreenDescription(width, height), {}, {}};
}

Chunk audioChunk(std::vector<Record> records) {
    return Chunk{std::move(records), {}, {}, {}};
}

// A segment takes 9 bytes plus its name and a marker 6 plus its text; the length byte in front
// limits both to 255. Zeros fill the block up to minLength, and a longer block is left as it is.
std::vector<uint8_t> buildSegmentBlock(const std::vector<Segment>& segments,
                                       const std::vector<Marker>& markers, uint32_t minLength) {
    std::vector<uint8_t> block;
    for (const auto& s : segments) {
        require(s.name.size() <= 255, "segment name over 255 bytes");
        block.push_back(static_cast<uint8_t>(s.name.size()));
        appendLe32(block, centiseconds(s.startMs));
        appendLe32(block, centiseconds(s.endMs));
        block.insert(block.end(), s.name.begin(), s.name.end());
    }
    for (const auto& m : markers) {
        require(m.text.size() <= 255, "marker text over 255 bytes");
        block.push_back(static_cast<uint8_t>(m.text.size()));
        block.push_back(1);
        appendLe32(block, centiseconds(m.timeMs));
        block.insert(block.end(), m.text.begin(), m.text.end());
    }
    if (block.size() < minLength)
        block.resize(minLength, 0);
    return block;
}

std::vector<BuiltRecord> BuiltRecording::streamRecords(uint8_t stream) const {
    std::vector<BuiltRecord> out;
    std::copy_if(records.begin(), records.end(), std::back_inserter(out),
                 [stream](const BuiltRecord& r) { return r.stream == stream; });
    return out;
}

void BuiltRecording::writeTo(const std::string& path) const {
    writeFileBytes(path, bytes);
}

BuiltRecording buildRecording(const RecordingPlan& plan) {
    // The counts of segments and markers are written only with a segment block, so a plan that has
    // them without one is refused.
    require(plan.segmentBlock || (plan.segments.empty() && plan.markers.empty()),
            "segments or markers without a segment block");
    // The header keeps the marker count in 16 bits and the segment count plus one in 32 bits,
    // hence the different limits.
    require(plan.segments.size() < 0xFFFFFFFFu && plan.markers.size() <= 0xFFFF,
            "too many segments or markers");

    BuiltRecording built;
    built.layout = plan.layout;
    std::vector<uint8_t>& out = built.bytes;
    out.resize(kFileHeaderBytes, 0);
    out.insert(out.end(), size_t{plan.area1Length} + plan.area2Length, plan.areaFill);

    if (plan.segmentBlock) {
        const auto block =
            buildSegmentBlock(plan.segments, plan.markers, plan.minSegmentBlockLength);
        // This offset points at the length field; the block itself begins 8 bytes later.
        built.segmentBlockOffset = out.size();
        built.segmentBlockLength = static_cast<uint32_t>(block.size());
        appendLe32(out, built.segmentBlockLength);
        appendLe32(out, 0);
        out.insert(out.end(), block.begin(), block.end());
    }
    built.firstChunkOffset = out.size();

    const bool distribution = plan.layout == Layout::Distribution;
    // In the distribution layout all streams advance one clock. A screen delay of 100 and then an
    // audio delay of 50 give positions 100 and 150; on the separate clocks of the working layout
    // they are 100 and 50.
    uint64_t mixedPosition = 0;
    uint64_t streamPosition[3] = {0, 0, 0};
    uint32_t total = 0;
    for (size_t c = 0; c < plan.chunks.size(); ++c) {
        const Chunk& chunk = plan.chunks[c];
        BuiltChunk bc;
        bc.offset = out.size();
        bc.kind = chunk.kind.value_or(defaultKind(plan, chunk));
        bc.key = isKeyDescription(chunk.screen);
        bc.firstRecord = built.records.size();
        bc.recordCount = chunk.records.size();
        // Reserves the header, whose duration and body length are known only after the records. It
        // is filled in by offset, because out may move as it grows.
        out.resize(out.size() + kChunkHeaderBytes, 0);

        uint64_t durationMs = 0;
        for (size_t i = 0; i < chunk.records.size(); ++i) {
            const Record& r = chunk.records[i];
            BuiltRecord br;
            br.chunk = c;
            br.indexInChunk = i;
            br.offset = out.size();
            br.type = r.type & 0x0F;
            br.stream = streamOf(plan.layout, bc.kind, br.type);
            // The extended form has 5 header bytes, a zero, a 32-bit delay and the trailer length,
            // 14 bytes in all, before the trailer. Its length field is 0 unless the plan claims
            // another.
            if (br.type == kExtendedRecord && distribution) {
                require(r.payload.empty(), "extended record with a payload");
                br.lengthField = r.claimedLength.value_or(0);
                require(br.lengthField <= kMaxPayloadLength, "length over 20 bits");
                appendRecordHeader(out, br.type, r.delay, br.lengthField);
                out.push_back(0);
                appendLe32(out, r.extendedDelay);
                appendLe32(out, r.trailerLength);
                br.payloadOffset = out.size();
                out.insert(out.end(), r.trailerLength, r.trailerFill);
                br.delay = r.extendedDelay;
            } else {
                require(r.payload.size() <= kMaxPayloadLength, "payload over 0xFFFFF bytes");
                br.payloadLength = static_cast<uint32_t>(r.payload.size());
                // A claimed length changes only the field in the file; the payload is written in
                // full, so the two can disagree.
                br.lengthField = r.claimedLength.value_or(br.payloadLength);
                require(br.lengthField <= kMaxPayloadLength, "length over 20 bits");
                appendRecordHeader(out, br.type, r.delay, br.lengthField);
                br.payloadOffset = out.size();
                out.insert(out.end(), r.payload.begin(), r.payload.end());
                br.delay = r.delay;
            }
            // Counts each record, even one without a stream, so a chunk can last longer than its
            // streams advance.
            durationMs += br.delay;
            if (br.stream != kNoStream) {
                uint64_t& pos = distribution ? mixedPosition : streamPosition[br.stream];
                pos += br.delay;
                br.position = pos;
                (br.stream == kScreenStream ? built.screenDurationMs : built.audioDurationMs) = pos;
            } else {
                // A record without a stream moves no clock. It takes the current mixed position,
                // or 0 where there is no shared clock.
                br.position = distribution ? mixedPosition : 0;
            }
            built.records.push_back(br);
        }

        require(durationMs <= 0xFFFFFFFFu, "chunk duration over 32 bits");
        bc.durationMs = static_cast<uint32_t>(durationMs);
        // The field is in centiseconds in the distribution layout and in milliseconds otherwise:
        // 1230 ms is stored as 123 or as 1230.
        bc.durationField =
            chunk.duration.value_or(distribution ? centiseconds(bc.durationMs) : bc.durationMs);
        bc.bodyLength = static_cast<uint32_t>(out.size() - bc.offset - kChunkHeaderBytes);
        // Each chunk is rounded down before adding, so two chunks of 15 ms make 2 and not 3. In
        // the working layout only screen chunks count, as audio runs beside them.
        if (distribution || bc.kind == kScreenStream)
            total += centiseconds(bc.durationMs);

        out[bc.offset] = kChunkMark;
        putLe32(out, bc.offset + 1, bc.durationField);
        putLe32(out, bc.offset + 5, bc.bodyLength);
        std::copy(chunk.screen.begin(), chunk.screen.end(), out.begin() + bc.offset + 9);
        out[bc.offset + 35] = bc.kind;
        built.chunks.push_back(bc);
    }

    // The lengths and offsets in the file are 32 bits wide. This limit also covers the body
    // lengths narrowed above, since no body is longer than the file.
    require(out.size() <= 0xFFFFFFFFu, "file over 4 GiB");
    built.fileLength = static_cast<uint32_t>(out.size());
    built.chunkCount = static_cast<uint32_t>(plan.chunks.size());
    built.totalDuration = total;
    // Separate clocks run side by side, so the longer stream sets the duration.
    built.durationMs =
        distribution ? mixedPosition : std::max(built.screenDurationMs, built.audioDurationMs);

    const Damage& d = plan.damage;
    const auto magic =
        d.magic.value_or(distribution ? kDistributionMagic : std::array<uint8_t, 4>{0, 0, 0, 0});
    std::copy(magic.begin(), magic.end(), out.begin());
    putLe32(out, 4, plan.version);
    // Damage values replace what goes into the header, while built keeps the true ones for a test
    // to compare with.
    putLe32(out, 8, d.fileLength.value_or(built.fileLength));
    putLe32(out, 12, d.totalDuration.value_or(total));
    putLe16(out, 22, plan.segmentBlock ? static_cast<uint16_t>(plan.markers.size()) : 0);
    // One more than the number of segments is stored, so 2 segments give 3; 0 stands for no
    // segment block.
    putLe32(out, 24, plan.segmentBlock ? static_cast<uint32_t>(plan.segments.size() + 1) : 0);
    putLe32(out, 28, d.chunkCount.value_or(built.chunkCount));
    putLe16(out, 32, plan.area1Length);
    putLe16(out, 34, plan.area2Length);
    // Cutting comes last, because the writes above need the whole header to be there. It can only
    // shorten the file, and built.fileLength keeps the full size.
    if (d.truncateTo && *d.truncateTo < out.size())
        out.resize(*d.truncateTo);
    return built;
}

} // namespace norvi::test
