// Conversion between the two layouts, checked against the builder's report of the source
// and a walk of the bytes written.

#include "recording/Conversion.h"

#include "platform/File.h"
#include "testsupport/AudioPacket.h"
#include "testsupport/Bytes.h"
#include "testsupport/FileBytes.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/RecordingBuilder.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/TempDir.h"

#include <array>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <numeric>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

namespace nt = norvi::test;
namespace rec = norvi::rec;

using Bytes = std::vector<uint8_t>;

// ---- Walking a converted file ----

struct WrittenRecord {
    // The low four bits of the record's first byte; walkFile takes the other four as the top bits
    // of the payload length.
    uint8_t type = 0;
    // Milliseconds since the record before it. Which record that is depends on the layout: the
    // previous one of the same stream in the working layout, the previous one of either stream in
    // the distribution layout.
    uint16_t delay = 0;
    Bytes payload;
};

struct WrittenChunk {
    // The chunk header as it stands in the file, so that it can be compared whole with the header
    // the conversion logs. Byte 1 starts the duration, byte 5 the body length, byte 9 the
    // description, and byte 35 is the kind.
    Bytes head;
    // The unit depends on the layout: the tests expect the plain sum of the delays in a working
    // file, and a tenth of that sum, rounded down, in a distribution file.
    uint32_t duration = 0;
    // 1 for a chunk of screen records and 2 for one of audio in the working layout. Distribution
    // chunks mix both and have 0 here, so there the stream comes from the type of each record.
    uint8_t kind = 0;
    std::vector<WrittenRecord> records;

    // The 26 bytes between the body length and the kind, header bytes 9 to 34. It needs a head
    // filled by walkFile; on an empty head the iterators would be out of range.
    Bytes description() const { return Bytes(head.begin() + 9, head.begin() + 35); }
    // Adds in 32 bits, so that many 16-bit delays do not wrap: two records of 60000 ms give
    // 120000.
    uint32_t delaySum() const {
        return std::accumulate(records.begin(), records.end(), 0u,
                               [](uint32_t s, const WrittenRecord& r) { return s + r.delay; });
    }
};

struct WrittenFile {
    Bytes bytes;
    Bytes magic;
    uint32_t version = 0;
    uint32_t fileLength = 0;
    // Length of the recording in units of 10 ms, 7045 for 70450 ms.
    uint32_t total = 0;
    uint16_t markers = 0;
    // One more than the number of segments: two segments are stored as 3, and a recording without
    // any has 1. The value 0 is therefore not the same as "no segments".
    uint32_t segments = 0;
    uint32_t chunkCount = 0;
    // The segments and markers without the 8 bytes that precede them in the file.
    Bytes block;
    std::vector<WrittenChunk> chunks;
    // Where the walk stopped, just past the last chunk. expectConsistent compares it with the file
    // size, which is how bytes left over after the last chunk are noticed.
    uint64_t end = 0;
};

// Throws instead of adding a test failure, because the walk cannot go on once a length is wrong:
// every later position would be off. GoogleTest reports the exception as a failure of the running
// test.
[[noreturn]] void malformed(const std::string& what) {
    throw std::runtime_error("converted file: " + what);
}

// Reads the file front to back by its own length fields, for either layout. It throws when a chunk
// or record passes its limits, and leaves judging the header values to expectConsistent and the
// tests.
WrittenFile walkFile(const std::string& path) {
    WrittenFile f;
    f.bytes = nt::readFileBytes(path);
    const std::span<const uint8_t> b = f.bytes;
    if (b.size() < nt::kFileHeaderBytes)
        malformed("shorter than its header");
    f.magic.assign(b.begin(), b.begin() + 4);
    f.version = nt::le32At(b, 4);
    f.fileLength = nt::le32At(b, 8);
    f.total = nt::le32At(b, 12);
    f.markers = nt::le16At(b, 22);
    f.segments = nt::le32At(b, 24);
    f.chunkCount = nt::le32At(b, 28);
    // The chunks do not start at a fixed place: two blocks whose 16-bit lengths stand at 32 and 34
    // come first, then the segment block if there is one.
    uint64_t pos = nt::kFileHeaderBytes + nt::le16At(b, 32) + nt::le16At(b, 34);
    // Either field being non-zero means the block is there. As the segments field is 1 even
    // without segments, a file with no segments and no markers still has a block to step over, and
    // missing it would put the first chunk at a wrong position.
    if (f.segments != 0 || f.markers != 0) {
        const uint32_t length = nt::le32At(b, pos);
        if (pos + 8 + length > b.size())
            malformed("segment block passes the end");
        f.block.assign(b.begin() + pos + 8, b.begin() + pos + 8 + length);
        pos += 8 + length;
    }
    for (uint32_t i = 0; i < f.chunkCount; ++i) {
        if (pos + nt::kChunkHeaderBytes > b.size())
            malformed("chunk " + std::to_string(i) + " passes the end");
        WrittenChunk c;
        c.head.assign(b.begin() + pos, b.begin() + pos + nt::kChunkHeaderBytes);
        c.duration = nt::le32At(b, pos + 1);
        c.kind = b[pos + 35];
        // The sum is made in 64 bits, so a body length close to the 32-bit limit gives a large end
        // that the next check rejects, not a small one that wrapped round.
        const uint64_t bodyEnd = pos + nt::kChunkHeaderBytes + nt::le32At(b, pos + 5);
        if (bodyEnd > b.size())
            malformed("body of chunk " + std::to_string(i) + " passes the end");
        uint64_t r = pos + nt::kChunkHeaderBytes;
        // Records must fill the body exactly. The subtraction below cannot wrap, since r is less
        // than bodyEnd here, and a record without payload still moves r on by its header, so the
        // loop ends.
        while (r < bodyEnd) {
            if (bodyEnd - r < nt::kRecordHeaderBytes)
                malformed("stray bytes after the last record");
            WrittenRecord rec;
            rec.type = b[r] & 0x0F;
            rec.delay = nt::le16At(b, r + 1);
            // The length has 20 bits: the high half of the first byte supplies bits 16 to 19, and
            // bytes 3 and 4 the low 16, low byte first. With a first byte of 0x11 and length bytes
            // 0x70 0x11 the type is 1 and the length 0x11170, or 70000.
            const uint32_t length =
                (uint32_t{b[r]} >> 4 << 16) | b[r + 3] | (uint32_t{b[r + 4]} << 8);
            const uint64_t payload = r + nt::kRecordHeaderBytes;
            if (payload + length > bodyEnd)
                malformed("a record passes its chunk");
            rec.payload.assign(b.begin() + payload, b.begin() + payload + length);
            c.records.push_back(std::move(rec));
            r = payload + length;
        }
        f.chunks.push_back(std::move(c));
        // The next chunk starts where the body length says, which is also where the last record
        // ended, as the loop above accepts no gap.
        pos = bodyEnd;
    }
    f.end = pos;
    return f;
}

