/*
 * Checks the recording builder in two ways: against literal offsets and values, and against
 * walkRecording(), which parses the finished bytes separately. Small plans pin down single header
 * fields, and mixedPlan() supplies files with several chunks and both streams. Most cases cover
 * the distribution layout, where streams share chunks and durations are in centiseconds, and the
 * working layout, where each chunk holds one stream and counts milliseconds. The last tests damage
 * chosen fields on purpose and write a file to disk.
 */
#include "testsupport/RecordingBuilder.h"

#include "FormatWalk.h"
#include "testsupport/Bytes.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>
#include <numeric>

namespace norvi::test {
namespace {

// Values wrap after 255, so a long payload runs 1, 2, ... 255, 0, 1 and a shifted copy shows up as
// a mismatch.
std::vector<uint8_t> seq(size_t n, uint8_t start = 1) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

RecordingPlan oneRecordPlan(Layout layout) {
    RecordingPlan plan;
    plan.layout = layout;
    // 305 ms is not a whole number of centiseconds, so the tests can tell rounding down from
    // rounding up and see which fields keep milliseconds.
    plan.chunks.push_back(keyChunk({Record::screen(305, {0xA1, 0xA2, 0xA3})}, 640, 480));
    return plan;
}

TEST(RecordingBuilder, FileWithoutSegmentsHasZeroBlockAndFirstChunkAt1068) {
    for (Layout layout : {Layout::Distribution, Layout::Working}) {
        const bool dist = layout == Layout::Distribution;
        SCOPED_TRACE(dist ? "distribution" : "working");
        const auto built = buildRecording(oneRecordPlan(layout));
        const auto& b = built.bytes;

        // 36 header bytes, 8 bytes before the block and 1024 in it make 1068; the chunk header,
        // record head and payload bring the file to 1112.
        ASSERT_EQ(b.size(), 1068u + 36 + 5 + 3);
        EXPECT_EQ(le32At(b, 0), dist ? 0x4654514Eu : 0u); // "NQTF"
        EXPECT_EQ(le32At(b, 4), 1792u);
        EXPECT_EQ(le32At(b, 8), b.size());
        EXPECT_EQ(le32At(b, 12), 30u); // 305 ms in whole centiseconds
        EXPECT_EQ(le32At(b, 16), 0u);
        EXPECT_EQ(le16At(b, 20), 0u);
        EXPECT_EQ(le16At(b, 22), 0u);
        // This field is one more than the number of segments, so 1 means a block without segments
        // and 0 means no block at all.
        EXPECT_EQ(le32At(b, 24), 1u);
        EXPECT_EQ(le32At(b, 28), 1u);
        // Reads both 16-bit area lengths at once; neither area is present.
        EXPECT_EQ(le32At(b, 32), 0u);
        EXPECT_EQ(le32At(b, 36), 1024u);
        EXPECT_EQ(le32At(b, 40), 0u);
        EXPECT_TRUE(std::all_of(b.begin() + 44, b.begin() + 1068, [](uint8_t x) { return !x; }));

        EXPECT_EQ(b[1068], 7);
        // The chunk duration changes unit with the layout, while the file's total above is in
        // centiseconds in both.
        EXPECT_EQ(le32At(b, 1069), dist ? 30u : 305u);
        // The body length leaves out the 36-byte chunk header: 5 for the record head plus 3 for
        // the payload.
        EXPECT_EQ(le32At(b, 1073), 8u);
        EXPECT_EQ(b[1077], 1); // key chunk
        EXPECT_EQ(b[1078], 1);
        EXPECT_EQ(le32At(b, 1079), 640u);
        EXPECT_EQ(le32At(b, 1083), 480u);
        // Distribution chunks mix streams and carry kind 0; in a working file 1 marks a screen
        // chunk.
        EXPECT_EQ(b[1103], dist ? 0 : 1);
        // Type 1 with a zero length nibble, then the delay 305 = 0x0131 low byte first, then the
        // length 3 and the payload.
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 1104, b.end()),
                  (std::vector<uint8_t>{0x01, 0x31, 0x01, 3, 0, 0xA1, 0xA2, 0xA3}));