// Compares the length stored in the header and the place where the walk ended with the real file
// size. A conversion that forgot to update the header or wrote surplus bytes fails here, whatever
// its records look like.
void expectConsistent(const WrittenFile& f) {
    EXPECT_EQ(f.fileLength, f.bytes.size());
    EXPECT_EQ(f.end, f.bytes.size());
    EXPECT_EQ(f.chunkCount, f.chunks.size());
}

// ---- Streams as positions ----

struct StreamRecord {
    // Milliseconds from the start of the recording, the record's own delay included. Positions can
    // be compared between layouts, while delays cannot, as they count from different records.
    uint64_t position = 0;
    Bytes payload;
    // Compares position and payload, so a record with the right bytes at the wrong time counts as
    // different.
    bool operator==(const StreamRecord&) const = default;
};
using Stream = std::vector<StreamRecord>;

// Used in failure messages. It gives the payload's size and not its bytes, which would bury the
// position in the output.
std::ostream& operator<<(std::ostream& os, const StreamRecord& r) {
    return os << "{" << r.position << " ms, " << r.payload.size() << " bytes}";
}

// Index 1 screen, 2 audio.
using Streams = std::array<Stream, 3>;

// Gives each stream its own clock, because delays in the working layout count within one stream
// and run on from chunk to chunk. Audio delays of 200, 100 and 1 give positions 200, 300 and 301,
// however many screen chunks lie between them.
Streams streamsOfWorking(const WrittenFile& f) {
    Streams s;
    uint64_t position[3] = {};
    for (const WrittenChunk& c : f.chunks) {
        // Also keeps the kind within the three-element arrays indexed below.
        if (c.kind != 1 && c.kind != 2)
            continue;
        for (const WrittenRecord& r : c.records) {
            position[c.kind] += r.delay;
            s[c.kind].push_back({position[c.kind], r.payload});
        }
    }
    return s;
}

// Uses one clock for all records, since a delay here counts from the record before it whatever its
// stream. Screen 100, audio 100, screen 1, audio 99 become screen at 100 and 201 and audio at 200
// and 300.
Streams streamsOfDistribution(const WrittenFile& f) {
    Streams s;
    uint64_t position = 0;
    for (const WrittenChunk& c : f.chunks) {
        for (const WrittenRecord& r : c.records) {
            // Added before the type is looked at: a record of another type is not stored, but its
            // time still moves everything after it.
            position += r.delay;
            if (r.type == 1 || r.type == 2)
                s[r.type].push_back({position, r.payload});
        }
    }
    return s;
}

// Takes the positions the builder reports instead of adding up delays, so the expected values do
// not depend on the walking code that reads the converted file.
Streams streamsOfBuilt(const nt::BuiltRecording& b) {
    Streams s;
    for (const nt::BuiltRecord& r : b.records) {
        if (r.stream != nt::kScreenStream && r.stream != nt::kAudioStream)
            continue;
        s[r.stream].push_back(
            {r.position, Bytes(b.bytes.begin() + r.payloadOffset,
                               b.bytes.begin() + r.payloadOffset + r.payloadLength)});
    }
    return s;
}

// Empty records carry time only, and a conversion may split, join or add them. Where that is
// allowed, the tests compare what is left here, still with its positions.
Stream withPayload(const Stream& s) {
    Stream out;
    for (const StreamRecord& r : s)
        if (!r.payload.empty())
            out.push_back(r);
    return out;
}

// The last record has the latest position, as delays are not negative. A stream without records
// ends at 0.
uint64_t endOf(const Stream& s) {
    return s.empty() ? 0 : s.back().position;
}

// Every source record appears in the converted stream at its position with its payload;
// anything else the conversion added carries time only. A source record without payload
// that spans no time cannot be stored and is not looked for.
void expectStreamKept(const Stream& source, const Stream& converted, const char* name) {
    SCOPED_TRACE(name);
    Stream expected;
    uint64_t previous = 0;
    for (const StreamRecord& r : source) {
        // Drops an empty record that sits at the position of the one before it, or at 0 if it
        // comes first. An empty record that does span time stays expected, so the converted stream
        // must have a record ending at that same position.
        if (!r.payload.empty() || r.position != previous)
            expected.push_back(r);
        previous = r.position;
    }
    size_t next = 0;
    for (size_t i = 0; i < converted.size(); ++i) {
        const StreamRecord& got = converted[i];
        // One pass is enough because both streams are in order of time: a converted record either
        // is the next expected one or has to be mere time. In the 70000 ms pause test the empty
        // screen record at 60100 ms matches nothing and is passed over.
        if (next < expected.size() && got == expected[next]) {
            ++next;
        } else if (!got.payload.empty()) {
            // Stops at the first payload that does not fit. As next would no longer advance, the
            // records after it would be reported as well and hide the real place.
            ADD_FAILURE() << "record " << i << " " << got << " where the source has "
                          << (next < expected.size() ? expected[next] : StreamRecord{});
            return;
        }
    }
    // Catches source records that are missing at the end, which the loop cannot see because it
    // runs over the converted records.
    EXPECT_EQ(next, expected.size()) << "first source record not found: "
                                     << (next < expected.size() ? expected[next] : StreamRecord{});
}

// ---- Fixtures ----

Bytes pattern(size_t length, uint32_t seed) {
    // Repeatable filler bytes: equal arguments give equal bytes, so a test can call it again for
    // the expected payload. The shifts would keep a zero state at zero for good; adding 1 makes
    // even seed 0 start from a non-zero state.
    Bytes out(length);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x);
    }
    return out;
}

// The packet number is turned into a starting frame, so consecutive numbers take consecutive
// stretches of one signal. Tests call it a second time for the expected size or bytes and rely on
// getting the same result.
Bytes speech(size_t packet) {
    return nt::speechPayload(nt::Signal::speech(11), packet * nt::kFramesPerPacket, 1);
}

// The source's counterpart of WrittenChunk::description: the same 26 bytes, read at header offset
// 9 of the built file.
Bytes descriptionOf(const nt::BuiltRecording& b, size_t chunk) {
    const uint64_t at = b.chunks[chunk].offset + 9;
    return Bytes(b.bytes.begin() + at, b.bytes.begin() + at + 26);
}

// Leaves the plan's layout at its default; a test that needs a working file sets the layout
// itself.
nt::BuiltRecording distribution(std::vector<nt::Chunk> chunks) {
    nt::RecordingPlan plan;
    plan.chunks = std::move(chunks);
    return nt::buildRecording(plan);
}

// (delay, payload bytes) of every record of one stream of a working-layout file.
using Shape = std::vector<std::pair<uint16_t, size_t>>;
// Joins the records of all chunks of one kind, so chunk limits are lost. A test that cares about
// them has to go through f.chunks.
Shape shapeOf(const WrittenFile& f, uint8_t kind) {
    Shape out;
    for (const WrittenChunk& c : f.chunks)
        if (c.kind == kind)
            for (const WrittenRecord& r : c.records)
                out.emplace_back(r.delay, r.payload.size());
    return out;
}

bool present(const std::string& path) {
    std::error_code ignored; // a name too long for the file system is simply not there
    return std::filesystem::exists(path, ignored);
}

class ConversionTest : public ::testing::Test {
protected:
    // Returns the full path, from which the tests form the names of their targets by adding a
    // suffix.
    std::string write(const nt::BuiltRecording& b, const std::string& name) {
        const std::string path = dir.path(name);
        b.writeTo(path);
        return path;
    }
    // Converts into the working layout; the result must be a file that walks cleanly, and
    // the chunks the conversion reports must be the file's, in place and header.
    WrittenFile toWorking(const std::string& source, bool dropLeadingSilence = false) {
        // Tests rely on this name: they open source + ".working" themselves to convert it back.
        // Converting the same source twice writes to the same target.
        const std::string target = source + ".working";
        std::vector<rec::WrittenChunk> log;
        EXPECT_EQ(rec::ConvertToWorking(nt::utf8ToUtf16(source).c_str(),
                                        nt::utf8ToUtf16(target).c_str(), dropLeadingSilence, {},
                                        &log),
                  1);
        WrittenFile f = walkFile(target);
        expectConsistent(f);
        EXPECT_EQ(log.size(), f.chunks.size());
        // Limited by the shorter list, as the size check above does not stop the function. ASSERT
        // macros cannot be used here because they return without a value.
        for (size_t i = 0; i < std::min(log.size(), f.chunks.size()); ++i) {
            const Bytes logged(log[i].header, log[i].header + 36);
            EXPECT_EQ(logged, f.chunks[i].head) << "chunk " << i;
            // The header was compared with the walked chunk above; this compares it with the bytes
            // at the logged offset, so a right header reported at a wrong place fails too.
            EXPECT_TRUE(std::equal(logged.begin(), logged.end(), f.bytes.begin() + log[i].offset))
                << "chunk " << i;
        }
        return f;
    }
    nt::TempDir dir;
};

// ---- Distribution -> working ----

struct GeneratedCase {
    // Also serves as the file name in the tests, so it must be unique in the list and valid as a
    // name on disk.
    const char* name;
    nt::RecordingOptions options;
};