        EXPECT_EQ(built.firstChunkOffset, 1068u);
        EXPECT_EQ(built.fileLength, b.size());
        ASSERT_EQ(built.records.size(), 1u);
        EXPECT_EQ(built.records[0].offset, 1104u);
        EXPECT_EQ(built.records[0].payloadOffset, 1109u);
    }
}

// The length has 20 bits: the top four share the first byte with the type, the rest follow the
// delay. For 0x12345 the nibble is 1 and the bytes are 0x45 and 0x23.
TEST(RecordingBuilder, RecordHeaderSplitsLengthIntoHighNibbleAndTwoLowBytes) {
    const struct {
        uint32_t length;
        uint8_t nibble, low, mid;
    } cases[] = {{0, 0, 0, 0},
                 {1, 0, 1, 0},
                 {0xFFFF, 0, 0xFF, 0xFF},
                 {0x10000, 1, 0, 0},
                 {0x12345, 1, 0x45, 0x23},
                 {0xFFFFF, 0xF, 0xFF, 0xFF}};
    for (uint8_t type : {kScreenRecord, kAudioRecord}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << int(type) << " length " << c.length);
            RecordingPlan plan;
            Record r = type == kScreenRecord
                           ? Record::screen(0xBEEF, std::vector<uint8_t>(c.length, 0x33))
                           : Record::audio(0xBEEF, std::vector<uint8_t>(c.length, 0x33));
            // The empty second record shows where the builder believes the first one ends, even at
            // length 0.
            plan.chunks.push_back(keyChunk({r, Record::screen(1)}));
            const auto built = buildRecording(plan);
            const auto& b = built.bytes;
            const size_t at = 1068 + 36;
            EXPECT_EQ(b[at], (c.nibble << 4) | type);
            EXPECT_EQ(le16At(b, at + 1), 0xBEEF);
            EXPECT_EQ(b[at + 3], c.low);
            EXPECT_EQ(b[at + 4], c.mid);
            EXPECT_EQ(built.records[1].offset, at + 5 + c.length);
            // Two 5-byte heads and one payload; the second record adds nothing but its head.
            EXPECT_EQ(le32At(b, 1068 + 5), 5 + c.length + 5);
        }
    }
    RecordingPlan tooLong;
    // 0x100000 is one more than 20 bits can hold, so the builder must refuse it instead of writing
    // a length of 0.
    tooLong.chunks.push_back(keyChunk({Record::screen(1, std::vector<uint8_t>(0x100000))}));
    EXPECT_THROW(buildRecording(tooLong), std::invalid_argument);
}

TEST(RecordingBuilder, SegmentBlockHoldsEntriesInCentisecondsThenZeroFill) {
    // 255 is the longest name a one-byte length can describe. The characters cycle through 0x20 to
    // 0x7E, so a shifted or shortened name doesn't compare equal.
    std::string longName(255, 'x');
    for (size_t i = 0; i < longName.size(); ++i)
        longName[i] = static_cast<char>(0x20 + i % 0x5F);

    RecordingPlan plan = oneRecordPlan(Layout::Distribution);
    // No time here is a multiple of 10 ms, so each must be cut down: 12345 becomes 1234, 20009
    // becomes 2000 and the marker's 5678 becomes 567.
    plan.segments = {{0, 12345, longName}, {12345, 20009, "B"}};
    plan.markers = {{5678, "m"}};
    const auto built = buildRecording(plan);
    const auto& b = built.bytes;

    // Two segments are stored as 3, while the marker count beside it is stored as it is.
    EXPECT_EQ(le32At(b, 24), 3u);
    EXPECT_EQ(le16At(b, 22), 1u);
    ASSERT_EQ(le32At(b, 36), 1024u);
    // Entries start right after the 36-byte header and the 8 bytes that precede the block's
    // content.
    size_t e = 44;
    EXPECT_EQ(b[e], 255);
    EXPECT_EQ(le32At(b, e + 1), 0u);
    EXPECT_EQ(le32At(b, e + 5), 1234u);
    EXPECT_EQ(std::string(b.begin() + e + 9, b.begin() + e + 264), longName);
    // A segment entry takes 9 bytes plus its name, here 264, so the second one starts at 308.
    e += 264;
    EXPECT_EQ(b[e], 1);
    EXPECT_EQ(le32At(b, e + 1), 1234u);
    EXPECT_EQ(le32At(b, e + 5), 2000u);
    EXPECT_EQ(b[e + 9], 'B');
    // Markers follow the last segment without a gap. Their time starts at byte 2 and the name at
    // byte 6, so this one takes 7 bytes.
    e += 10;
    EXPECT_EQ(b[e], 1);
    EXPECT_EQ(b[e + 1], 1);
    EXPECT_EQ(le32At(b, e + 2), 567u);
    EXPECT_EQ(b[e + 6], 'm');
    e += 7;
    EXPECT_TRUE(std::all_of(b.begin() + e, b.begin() + 1068, [](uint8_t x) { return !x; }));
    EXPECT_EQ(b[1068], 7);

    // Entries past 1024 bytes make the block exactly their size.
    plan.segments.assign(5, {100, 200, longName});
    // With the marker gone the size is that of the five segments alone: 1320 bytes, which puts the
    // first chunk at 1364.
    plan.markers.clear();
    const auto big = buildRecording(plan);
    EXPECT_EQ(le32At(big.bytes, 36), 5u * 264);
    EXPECT_EQ(big.firstChunkOffset, 44u + 5 * 264);
    EXPECT_EQ(big.bytes[big.firstChunkOffset], 7);

    // The name now has 256 characters, one too many for its length byte.
    plan.segments[0].name.push_back('!');
    EXPECT_THROW(buildRecording(plan), std::invalid_argument);
}