std::vector<GeneratedCase> generatedCases() {
    std::vector<GeneratedCase> cases;
    nt::RecordingOptions o;
    // The conversion must accept this version; 2308 is the one FailuresReturnZeroAndWriteNothing
    // expects to be refused.
    o.version = 2307;
    o.segments = {{0, 4000, "Start"}, {4000, 10000, "Rest"}};
    o.markers = {{2500, "mark"}};
    cases.push_back({"segments and markers", o});

    // Resets all options, so that the segments, markers and version of the first case do not leak
    // into this one.
    o = {};
    o.seed = 2;
    o.durationMs = 8000;
    o.screenIntervalMs = 90;
    o.chunkSpanMs = 700;
    o.keyEvery = 3;
    o.audioStartMs = 4000; // over 2300 ms of screen before the first speech
    cases.push_back({"late speech, short chunks", o});

    o = {};
    o.seed = 3;
    o.durationMs = 6000;
    o.chunkSpanMs = 1500;
    // Speech stops halfway through the 6000 ms. The working copy must still carry its audio stream
    // to the end, with records of time alone.
    o.audioEndMs = 3000;
    o.keyEvery = 0;
    cases.push_back({"speech ends early", o});

    o = {};
    o.seed = 4;
    o.durationMs = 5000;
    // Even without speech the test expects audio records in the working copy, reaching the
    // source's full length.
    o.audio = false;
    cases.push_back({"no audio", o});
    return cases;
}

// Runs each generated recording through toWorking and compares head, streams and chunks with what
// the builder reported.
TEST_F(ConversionTest, WorkingCopyKeepsPositionsChunksAndHead) {
    for (const GeneratedCase& c : generatedCases()) {
        SCOPED_TRACE(c.name);
        const nt::BuiltRecording source = nt::makeDistributionRecording(c.options);
        const WrittenFile f = toWorking(write(source, c.name));

        // Head: no magic, the source's version, segment block and counts.
        EXPECT_EQ(f.magic, Bytes(4, 0));
        EXPECT_EQ(f.version, c.options.version);
        EXPECT_EQ(f.segments, c.options.segments.size() + 1);
        EXPECT_EQ(f.markers, c.options.markers.size());
        EXPECT_EQ(f.block, Bytes(source.bytes.begin() + source.segmentBlockOffset + 8,
                                 source.bytes.begin() + source.firstChunkOffset));

        // Positions per stream; both streams run to the end of the source.
        const Streams want = streamsOfBuilt(source);
        const Streams got = streamsOfWorking(f);
        expectStreamKept(want[1], got[1], "screen");
        expectStreamKept(want[2], got[2], "audio");
        // expectStreamKept accepts any number of extra empty records, so the end has to be checked
        // apart from it: too much or too little trailing time shows only here.
        EXPECT_EQ(endOf(got[1]), source.durationMs);
        EXPECT_EQ(endOf(got[2]), source.durationMs);

        // One screen chunk per source chunk, ending where it ends, with its description.
        std::vector<const WrittenChunk*> screen;
        uint32_t total = 0;
        for (const WrittenChunk& chunk : f.chunks) {
            EXPECT_EQ(chunk.head[0], 7);
            EXPECT_EQ(chunk.duration, chunk.delaySum());
            if (chunk.kind == 1) {
                screen.push_back(&chunk);
                // Divided chunk by chunk before adding, which is not the same as dividing the sum:
                // two chunks of 705 ms give 70 + 70 = 140, where 1410 ms at once would give 141.
                // Audio chunks are left out, as they cover the same time again.
                total += chunk.duration / 10;
            } else {
                EXPECT_EQ(chunk.kind, 2);
                EXPECT_EQ(chunk.description(), Bytes(26, 0));
            }
        }
        EXPECT_EQ(f.total, total);
        // Has to stop the test on failure, since the loop below uses one index for both lists.
        ASSERT_EQ(screen.size(), source.chunks.size());
        uint64_t sourceEnd = 0, screenEnd = 0;
        for (size_t i = 0; i < screen.size(); ++i) {
            SCOPED_TRACE("chunk " + std::to_string(i));
            sourceEnd += source.chunks[i].durationMs;
            screenEnd += screen[i]->duration;
            // Compares running ends, so a chunk that is too long is not excused by a shorter one
            // later.
            EXPECT_EQ(screenEnd, sourceEnd);
            EXPECT_EQ(screen[i]->description(), descriptionOf(source, i));
        }
    }
}

// Speech that starts more than 2300 ms into the recording gets a silent record of its own;
// up to 2300 ms the time goes into the first audio record's delay.
TEST_F(ConversionTest, LeadingAudioTimeOver2300MsBecomesItsOwnRecord) {
    struct Case {
        uint16_t screenBefore;
        bool drop;
        Shape audio;
    };
    const size_t s = speech(0).size();
    // With 2300 ms of screen before it, the speech record's delay is 2300 + 300 = 2600, and
    // dropping changes nothing. With 2301 ms the time becomes an empty record of 2301, and the
    // speech keeps its own 300. Dropping removes that record, so the audio then starts 2301 ms
    // earlier than in the source.
    const Case cases[] = {
        {2300, false, {{2600, s}}},
        {2301, false, {{2301, 0}, {300, s}}},
        {2300, true, {{2600, s}}},
        {2301, true, {{300, s}}}, // the leading silence is dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.screenBefore) + (c.drop ? " dropped" : " kept"));
        const std::string name = "lead" + std::to_string(c.screenBefore) + (c.drop ? "d" : "k");
        // Two screen records of 1000 and screenBefore - 1000 ms make up the leading time. The last
        // expected screen record, 300 ms without payload, stands for the time of the audio record.
        const nt::BuiltRecording source = distribution({nt::keyChunk({
            nt::Record::screen(1000, pattern(5000, 1)),
            nt::Record::screen(uint16_t(c.screenBefore - 1000), pattern(100, 2)),
            nt::Record::audio(300, speech(0)),
        })});
        const WrittenFile f = toWorking(write(source, name), c.drop);
        EXPECT_EQ(shapeOf(f, 2), c.audio);
        EXPECT_EQ(shapeOf(f, 1),
                  (Shape{{1000, 5000}, {uint16_t(c.screenBefore - 1000), 100}, {300, 0}}));
    }
}

// A source chunk that ends with audio: the screen chunk gets the audio time as a trailing
// still period, so that it spans the whole source chunk.
TEST_F(ConversionTest, SourceChunkEndingWithAudioGetsTrailingScreenRecord) {
    const nt::BuiltRecording source = distribution({
        nt::keyChunk({nt::Record::screen(100, pattern(3000, 1)), nt::Record::audio(300, speech(0)),
                      nt::Record::audio(300, speech(1))}),
        nt::continuationChunk(
            {nt::Record::screen(50, pattern(40, 2)), nt::Record::audio(250, speech(2))}),
    });
    const WrittenFile f = toWorking(write(source, "trailing.nrf"));
    ASSERT_EQ(f.chunks.size(), 4u);
    const uint8_t kinds[] = {1, 2, 1, 2};
    // First chunk: the two audio records add 300 + 300 = 600 ms of still screen, and the first
    // audio delay takes in the 100 ms of screen before it, giving 400. Second chunk: 250 ms of
    // still screen, and 50 + 250 = 300 for the audio. Each screen chunk is followed by the audio
    // of the same source chunk.
    const Shape shapes[] = {{{100, 3000}, {600, 0}},
                            {{400, speech(0).size()}, {300, speech(1).size()}},
                            {{50, 40}, {250, 0}},
                            {{300, speech(2).size()}}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.chunks[i].kind, kinds[i]);
        Shape shape;
        for (const WrittenRecord& r : f.chunks[i].records)
            shape.emplace_back(r.delay, r.payload.size());
        EXPECT_EQ(shape, shapes[i]);
    }
    EXPECT_EQ(f.chunks[0].duration, 700u);
    EXPECT_EQ(f.chunks[0].description(), descriptionOf(source, 0));
    EXPECT_EQ(f.chunks[2].duration, 300u);
    EXPECT_EQ(f.chunks[2].description(), descriptionOf(source, 1));
    EXPECT_EQ(f.total, 70u + 30);
}

// A pause longer than a 16-bit delay is carried by extra empty records of 60,000 ms.
TEST_F(ConversionTest, ExtendedRecordOf70000MsKeepsPositions) {
    // On the screen the pause is 200 + 70000 = 70200 ms, stored as 60000 and 10200, both empty.
    // For the audio the time up to the next speech is 70000 + 100 + 50 = 70150 ms; here the
    // remainder of 10150 becomes the delay of the speech record itself.
    const nt::BuiltRecording source = distribution({nt::keyChunk({
        nt::Record::screen(100, pattern(2000, 1)),
        nt::Record::audio(200, speech(0)),
        nt::Record::extended(70000, 4000),
        nt::Record::screen(100, pattern(30, 2)),
        nt::Record::audio(50, speech(1)),
    })});
    const WrittenFile f = toWorking(write(source, "pause.nrf"));
    const Streams want = streamsOfBuilt(source);
    const Streams got = streamsOfWorking(f);
    expectStreamKept(want[1], got[1], "screen");
    expectStreamKept(want[2], got[2], "audio");
    EXPECT_EQ(shapeOf(f, 1), (Shape{{100, 2000}, {60000, 0}, {10200, 0}, {100, 30}, {50, 0}}));
    EXPECT_EQ(shapeOf(f, 2),
              (Shape{{300, speech(0).size()}, {60000, 0}, {10150, speech(1).size()}}));
    // The screen delays add up to 100 + 60000 + 10200 + 100 + 50 = 70450 ms.
    EXPECT_EQ(f.total, 7045u);
}

TEST_F(ConversionTest, DropLeadingSilenceDropsEmptyAudioBeforeFirstSpeech) {
    const nt::BuiltRecording source = distribution({nt::keyChunk({
        nt::Record::screen(500, pattern(4000, 1)),
        nt::Record::audio(300),
        nt::Record::audio(300),
        nt::Record::audio(300, speech(0)),
        nt::Record::audio(300),
        nt::Record::audio(300, speech(1)),
    })});
    const std::string path = write(source, "silence.nrf");
    const size_t s0 = speech(0).size(), s1 = speech(1).size();
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop);
        const WrittenFile f = toWorking(path, drop);
        // Without the silence the first speech keeps just its own 300 ms, not the 500 ms of screen
        // before it. The empty record between the two speech records stays in either case, because
        // only silence before the first speech is dropped.
        Shape audio = {{300, s0}, {300, 0}, {300, s1}};
        // The first empty record takes in the screen time: 500 + 300 = 800 ms, below the 2300 ms
        // at which leading time would get a record of its own.
        if (!drop)
            audio.insert(audio.begin(), {{800, 0}, {300, 0}});
        EXPECT_EQ(shapeOf(f, 2), audio);
        // The screen stream is the same with and without dropping: five audio records of 300 ms
        // give 1500 ms of still screen.
        EXPECT_EQ(shapeOf(f, 1), (Shape{{500, 4000}, {1500, 0}}));
    }
}

// ---- Sources that are never touched, and failures ----