// The first chunk moves by the sum of both area lengths, and by 1032 bytes when the block is left
// out: 36 + 3 + 5 + 1032 = 1076, and 36 + 2 + 7 = 45.
TEST(RecordingBuilder, OptionalAreasAndMissingBlockMoveTheFirstChunk) {
    const struct {
        uint16_t area1, area2;
        bool block;
        size_t firstChunk;
    } cases[] = {{0, 0, true, 1068}, {3, 5, true, 1076}, {0, 0, false, 36}, {2, 7, false, 45}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.area1 << "/" << c.area2 << " block " << c.block);
        RecordingPlan plan = oneRecordPlan(Layout::Distribution);
        plan.area1Length = c.area1;
        plan.area2Length = c.area2;
        plan.segmentBlock = c.block;
        const auto built = buildRecording(plan);
        const auto& b = built.bytes;
        EXPECT_EQ(le16At(b, 32), c.area1);
        EXPECT_EQ(le16At(b, 34), c.area2);
        EXPECT_EQ(le32At(b, 24), c.block ? 1u : 0u);
        EXPECT_EQ(built.firstChunkOffset, c.firstChunk);
        EXPECT_EQ(b[c.firstChunk], 7);
        EXPECT_EQ(le32At(b, 8), b.size());
        // The walker finds the chunk from the header fields alone, so this shows that they agree
        // with the real position.
        EXPECT_EQ(walkRecording(b).firstChunk, c.firstChunk);
    }
    // Markers are stored in the segment block, so a plan that has markers but leaves out the block
    // must be refused.
    RecordingPlan orphan = oneRecordPlan(Layout::Distribution);
    orphan.segmentBlock = false;
    orphan.markers = {{10, "m"}};
    EXPECT_THROW(buildRecording(orphan), std::invalid_argument);
}

// Mixed records of every kind over three chunks; the report must match the bytes.
RecordingPlan mixedPlan(Layout layout) {
    RecordingPlan plan;
    plan.layout = layout;
    if (layout == Layout::Distribution) {
        // Screen and audio records share chunks here, and the extended record's delay of 70000 ms
        // is more than a 16-bit delay could hold. Chunk 0 lasts 455 ms, which is not a whole
        // number of centiseconds.
        plan.chunks = {
            keyChunk({Record::screen(100, seq(40)), Record::audio(55, seq(390)),
                      Record::screen(0, seq(7)), Record::audio(300, seq(390))}),
            continuationChunk({Record::screen(7), Record::extended(70000, 4000),
                               Record::screen(3, seq(0x10000))}),
            keyChunk({Record::audio(12), Record::screen(65535, seq(1))}),
        };
    } else {
        // Each chunk holds one stream, so audio moves to chunks of its own, and there is no
        // extended record. The order still alternates, which makes each stream's clock run on
        // across the other stream's chunks.
        plan.chunks = {
            keyChunk({Record::screen(100, seq(40)), Record::screen(0, seq(7))}),
            audioChunk({Record::audio(300, seq(390)), Record::audio(300, seq(390))}),
            continuationChunk({Record::screen(7), Record::screen(3, seq(0x10000))}),
            audioChunk({Record::audio(12)}),
            keyChunk({Record::screen(65535, seq(1))}),
        };
    }
    return plan;
}