TEST_F(ConversionTest, SourceIsNeverModified) {
    nt::RecordingOptions o;
    o.durationMs = 3000;
    const nt::BuiltRecording source = nt::makeDistributionRecording(o);
    const std::string path = write(source, "source.nrf");
    const std::u16string wpath = nt::utf8ToUtf16(path);
    // Taken before the first conversion, so that a rewrite with identical bytes would show up as
    // well.
    const auto stamp = std::filesystem::last_write_time(path);

    const WrittenFile working = toWorking(path);
    const std::string workingPath = path + ".working";
    const std::u16string wworking = nt::utf8ToUtf16(workingPath);
    ASSERT_EQ(rec::ConvertToDistribution(wworking.c_str(), nt::utf8ToUtf16(path + ".d").c_str()),
              1);
    // Converting a file onto itself is refused and leaves it whole.
    EXPECT_EQ(rec::ConvertToWorking(wpath.c_str(), wpath.c_str(), false), 0);
    EXPECT_EQ(rec::ConvertToDistribution(wworking.c_str(), wworking.c_str()), 0);

    // Compared inside EXPECT_TRUE so that a failure does not print both files byte by byte.
    EXPECT_TRUE(nt::readFileBytes(path) == source.bytes);
    EXPECT_TRUE(nt::readFileBytes(workingPath) == working.bytes);
    EXPECT_EQ(std::filesystem::last_write_time(path), stamp);
    // Reading the source must not leave it marked as a temporary file either.
    EXPECT_FALSE(norvi::os::hasTemporaryAttribute(wpath));
}

TEST_F(ConversionTest, FailuresReturnZeroAndWriteNothing) {
    nt::RecordingOptions o;
    o.durationMs = 2000;
    const std::string good = write(nt::makeDistributionRecording(o), "good.nrf");
    const std::string working = write(nt::makeWorkingRecording(o), "working.tmp");
    // Built from a plan because the version has to be changed before the bytes are made. The
    // options are those of good.nrf, which leaves the version as the reason for the refusal.
    nt::RecordingPlan newer = nt::describeDistributionRecording(o);
    newer.version = 2308;
    const std::string tooNew = write(nt::buildRecording(newer), "2308.nrf");
    nt::writeFileBytes(dir.path("empty.nrf"), {});
    const std::string text = "not a recording at all, just some words in a file\n";
    nt::writeFileBytes(dir.path("text.nrf"), Bytes(text.begin(), text.end()));

    struct Case {
        const char* name;
        std::string source;
        std::string target;
    };
    // Every case has its own target name, so a file left behind by one cannot make the check of
    // another fail. The working file is refused here and the distribution file in the list below:
    // a source must be in the layout the function converts from.
    const Case toWorkingCases[] = {
        {"missing source", dir.path("missing.nrf"), dir.path("out1")},
        {"empty file", dir.path("empty.nrf"), dir.path("out2")},
        {"text file", dir.path("text.nrf"), dir.path("out3")},
        {"working layout", working, dir.path("out4")},
        {"version 2308", tooNew, dir.path("out5")},
        {"target folder missing", good, dir.path("nowhere/out6")},
        {"target path too long", good, dir.path(std::string(300, 'y'))},
    };
    for (const Case& c : toWorkingCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rec::ConvertToWorking(nt::utf8ToUtf16(c.source).c_str(),
                                        nt::utf8ToUtf16(c.target).c_str(), false),
                  0);
        EXPECT_FALSE(present(c.target));
    }
    const Case toDistributionCases[] = {
        {"missing source", dir.path("missing.tmp"), dir.path("out7")},
        {"empty file", dir.path("empty.nrf"), dir.path("out8")},
        {"text file", dir.path("text.nrf"), dir.path("out9")},
        {"distribution layout", good, dir.path("out10")},
        {"target folder missing", working, dir.path("nowhere/out11")},
    };
    for (const Case& c : toDistributionCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rec::ConvertToDistribution(nt::utf8ToUtf16(c.source).c_str(),
                                             nt::utf8ToUtf16(c.target).c_str()),
                  0);
        EXPECT_FALSE(present(c.target));
    }
}

using norvi::test::FileSizeLimit;

// A target that cannot take the whole recording (a full disk) is a failed conversion, not
// a shorter copy reported as done.
TEST_F(ConversionTest, TargetThatCannotTakeTheDataFails) {
    nt::RecordingOptions o;
    o.durationMs = 4000;
    const std::string source = write(nt::makeDistributionRecording(o), "big.nrf");
    const std::u16string wsource = nt::utf8ToUtf16(source);
    const std::u16string working = nt::utf8ToUtf16(source + ".w");
    const std::u16string back = nt::utf8ToUtf16(source + ".d");
    // Both conversions have to succeed without a limit first. That gives the full sizes for the
    // limits below and shows that a later failure comes from the limit.
    ASSERT_EQ(rec::ConvertToWorking(wsource.c_str(), working.c_str(), false), 1);
    ASSERT_EQ(rec::ConvertToDistribution(working.c_str(), back.c_str()), 1);
    const auto workingSize = std::filesystem::file_size(source + ".w");
    const auto backSize = std::filesystem::file_size(source + ".d");

    // Room for the file head only, for half of the chunks, for all but the last byte.
    for (const double part : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE(part);
        const auto limitFor = [part](std::uintmax_t size) {
            return part == 0.0   ? rlim_t{2000}
                   : part == 1.0 ? rlim_t{size - 1}
                                 : static_cast<rlim_t>(static_cast<double>(size) * part);
        };
        const std::u16string target = nt::utf8ToUtf16(dir.path("cut"));
        // Start at -1, so that the 0 expected below can come only from the conversions.
        std::int32_t toWorking = -1, toDistribution = -1;
        {
            // Each limit has a block of its own: the first object is gone before the second is
            // made, and the results are checked with neither alive.
            FileSizeLimit limit(limitFor(workingSize));
            ASSERT_TRUE(limit.active());
            toWorking = rec::ConvertToWorking(wsource.c_str(), target.c_str(), false);
        }
        {
            FileSizeLimit limit(limitFor(backSize));
            ASSERT_TRUE(limit.active());
            toDistribution = rec::ConvertToDistribution(working.c_str(), target.c_str());
        }
        EXPECT_EQ(toWorking, 0);
        EXPECT_EQ(toDistribution, 0);
    }
}

// ---- Working -> distribution ----

TEST_F(ConversionTest, RoundTripKeepsPayloadsPositionsAndChunks) {
    for (const GeneratedCase& c : generatedCases()) {
        SCOPED_TRACE(c.name);
        const nt::BuiltRecording source = nt::makeDistributionRecording(c.options);
        const std::string path = write(source, c.name);
        // Called for the file it leaves at path + ".working", the source of the way back; its own
        // checks run as well.
        toWorking(path);
        const std::string back = path + ".back";
        ASSERT_EQ(rec::ConvertToDistribution(nt::utf8ToUtf16(path + ".working").c_str(),
                                             nt::utf8ToUtf16(back).c_str()),
                  1);
        const WrittenFile f = walkFile(back);
        expectConsistent(f);

        EXPECT_EQ(f.magic, (Bytes{'N', 'Q', 'T', 'F'}));
        EXPECT_EQ(f.version, c.options.version);
        EXPECT_EQ(f.segments, c.options.segments.size() + 1);
        EXPECT_EQ(f.markers, c.options.markers.size());
        EXPECT_EQ(f.block, Bytes(source.bytes.begin() + source.segmentBlockOffset + 8,
                                 source.bytes.begin() + source.firstChunkOffset));

        const Streams want = streamsOfBuilt(source);
        const Streams got = streamsOfDistribution(f);
        // Just records with payload are compared, since the working copy has gained empty ones,
        // such as the still time at the end of a screen chunk, that need not return in the
        // source's form.
        EXPECT_EQ(withPayload(got[1]), withPayload(want[1]));
        EXPECT_EQ(withPayload(got[2]), withPayload(want[2]));
        // There is one sequence of records for both streams, so it is enough that one of them
        // reaches the end of the source.
        EXPECT_EQ(std::max(endOf(got[1]), endOf(got[2])), source.durationMs);

        // The chunks come back where they were, with their descriptions.
        ASSERT_EQ(f.chunks.size(), source.chunks.size());
        uint64_t sourceEnd = 0, end = 0;
        for (size_t i = 0; i < f.chunks.size(); ++i) {
            SCOPED_TRACE("chunk " + std::to_string(i));
            sourceEnd += source.chunks[i].durationMs;
            end += f.chunks[i].delaySum();
            EXPECT_EQ(end, sourceEnd);
            EXPECT_EQ(f.chunks[i].kind, 0);
            EXPECT_EQ(f.chunks[i].duration, source.chunks[i].durationField);
            EXPECT_EQ(f.chunks[i].description(), descriptionOf(source, i));
            // Each record with a payload lands in the chunk it came from, even an audio
            // record level with the chunk's last screen record.
            std::vector<std::pair<uint8_t, Bytes>> records, sourceRecords;
            // Delays are left out here, as positions were compared above; this is about which
            // chunk a payload lands in and in which order.
            for (const WrittenRecord& r : f.chunks[i].records)
                if (!r.payload.empty())
                    records.emplace_back(r.type, r.payload);
            for (size_t k = 0; k < source.chunks[i].recordCount; ++k) {
                const nt::BuiltRecord& r = source.records[source.chunks[i].firstRecord + k];
                if (r.payloadLength != 0)
                    sourceRecords.emplace_back(
                        r.type, Bytes(source.bytes.begin() + r.payloadOffset,
                                      source.bytes.begin() + r.payloadOffset + r.payloadLength));
            }
            EXPECT_TRUE(records == sourceRecords);
        }
        EXPECT_EQ(f.total, source.totalDuration);
    }
}