TEST(RecordingBuilder, ReportedOffsetsDelaysAndPositionsMatchTheBytes) {
    for (Layout layout : {Layout::Distribution, Layout::Working}) {
        const bool dist = layout == Layout::Distribution;
        SCOPED_TRACE(dist ? "distribution" : "working");
        const auto built = buildRecording(mixedPlan(layout));
        const auto walked = walkRecording(built.bytes);

        ASSERT_EQ(walked.records.size(), built.records.size());
        ASSERT_EQ(walked.chunks.size(), built.chunks.size());
        // Slot 0 is the one clock that all records of a distribution file share. In a working file
        // slots 1 and 2 are the separate screen and audio clocks.
        uint64_t positions[3] = {0, 0, 0};
        uint32_t total = 0;
        for (size_t i = 0; i < walked.records.size(); ++i) {
            const auto& w = walked.records[i];
            const auto& r = built.records[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(r.offset, w.offset);
            EXPECT_EQ(r.payloadOffset, w.payloadOffset);
            EXPECT_EQ(r.type, w.type);
            EXPECT_EQ(r.delay, w.delay);
            EXPECT_EQ(r.payloadLength, w.length);
            EXPECT_EQ(r.chunk, w.chunk);
            // A distribution chunk's kind doesn't name a stream, so the record type decides: 2 is
            // audio, and everything else, type 8 included, counts as screen. In a working file the
            // chunk's kind decides.
            const uint8_t stream = dist ? (w.type == 2 ? 2 : 1) : walked.chunks[w.chunk].kind;
            EXPECT_EQ(r.stream, stream);
            uint64_t& pos = positions[dist ? 0 : stream];
            // A position includes the record's own delay, so it is the time at which the record
            // takes effect.
            pos += w.delay;
            EXPECT_EQ(r.position, pos);
        }
        for (size_t c = 0; c < walked.chunks.size(); ++c) {
            const auto& w = walked.chunks[c];
            uint64_t ms = 0;
            for (const auto& r : walked.records)
                if (r.chunk == c)
                    ms += r.delay;
            // Each chunk is rounded down by itself: 455 ms gives 45 in a distribution file.
            EXPECT_EQ(w.duration, dist ? ms / 10 : ms);
            EXPECT_EQ(w.offset, built.chunks[c].offset);
            EXPECT_EQ(w.body, built.chunks[c].bodyLength);
            // A continuation chunk has byte 9 set and byte 10 clear; a key chunk has both set.
            EXPECT_EQ(w.byte9 != 0 && w.byte10 == 0, !built.chunks[c].key);
            // Audio chunks of a working file run beside the screen chunks and must not lengthen
            // the total. The sum is taken from rounded chunks, so the distribution plan gives
            // 13600, not the 13601 that 136012 ms would give.
            if (dist || w.kind == 1)
                total += static_cast<uint32_t>(ms / 10);
        }
        EXPECT_EQ(le32At(built.bytes, 12), total);
        EXPECT_EQ(built.totalDuration, total);

        // Hand-computed, so that a shared mistake of walker and builder shows too.
        if (dist) {
            // The chunks last 455, 70010 and 65547 ms, each cut to whole centiseconds.
            EXPECT_EQ(total, 45u + 7001 + 6554);
            EXPECT_EQ(built.screenDurationMs, 136012u);
            // Position of the last audio record on the shared clock: 455 + 70010 + 12. The screen
            // goes on for the 65535 ms after it.
            EXPECT_EQ(built.audioDurationMs, 70477u);
            EXPECT_EQ(built.durationMs, 136012u);
            // Records 0 to 3 belong to the first chunk, so 4 is the empty screen record and 5 the
            // extended one, with its 14-byte head and 4000 bytes.
            EXPECT_EQ(built.records[5].offset, built.records[4].offset + 5);
            EXPECT_EQ(built.records[6].offset, built.records[5].offset + 14 + 4000);
        } else {
            // The screen chunks last 100, 10 and 65535 ms; the audio chunks add up to 612 ms on
            // their own clock.
            EXPECT_EQ(total, 10u + 1 + 6553);
            EXPECT_EQ(built.screenDurationMs, 65645u);
            EXPECT_EQ(built.audioDurationMs, 612u);
            EXPECT_EQ(built.durationMs, 65645u);
            EXPECT_EQ(le32At(built.bytes, 12), 6564u);
        }
    }
}

TEST(RecordingBuilder, DamageChangesOnlyWhatItNames) {
    const RecordingPlan sound = mixedPlan(Layout::Distribution);
    const auto reference = buildRecording(sound).bytes;
    // Each row changes one 4-byte header field. The version is a normal plan setting, so it has
    // its own column, and the other rows keep 1792.
    const struct {
        const char* what;
        Damage damage;
        uint32_t version;
        size_t offset; // where the damaged 4 bytes are
        uint32_t value;
    } cases[] = {
        {"magic", {.magic = std::array<uint8_t, 4>{'N', 'Q', 'T', 'G'}}, 1792, 0, 0x4754514E},
        {"version", {}, 2308, 4, 2308},
        {"file length", {.fileLength = 1200}, 1792, 8, 1200},
        {"total duration", {.totalDuration = 9}, 1792, 12, 9},
        {"chunk count", {.chunkCount = 7}, 1792, 28, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingPlan plan = sound;
        plan.damage = c.damage;
        plan.version = c.version;
        auto damaged = buildRecording(plan).bytes;
        ASSERT_EQ(damaged.size(), reference.size());
        EXPECT_EQ(le32At(damaged, c.offset), c.value);
        // Once the four bytes are put back, the file must equal the reference, so nothing else may
        // have moved or been recalculated.
        std::copy(reference.begin() + c.offset, reference.begin() + c.offset + 4,
                  damaged.begin() + c.offset);
        EXPECT_EQ(damaged, reference);
    }

    RecordingPlan cut = sound;
    // 1100 lies inside the first chunk's header, which spans 1068 to 1103, so no record survives.
    // The header's length field still holds the full size.
    cut.damage.truncateTo = 1100;
    const auto truncated = buildRecording(cut);
    EXPECT_EQ(truncated.bytes, std::vector<uint8_t>(reference.begin(), reference.begin() + 1100));
    EXPECT_EQ(truncated.fileLength, reference.size()); // the report keeps the whole layout

    // A length field that claims more than the chunk holds; the body keeps its real size.
    RecordingPlan overlong = sound;
    // walkRecording() can't be used on this file: it follows the length field and would throw when
    // it lands past the chunk's end.
    overlong.chunks[0].records[0].claimedLength = 0x8000;
    const auto claimed = buildRecording(overlong);
    const size_t at = claimed.records[0].offset;
    // 0x8000 fits in the two low length bytes, so the nibble next to the type stays 0.
    EXPECT_EQ(claimed.bytes[at], 0x01);
    EXPECT_EQ(le16At(claimed.bytes, at + 3), 0x8000);
    EXPECT_EQ(claimed.records[0].lengthField, 0x8000u);
    EXPECT_EQ(claimed.records[0].payloadLength, 40u);
    // The next record follows the 40 real payload bytes, not the claimed 32768.
    EXPECT_EQ(claimed.records[1].offset, at + 5 + 40);
    EXPECT_EQ(claimed.bytes.size(), reference.size());
}

TEST(RecordingBuilder, WritesTheBytesToAFile) {
    TempDir dir;
    const auto built = buildRecording(mixedPlan(Layout::Working));
    built.writeTo(dir.path("mixed.nrf"));
    EXPECT_EQ(readFileBytes(dir.path("mixed.nrf")), built.bytes);
    // The parent directory doesn't exist, and the failure must reach the caller as an exception.
    EXPECT_THROW(built.writeTo(dir.path("missing/mixed.nrf")), std::runtime_error);
}

} // namespace
} // namespace norvi::test