// Records of the two streams 1 ms apart and level: merged by position, the screen record
// first on a tie, each with the time since the record before it.
TEST_F(ConversionTest, DistributionMergesStreamsByPosition) {
    nt::RecordingPlan plan;
    plan.layout = nt::Layout::Working;
    // Positions: screen 100, 201, 301 and, in its second chunk, 400; audio 200, 300, 301 and 451.
    plan.chunks = {
        nt::keyChunk({nt::Record::screen(100, pattern(900, 1)),
                      nt::Record::screen(101, pattern(10, 2)),
                      nt::Record::screen(100, pattern(11, 3))}),
        nt::audioChunk({nt::Record::audio(200, speech(0)), nt::Record::audio(100, speech(1)),
                        nt::Record::audio(1, speech(2))}),
        nt::continuationChunk({nt::Record::screen(99, pattern(12, 4))}),
        nt::audioChunk({nt::Record::audio(150, speech(3))}),
    };
    const nt::BuiltRecording source = nt::buildRecording(plan);
    const std::string path = write(source, "merge.tmp");
    ASSERT_EQ(rec::ConvertToDistribution(nt::utf8ToUtf16(path).c_str(),
                                         nt::utf8ToUtf16(path + ".nrf").c_str()),
              1);
    const WrittenFile f = walkFile(path + ".nrf");
    expectConsistent(f);

    struct Expected {
        uint8_t type;
        uint16_t delay;
        Bytes payload;
    };
    // The screen chunks set the limits. The first ends at 301 ms and takes the audio record level
    // with that end, with delay 0. The second holds the screen record at 400, 99 ms later. The
    // speech at 451 lies after all screen records and gets a chunk of its own, 51 ms after the
    // last one.
    const std::vector<std::vector<Expected>> chunks = {
        {{1, 100, pattern(900, 1)},
         {2, 100, speech(0)},
         {1, 1, pattern(10, 2)},
         {2, 99, speech(1)},
         {1, 1, pattern(11, 3)},
         {2, 0, speech(2)}},
        {{1, 99, pattern(12, 4)}},
        {{2, 51, speech(3)}},
    };
    ASSERT_EQ(f.chunks.size(), chunks.size());
    for (size_t c = 0; c < chunks.size(); ++c) {
        SCOPED_TRACE("chunk " + std::to_string(c));
        ASSERT_EQ(f.chunks[c].records.size(), chunks[c].size());
        for (size_t i = 0; i < chunks[c].size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(f.chunks[c].records[i].type, chunks[c][i].type);
            EXPECT_EQ(f.chunks[c].records[i].delay, chunks[c][i].delay);
            EXPECT_TRUE(f.chunks[c].records[i].payload == chunks[c][i].payload);
        }
    }
    EXPECT_EQ(f.chunks[0].description(), descriptionOf(source, 0));
    // Source chunk 1 is audio, so the second chunk written takes its description from source chunk
    // 2. The audio-only chunk after it has no screen chunk to take one from and gets zeros.
    EXPECT_EQ(f.chunks[1].description(), descriptionOf(source, 2));
    EXPECT_EQ(f.chunks[2].description(), Bytes(26, 0));
    // Chunk lengths of 301, 99 and 51 ms are rounded down one by one to 30, 9 and 5, which makes
    // 44 and not the 45 of 451 ms taken at once.
    EXPECT_EQ(f.total, 30u + 9 + 5);
}

// A working file made directly, with speech running on 2 s after the last screen record:
// a chunk per screen chunk with its description, then chunks of audio alone.
TEST_F(ConversionTest, DistributionFollowsScreenChunksThenAudioAlone) {
    nt::RecordingOptions o;
    o.seed = 5;
    o.durationMs = 4000;
    o.audioEndMs = 6000;
    o.segments = {{0, 6000, "all"}};
    // An older version than in the other cases, to show that the source's number is copied and not
    // replaced by a current one.
    o.version = 2100;
    const nt::BuiltRecording source = nt::makeWorkingRecording(o);
    const std::string path = write(source, "direct.tmp");
    const std::string out = path + ".nrf";
    ASSERT_EQ(
        rec::ConvertToDistribution(nt::utf8ToUtf16(path).c_str(), nt::utf8ToUtf16(out).c_str()), 1);
    const WrittenFile f = walkFile(out);
    expectConsistent(f);
    EXPECT_EQ(f.version, 2100u);
    EXPECT_EQ(f.segments, 2u);

    const Streams want = streamsOfBuilt(source);
    const Streams got = streamsOfDistribution(f);
    EXPECT_EQ(withPayload(got[1]), withPayload(want[1]));
    EXPECT_EQ(withPayload(got[2]), withPayload(want[2]));
    EXPECT_EQ(endOf(got[2]), 6000u);
    EXPECT_EQ(f.total, 600u);

    // Indexes of the source's screen chunks. Audio chunks lie among them in the working layout, so
    // the chunk written at i belongs to the i-th entry here and not to source chunk i.
    std::vector<size_t> screenChunks;
    for (size_t i = 0; i < source.chunks.size(); ++i)
        if (source.chunks[i].kind == nt::kScreenStream)
            screenChunks.push_back(i);
    // Makes sure that at least one chunk of audio alone follows; otherwise the else branch below
    // would pass without checking anything.
    ASSERT_GT(f.chunks.size(), screenChunks.size());
    for (size_t i = 0; i < f.chunks.size(); ++i) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        const WrittenChunk& c = f.chunks[i];
        EXPECT_EQ(c.duration, c.delaySum() / 10);
        if (i < screenChunks.size()) {
            const nt::BuiltChunk& sc = source.chunks[screenChunks[i]];
            EXPECT_EQ(c.description(), descriptionOf(source, screenChunks[i]));
            // Exactly the screen records of that chunk, in order.
            std::vector<Bytes> screen;
            // Empty records are collected too, so the count below also fails if the conversion
            // adds a screen record that carries time alone.
            for (const WrittenRecord& r : c.records)
                if (r.type == 1)
                    screen.push_back(r.payload);
            ASSERT_EQ(screen.size(), sc.recordCount);
            for (size_t k = 0; k < sc.recordCount; ++k) {
                const nt::BuiltRecord& br = source.records[sc.firstRecord + k];
                EXPECT_TRUE(screen[k] ==
                            Bytes(source.bytes.begin() + br.payloadOffset,
                                  source.bytes.begin() + br.payloadOffset + br.payloadLength));
            }
        } else {
            EXPECT_EQ(c.description(), Bytes(26, 0));
            for (const WrittenRecord& r : c.records)
                EXPECT_EQ(r.type, 2);
        }
    }
}

} // namespace
