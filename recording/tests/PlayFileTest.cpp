// The working-layout reader as an IReadFile: per-stream records as the fixtures built
// them, the chunk index, seeking, and damaged or truncated files.
#include "recording/PlayFile.h"

#include "engine/IReadFile.h"
#include "platform/File.h"
#include "testsupport/Bytes.h"
#include "testsupport/FileBytes.h"
#include "testsupport/RecordingBuilder.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/TempDir.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace rec = norvi::rec;
namespace os = norvi::os;
namespace t = norvi::test;

// Builds recordings in memory, writes them to a temporary directory, opens them with CPlayFile and
// compares what comes back with the builder's own tables of chunks and records. A call to ReadNext
// becomes a Step holding its result and outputs; expectedStream computes the same sequence from
// the fixture without using the reader, and expectSteps or sameStep compares the two. Seek tests
// take the tail of that expected sequence from the record where reading must resume. The
// PlayFileAccess tests run twice, once per way of reading the file, selected through an
// environment variable that the fixture sets before a reader is opened.
constexpr std::int32_t kScreen = norvi::kScreenStream;
constexpr std::int32_t kAudio = norvi::kAudioStream;
// Marks a step that stands for no fixture record. Steps read from the reader keep this value, as
// do the bare and end-of-stream steps of expectedStream, so tailFrom cannot match them by mistake.
constexpr std::size_t kNoRecord = std::numeric_limits<std::size_t>::max();

// NORVI_NO_MMAP=1 makes every reader take the positioned-read path.
class MappingSetting {
public:
    explicit MappingSetting(bool positionedReads) {
        // setenv and unsetenv may invalidate the storage getenv points into, so the old value is
        // copied before either is called. A variable that was not set leaves old_ without a value,
        // and the destructor then unsets it instead of setting it to an empty string.
        if (const char* v = std::getenv("NORVI_NO_MMAP")) {
            old_ = v;
        }
        // The false case unsets the variable explicitly; otherwise a value inherited from the
        // shell would turn the mapped run into a second run of the positioned reads.
        if (positionedReads) {
            ::setenv("NORVI_NO_MMAP", "1", 1);
        } else {
            ::unsetenv("NORVI_NO_MMAP");
        }
    }
    ~MappingSetting() {
        if (old_) {
            ::setenv("NORVI_NO_MMAP", old_->c_str(), 1);
        } else {
            ::unsetenv("NORVI_NO_MMAP");
        }
    }
    // A copy would restore the old value in its own destructor while the first object's setting is
    // still meant to be in force.
    MappingSetting(const MappingSetting&) = delete;
    MappingSetting& operator=(const MappingSetting&) = delete;

private:
    std::optional<std::string> old_;
};

// One ReadNext, with the payload copied while it is valid.
struct Step {
    std::int32_t result = 0;
    // Tells a null pointer from a payload of zero bytes; data is empty in both cases.
    bool hasData = false;
    std::vector<std::uint8_t> data;
    // The length as the reader reports it. When the file ends inside a payload it still holds the
    // full stored length although no data is delivered, so it can differ from data.size().
    std::uint32_t length = 0;
    std::uint32_t delay = 0;
    std::int32_t chunkEnd = 0;
    std::size_t record = kNoRecord; // expected steps: index into BuiltRecording::records
};

// Leaves out record, which is filled in for expected steps alone and would make every delivered
// record compare as different.
bool sameStep(const Step& a, const Step& b) {
    return a.result == b.result && a.hasData == b.hasData && a.data == b.data &&
           a.length == b.length && a.delay == b.delay && a.chunkEnd == b.chunkEnd;
}

std::string describe(const Step& s) {
    return "result " + std::to_string(s.result) + ", data " +
           (s.hasData ? std::to_string(s.data.size()) + " bytes" : "null") + ", length " +
           std::to_string(s.length) + ", delay " + std::to_string(s.delay) + ", chunkEnd " +
           std::to_string(s.chunkEnd);
}

// Keeps the reader's own pointer beside the copied payload, so that readInterleaved can check
// later whether the memory behind the pointer still holds the same bytes.
struct RawRead {
    Step step;
    const std::uint8_t* pointer = nullptr;
};

RawRead read(rec::CPlayFile& reader, std::int32_t kind) {
    RawRead r;
    Step& s = r.step;
    const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(&r); // must be reset
    // The outputs start with values that no end step expects, so a reader that returns -1 without
    // writing them fails the comparison: the end step wants length 0, delay 0 and chunkEnd 0.
    s.length = s.delay = 0xEEEE;
    s.chunkEnd = 7;
    s.result = reader.ReadNext(kind, &data, &s.length, &s.delay, &s.chunkEnd);
    // The copy is taken at once, because the pointer refers to memory of the reader that a later
    // read may reuse. A zero-length payload with a non-null pointer still counts as data.
    if (data != nullptr) {
        s.hasData = true;
        s.data.assign(data, data + s.length);
    }
    r.pointer = data;
    return r;
}

// Reads to the end, and once more to see that the end stays.
std::vector<Step> readStream(rec::CPlayFile& reader, std::int32_t kind) {
    std::vector<Step> steps;
    // The guard ends the loop if the reader does not reach a negative result. The last step is
    // then not an end step, and the comparison with the expected list fails instead of the test
    // hanging.
    for (std::size_t guard = 0; guard < 1000000; ++guard) {
        steps.push_back(read(reader, kind).step);
        if (steps.back().result < 0) {
            steps.push_back(read(reader, kind).step);
            break;
        }
    }
    return steps;
}

// Reads both streams in turns; a payload of one stream must stay valid while the other
// stream is read.
std::array<std::vector<Step>, 2> readInterleaved(rec::CPlayFile& reader) {
    std::array<std::vector<Step>, 2> steps;
    std::array<RawRead, 2> last;
    std::array<bool, 2> ended = {false, false};
    // The streams take turns until both have ended, so a shorter stream drops out while the longer
    // one is read to its end. Index k stands for stream kind k + 1, which matches the use of
    // element 0 for kScreen and element 1 for kAudio in the tests.
    for (std::size_t guard = 0; guard < 1000000 && !(ended[0] && ended[1]); ++guard) {
        for (int k = 0; k < 2; ++k) {
            if (ended[k]) {
                continue;
            }
            last[k] = read(reader, k + 1);
            steps[k].push_back(last[k].step);
            if (last[k].step.result < 0) {
                ended[k] = true;
                // The second read past the end comes before the check below, so that check also
                // covers what this extra call does to the other stream's payload.
                steps[k].push_back(read(reader, k + 1).step);
            }
            // Compares the other stream's last payload in place with the copy made when it was
            // read. Null pointers and zero lengths are skipped: after an end step or a cut payload
            // there is nothing to compare. In the message, 2 - k is the other stream's kind, for
            // example 2 when k is 0.
            const RawRead& other = last[1 - k];
            if (other.pointer != nullptr && other.step.length > 0 &&
                std::memcmp(other.pointer, other.step.data.data(), other.step.length) != 0) {
                ADD_FAILURE() << "a payload of stream " << 2 - k << " changed while stream "
                              << k + 1 << " was read";
                return steps;
            }
        }
    }
    return steps;
}

// What the reader must deliver for stream kind of a built recording: the kind's chunks
// among the first `chunks`, their bodies held to `bound` bytes of the file. The record
// that leaves fewer than 5 body bytes behind it carries the chunk end.
std::vector<Step> expectedStream(const t::BuiltRecording& b, std::int32_t kind, std::size_t chunks,
                                 std::uint64_t bound) {
    std::vector<Step> steps;
    // A chunk whose body cannot hold the start of a record still yields one step: result 0, null
    // data, zero length and delay, and the chunk end set. It is not dropped silently.
    Step bare;
    bare.chunkEnd = 1;
    for (std::size_t c = 0; c < chunks; ++c) {
        const t::BuiltChunk& bc = b.chunks.at(c);
        if (bc.kind != kind) {
            continue;
        }
        const std::uint64_t bodyStart = bc.offset + 36;
        // The sum is formed in 64 bits and then held to the bound, so a chunk that the file cuts
        // off ends where the file does. Chunk bodies start 36 bytes after the chunk's offset,
        // behind its header.
        const std::uint64_t bodyEnd = std::min<std::uint64_t>(bodyStart + bc.bodyLength, bound);
        std::uint64_t at = bodyStart;
        // Fewer than 5 bytes cannot start a record. A file cut 39 bytes after the chunk's offset
        // leaves 3 body bytes, so the chunk gives the bare step.
        if (bc.bodyLength < 5 || at + 5 > bodyEnd) {
            steps.push_back(bare);
            continue;
        }
        std::size_t r = bc.firstRecord;
        for (;;) {
            // Finds the fixture record that begins exactly at the read position. The fixture lists
            // records in file order, so r moves forward and does not restart. A position that
            // matches no record means the expectation itself is broken, which is reported as a
            // failure of the fixture and not of the reader.
            while (r < bc.firstRecord + bc.recordCount && b.records[r].offset < at) {
                ++r;
            }
            if (r >= bc.firstRecord + bc.recordCount || b.records[r].offset != at) {
                ADD_FAILURE() << "fixture has no record at " << at;
                return steps;
            }
            const t::BuiltRecord& br = b.records[r];
            Step s;
            s.record = r;
            s.delay = br.delay;
            // The stored length is expected even if the payload runs past the body; then data
            // stays null, but result, delay and length are still delivered.
            s.length = br.lengthField;
            const std::uint64_t end = br.payloadOffset + br.lengthField;
            if (end <= bodyEnd) {
                s.hasData = true;
                s.data.assign(b.bytes.begin() + static_cast<std::ptrdiff_t>(br.payloadOffset),
                              b.bytes.begin() + static_cast<std::ptrdiff_t>(end));
            }
            // The result is the distance from the chunk's header to the payload, so it counts the
            // 36 header bytes and restarts with the next chunk.
            s.result = static_cast<std::int32_t>(br.payloadOffset - bc.offset);
            // A cut payload would put the position beyond the body, so it is held to the body's
            // end, which also makes this the chunk's last step. With 5 bytes left after a record
            // another one follows; with 4 left this record carries the chunk end and the 4 bytes
            // are passed over.
            at = std::min(end, bodyEnd);
            s.chunkEnd = at + 5 > bodyEnd ? 1 : 0;
            steps.push_back(s);
            if (s.chunkEnd) {
                break;
            }
        }
    }
    // Two end steps, because readStream and readInterleaved read once more after the first
    // negative result.
    Step end;
    end.result = -1;
    steps.push_back(end);
    steps.push_back(end);
    return steps;
}

// Reports the first difference and stops, since one wrong step usually shifts those after it. The
// sizes are compared only when the common part agrees, which catches missing or surplus steps at
// the end.
void expectSteps(const std::vector<Step>& actual, const std::vector<Step>& expected) {
    const std::size_t n = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!sameStep(actual[i], expected[i])) {
            ADD_FAILURE() << "step " << i << " of " << expected.size() << ": got "
                          << describe(actual[i]) << ", want " << describe(expected[i]);
            return;
        }
    }
    EXPECT_EQ(actual.size(), expected.size());
}

// The expected steps from the one that delivers record r on.
std::vector<Step> tailFrom(const std::vector<Step>& steps, std::size_t record) {
    // Matches on the fixture index and not on content, since two records may have equal delays and
    // payloads. If the record is not found the test goes on with an empty list, so a caller that
    // uses the first element must check for that.
    const auto it =
        std::find_if(steps.begin(), steps.end(), [&](const Step& s) { return s.record == record; });
    EXPECT_NE(it, steps.end()) << "record " << record << " is not delivered";
    return {it, steps.end()};
}

// True when nothing holds the file open: an unshared open succeeds only then.
bool released(const std::u16string& path) {
    // The file must exist, otherwise the open fails for another reason and the result is false.
    // The probe handle is closed at once so that it does not block the next open.
    const os::FileHandle h = os::openFile(path, {.access = os::Access::Read,
                                                 .share = os::ShareNone,
                                                 .disposition = os::Disposition::OpenExisting});
    if (h == os::kInvalidFile) {
        return false;
    }
    os::closeFile(h);
    return true;
}

t::RecordingOptions optionsA() {
    return {};
} // 10 s, 1 s chunks, speech, a large first image

t::RecordingOptions optionsB() {
    t::RecordingOptions o;
    o.durationMs = 20000;
    o.chunkSpanMs = 4000; // a first screen chunk over 1 MiB
    // 0xFFFFF is 1,048,575, one byte under 1 MiB, so the 36 bytes of chunk header are already
    // enough to carry the chunk past that size.
    o.largeRecordBytes = 0xFFFFF;
    o.audioStartMs = 1500;
    o.audioEndMs = 16000;
    o.keyEvery = 3;
    o.seed = 11;
    o.version = 0x812;
    o.segments = {{0, 4000, "part one"}, {4000, 20000, std::string(255, 'w')}};
    o.markers = {{990, "mark"}};
    return o;
}

t::RecordingOptions optionsC() {
    t::RecordingOptions o;
    o.durationMs = 2500;
    o.screenIntervalMs = 30;
    o.audio = false;
    o.seed = 5;
    return o;
}

const t::BuiltRecording& realistic(int which) {
    // Built once on first use and shared by the tests, so later calls cost nothing. The result is
    // const; a test that wants to patch bytes has to work on its own copy.
    static const std::vector<t::BuiltRecording> built = {t::makeWorkingRecording(optionsA()),
                                                         t::makeWorkingRecording(optionsB()),
                                                         t::makeWorkingRecording(optionsC())};
    return built.at(static_cast<std::size_t>(which));
}

// Returns indexes into the whole chunk list. The position within the returned vector is the
// per-kind index that chunk() and currentChunk() of the reader use.
std::vector<std::size_t> chunksOfKind(const t::BuiltRecording& b, std::uint8_t kind) {
    std::vector<std::size_t> out;
    for (std::size_t c = 0; c < b.chunks.size(); ++c) {
        if (b.chunks[c].kind == kind) {
            out.push_back(c);
        }
    }
    return out;
}

// The parameter is true for positioned reads and false for mapping.
class PlayFileAccess : public ::testing::TestWithParam<bool> {
protected:
    std::u16string write(const t::BuiltRecording& b, const std::string& name) {
        b.writeTo(dir_.path(name));
        return dir_.wpath(name);
    }

    // Declared before dir_, so the variable is set before anything else in the fixture exists and
    // restored after the directory object is gone. Readers are locals of the test bodies and
    // therefore open and close within this span.
    MappingSetting mapping_{GetParam()};
    t::TempDir dir_;
};

TEST_P(PlayFileAccess, DeliversEachStreamAsBuilt) {
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE("recording " + std::to_string(which));
        const t::BuiltRecording& b = realistic(which);
        const std::u16string path = write(b, "w.nrf");

        rec::CPlayFile reader;
        ASSERT_EQ(reader.Open(path.c_str()), 1);
        const auto steps = readInterleaved(reader);
        expectSteps(steps[0], expectedStream(b, kScreen, b.chunks.size(), b.bytes.size()));
        expectSteps(steps[1], expectedStream(b, kAudio, b.chunks.size(), b.bytes.size()));

        // The delays of a stream must add up to its duration. The end steps are part of the sum
        // and have to contribute 0.
        std::uint64_t screenSum = 0, audioSum = 0;
        for (const Step& s : steps[0]) {
            screenSum += s.delay;
        }
        for (const Step& s : steps[1]) {
            audioSum += s.delay;
        }
        EXPECT_EQ(screenSum, b.screenDurationMs);
        EXPECT_EQ(audioSum, b.audioDurationMs);
        // Opening and reading must leave the file's bytes as they were.
        EXPECT_EQ(t::readFileBytes(dir_.path("w.nrf")), b.bytes);
    }
}

TEST_P(PlayFileAccess, IndexesChunksPerKindAndSkipsOtherKinds) {
    t::RecordingPlan desc = t::describeWorkingRecording(optionsA());
    desc.version = 0x777;
    // Chunks of kinds 3 and 0 carry ordinary records with delays of 500 and 700, so counting one
    // of them under a real stream would show in the durations. The first sits between other
    // chunks, where the reader must step over it correctly to find the next; the second comes
    // last.
    t::Chunk other = t::keyChunk({t::Record::screen(500, {1, 2, 3})});
    other.kind = 3;
    t::Chunk mixed = t::audioChunk({t::Record::audio(700, {4})});
    mixed.kind = 0;
    desc.chunks.insert(desc.chunks.begin() + 3, other);
    desc.chunks.push_back(mixed);
    const t::BuiltRecording b = t::buildRecording(desc);
    const std::u16string path = write(b, "index.nrf");

    rec::CPlayFile reader;
    ASSERT_EQ(reader.Open(path.c_str()), 1);
    // The chunk count at offset 28 of the file header covers chunks of all kinds, including the
    // two that belong to neither stream.
    EXPECT_EQ(t::le32At({reader.header(), 36}, 28), b.chunks.size());
    EXPECT_EQ(reader.GetVersion(), 0x777u);
    EXPECT_EQ(reader.GetLength(), b.totalDuration * 10);
    EXPECT_EQ(reader.GetAudioOffset(), 0u);
    EXPECT_EQ(reader.IsScreenReset(), 0);

    for (std::int32_t kind : {kScreen, kAudio}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        const auto chunks = chunksOfKind(b, static_cast<std::uint8_t>(kind));
        ASSERT_EQ(reader.chunkCount(kind), chunks.size());
        std::uint64_t duration = 0;
        std::uint32_t largest = 0;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const t::BuiltChunk& bc = b.chunks[chunks[i]];
            const rec::ChunkEntry* e = reader.chunk(kind, static_cast<std::uint32_t>(i));
            ASSERT_NE(e, nullptr);
            // The index entry must expose the chunk's 36 header bytes exactly as they stand in the
            // file.
            EXPECT_TRUE(std::equal(e->header, e->header + 36,
                                   b.bytes.begin() + static_cast<std::ptrdiff_t>(bc.offset)));
            EXPECT_EQ(e->offset, bc.offset);
            EXPECT_EQ(e->handle, reader.handle());
            EXPECT_EQ(e->editCount, 0u);
            EXPECT_FALSE(e->records);
            EXPECT_EQ(e->duration(), bc.durationMs);
            EXPECT_EQ(e->isKey(), bc.key);
            duration += bc.durationMs;
            largest = std::max(largest, 36 + bc.bodyLength);
        }
        // One past the last index gives null, not the next chunk of another kind.
        EXPECT_EQ(reader.chunk(kind, static_cast<std::uint32_t>(chunks.size())), nullptr);
        EXPECT_EQ(reader.duration(kind), duration);
        EXPECT_EQ(reader.largestChunk(kind), largest);
    }
    EXPECT_EQ(reader.duration(kScreen), b.screenDurationMs);
    EXPECT_EQ(reader.duration(kAudio), b.audioDurationMs);
    EXPECT_EQ(reader.chunkCount(3), 0u);
    EXPECT_EQ(reader.chunk(3, 0), nullptr);

    const auto steps = readInterleaved(reader);
    expectSteps(steps[0], expectedStream(b, kScreen, b.chunks.size(), b.bytes.size()));
    expectSteps(steps[1], expectedStream(b, kAudio, b.chunks.size(), b.bytes.size()));
    // Kinds without a stream end immediately, even though the file does contain chunks of kinds 3
    // and 0.
    for (std::int32_t kind : {0, 3, -1}) {
        EXPECT_EQ(read(reader, kind).step.result, -1);
    }
}

TEST_P(PlayFileAccess, GetLengthIsTheHeaderTotalTimesTen) {
    t::RecordingPlan desc = t::describeWorkingRecording(optionsC());
    // The total is far from the 2500 ms recorded here, so a length computed from the chunks
    // instead of the header would not give 123450.
    desc.damage.totalDuration = 12345;
    rec::CPlayFile reader;
    ASSERT_EQ(reader.Open(write(t::buildRecording(desc), "len.nrf").c_str()), 1);
    EXPECT_EQ(reader.GetLength(), 123450u);
}

TEST_P(PlayFileAccess, SeekImageStartsTheChunkThatContainsTheTime) {
    const t::BuiltRecording& b = realistic(0); // key chunks every 5th: 1-4 continue
    rec::CPlayFile reader;
    ASSERT_EQ(reader.Open(write(b, "seek.nrf").c_str()), 1);
    const auto screen = chunksOfKind(b, kScreen);
    ASSERT_GE(screen.size(), 6u);
    ASSERT_FALSE(b.chunks[screen[2]].key);
    std::vector<std::uint64_t> starts;
    std::vector<std::uint64_t> pictures; // position of each chunk's first picture
    std::uint64_t end = 0;
    for (std::size_t c : screen) {
        // A chunk starts where the durations of the screen chunks before it end; this running sum
        // is what SeekImage must return.
        starts.push_back(end);
        end += b.chunks[c].durationMs;
        std::uint64_t picture = 0;
        // Walks the records backwards, so the last assignment is the chunk's earliest record with
        // a payload. The decrement happens inside the comparison, which lets the unsigned index
        // stop at firstRecord even when that is 0.
        for (std::size_t r = b.chunks[c].firstRecord + b.chunks[c].recordCount;
             r-- > b.chunks[c].firstRecord;) {
            if (b.records[r].payloadLength != 0) {
                picture = b.records[r].position;
            }
        }
        pictures.push_back(picture);
    }
    // The cases below need a gap between a chunk's start and its first picture. Without one, a
    // time just after the start would already lie at the picture and the step back to an earlier
    // chunk would go untested.
    ASSERT_GT(pictures[2], starts[2]);
    ASSERT_GT(pictures[5], starts[5] + 1);
    const auto expected = expectedStream(b, kScreen, b.chunks.size(), b.bytes.size());

    struct SeekCase {
        const char* name;
        std::uint64_t time;
        std::size_t chunk; // index among the screen chunks
    };
    // A time at or after a chunk's first picture selects that chunk, even if it is a continuation
    // such as chunk 2. Before that picture the view depends on what came earlier, so the seek goes
    // back to the key chunk of the preceding group: just after the start of chunk 5, which is
    // itself a key chunk, that is chunk 0, and at its first picture it is chunk 5.
    const std::vector<SeekCase> cases = {
        {"start", 0, 0},
        {"inside the first chunk", starts[1] - 1, 0},
        {"inside a continuation chunk", pictures[2] + 10, 2},
        {"at a chunk's first picture", pictures[3], 3},
        {"last millisecond", end - 1, screen.size() - 1},
        // Before a chunk's first picture the screen shows the chunks before it.
        {"before a continuation chunk's first picture", starts[2] + 10, 0},
        {"at a chunk's end", starts[3], 0},
        {"before a key chunk's first picture", starts[5] + 1, 0},
        {"at a key chunk's first picture", pictures[5], 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t got = reader.SeekImage(static_cast<std::uint32_t>(c.time));
        EXPECT_EQ(got, starts[c.chunk]);
        EXPECT_EQ(reader.currentChunk(kScreen), c.chunk);
        // Reading after the seek must begin with the first record of the chosen chunk and run to
        // the end of the stream.
        const std::size_t first = b.chunks[screen[c.chunk]].firstRecord;
        expectSteps(readStream(reader, kScreen), tailFrom(expected, first));
    }

    // At or beyond the end: 0, and reading goes on where it was.
    for (std::uint64_t time : {end, end + 1, end + 60000, std::uint64_t{0xFFFFFFFFu}}) {
        SCOPED_TRACE("time " + std::to_string(time));
        // A return of 0 is ambiguous, since it is also the start of chunk 0. Three reads are made
        // first: if the failed seek moved the position back to chunk 0, the rest would begin at
        // step 0 and not at step 3.
        ASSERT_EQ(reader.SeekImage(0), 0u);
        for (int i = 0; i < 3; ++i) {
            read(reader, kScreen);
        }
        EXPECT_EQ(reader.SeekImage(static_cast<std::uint32_t>(time)), 0u);
        EXPECT_EQ(reader.currentChunk(kScreen), 0u);
        const auto rest = readStream(reader, kScreen);
        expectSteps(rest, {expected.begin() + 3, expected.end()});
    }
}

TEST_P(PlayFileAccess, SeekAudioStartsTheRecordThatCoversTheTime) {
    const t::BuiltRecording& b = realistic(1); // leading silence of 1500 ms, 4 s chunks
    rec::CPlayFile reader;
    ASSERT_EQ(reader.Open(write(b, "audio.nrf").c_str()), 1);
    const auto expected = expectedStream(b, kAudio, b.chunks.size(), b.bytes.size());

    // Records to seek into: the silence, the first and last of chunks, one in the middle.
    std::vector<std::size_t> targets;
    // Takes three records per chunk, so targets[3] to targets[5] belong to the second audio chunk
    // and targets[4] is its middle record.
    for (std::size_t c : chunksOfKind(b, kAudio)) {
        const t::BuiltChunk& bc = b.chunks[c];
        targets.push_back(bc.firstRecord);
        targets.push_back(bc.firstRecord + bc.recordCount / 2);
        targets.push_back(bc.firstRecord + bc.recordCount - 1);
    }
    ASSERT_GE(targets.size(), 9u);
    ASSERT_EQ(b.records[targets[0]].delay, 1500u);
    ASSERT_FALSE(b.records[targets[0]].payloadLength);

    for (std::size_t r : targets) {
        const t::BuiltRecord& br = b.records[r];
        ASSERT_GT(br.delay, 0u);
        // A record's position is the end of its span and its delay the length, so it covers start
        // up to but not including position. For a record of delay 1500 that ends at 1500, the
        // times 0, 750 and 1499 must all give 0.
        const std::uint64_t start = br.position - br.delay;
        for (std::uint64_t time : {start, start + br.delay / 2, br.position - 1}) {
            SCOPED_TRACE("record " + std::to_string(r) + ", time " + std::to_string(time));
            EXPECT_EQ(reader.SeekAudio(static_cast<std::uint32_t>(time)), start);
            // Counts the audio chunks before the record's own chunk, which turns the file-wide
            // chunk number into the per-kind index.
            EXPECT_EQ(reader.currentChunk(kAudio),
                      static_cast<std::uint32_t>(
                          std::count_if(b.chunks.begin(),
                                        b.chunks.begin() + static_cast<std::ptrdiff_t>(br.chunk),
                                        [](const t::BuiltChunk& c) { return c.kind == kAudio; })));
            const auto tail = tailFrom(expected, r);
            ASSERT_FALSE(tail.empty());
            // One record is enough to prove where the seek landed; the full read to the end of the
            // stream is done once below for a middle record.
            const Step first = read(reader, kAudio).step;
            EXPECT_TRUE(sameStep(first, tail[0]))
                << "got " << describe(first) << ", want " << describe(tail[0]);
        }
    }
    // A whole read after a seek goes on to the end of the stream.
    const std::size_t middle = targets[4];
    const t::BuiltRecord& mr = b.records[middle];
    EXPECT_EQ(reader.SeekAudio(static_cast<std::uint32_t>(mr.position - 1)),
              mr.position - mr.delay);
    expectSteps(readStream(reader, kAudio), tailFrom(expected, middle));

    // The stream's duration is already outside the last record's span, so it gives 0 just as later
    // times do.
    for (std::uint64_t time :
         {b.audioDurationMs, b.audioDurationMs + 1, std::uint64_t{0xFFFFFFFFu}}) {
        EXPECT_EQ(reader.SeekAudio(static_cast<std::uint32_t>(time)), 0u);
    }
}

TEST_P(PlayFileAccess, SeekingAStreamWithoutChunksReturnsZero) {
    const t::BuiltRecording& b = realistic(2); // no audio
    rec::CPlayFile reader;
    ASSERT_EQ(reader.Open(write(b, "mute.nrf").c_str()), 1);
    EXPECT_EQ(reader.chunkCount(kAudio), 0u);
    EXPECT_EQ(reader.SeekAudio(0), 0u);
    EXPECT_EQ(reader.SeekAudio(100), 0u);
    EXPECT_EQ(read(reader, kAudio).step.result, -1);
}

// Damaged headers and cut files: the chunks indexed are those whose header fits within
// the smaller of the stored file length and the real size, up to the stored count.
struct DamageCase {
    const char* name;
    t::Damage damage;
    std::size_t chunks;  // indexed, of every kind
    std::uint64_t bound; // what the bodies are held to
};

TEST_P(PlayFileAccess, TruncatedFilesAndDamagedCountsYieldWhatFits) {
    const t::RecordingPlan desc = t::describeWorkingRecording(optionsA());
    const t::BuiltRecording whole = t::buildRecording(desc);
    // Offsets come from the undamaged build; the cases below use them to place cuts relative to a
    // chunk.
    const auto at = [&](std::size_t c) { return whole.chunks[c].offset; };
    const auto screen = chunksOfKind(whole, kScreen);
    const auto audio = chunksOfKind(whole, kAudio);
    ASSERT_GE(screen.size(), 5u);
    ASSERT_GE(audio.size(), 5u);
    // A screen chunk smaller than the largest one, and a payload in it to cut through.
    const std::size_t small = screen[3];
    ASSERT_LT(whole.chunks[small].bodyLength, whole.chunks[screen[0]].bodyLength);
    const t::BuiltRecord* cut = nullptr;
    for (std::size_t r = whole.chunks[small].firstRecord;
         r < whole.chunks[small].firstRecord + whole.chunks[small].recordCount; ++r) {
        // Skips the chunk's first record so that a complete one stands before the cut. When the
        // file ends 2 bytes into this record's head, that earlier record must carry the chunk end
        // and the cut one must not appear.
        if (whole.records[r].payloadLength > 20 && r > whole.chunks[small].firstRecord) {
            cut = &whole.records[r];
            break;
        }
    }
    ASSERT_NE(cut, nullptr);
    const std::uint64_t inPayload = cut->payloadOffset + cut->payloadLength / 2;
    const std::uint64_t inHead = cut->offset + 2;
    const std::uint64_t size = whole.bytes.size();
    const std::size_t all = whole.chunks.size();
    const std::size_t audioChunk = audio[2];
    const t::BuiltRecord& audioRecord = whole.records[whole.chunks[audioChunk].firstRecord + 1];
    const std::uint64_t inAudio = audioRecord.payloadOffset + 100;

    // A chunk is indexed when its 36 header bytes fit: ending 30 or 35 bytes after its offset
    // leaves it out, 39 bytes keeps it with a 3-byte body. A shorter stored file length acts like
    // a cut at that place, although the bytes beyond it are still in the file.
    const std::vector<DamageCase> cases = {
        {"cut inside a chunk header", {.truncateTo = at(small) + 30}, small, at(small) + 30},
        {"cut at a chunk's end", {.truncateTo = at(small + 1)}, small + 1, at(small + 1)},
        {"cut inside a screen payload", {.truncateTo = inPayload}, small + 1, inPayload},
        {"cut inside a record head", {.truncateTo = inHead}, small + 1, inHead},
        {"cut inside an audio payload", {.truncateTo = inAudio}, audioChunk + 1, inAudio},
        {"cut 3 bytes into a body", {.truncateTo = at(small) + 39}, small + 1, at(small) + 39},
        {"chunk count lowered", {.chunkCount = 4}, 4, size},
        {"chunk count 0", {.chunkCount = 0}, 0, size},
        {"chunk count raised", {.chunkCount = 0xFFFFFFFFu}, all, size},
        {"file length inside a chunk header",
         {.fileLength = static_cast<std::uint32_t>(at(small) + 35)},
         small,
         at(small) + 35},
        // The bodies end where the indexing ends, whatever size other chunks have.
        {"file length inside a screen payload",
         {.fileLength = static_cast<std::uint32_t>(inPayload)},
         small + 1,
         inPayload},
        {"file length inside an audio payload",
         {.fileLength = static_cast<std::uint32_t>(inAudio)},
         audioChunk + 1,
         inAudio},
        {"file length beyond the real size", {.fileLength = 0xFFFFFFFFu}, all, size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t::RecordingPlan damaged = desc;
        damaged.damage = c.damage;
        const t::BuiltRecording b = t::buildRecording(damaged);
        rec::CPlayFile reader;
        ASSERT_EQ(reader.Open(write(b, "cut.nrf").c_str()), 1);
        // The header the reader hands out is corrected to what was found: a stored count of
        // 0xFFFFFFFF becomes the number of chunks indexed, and a stored length of 0xFFFFFFFF
        // becomes the real size.
        EXPECT_EQ(t::le32At({reader.header(), 36}, 28), c.chunks);
        EXPECT_EQ(t::le32At({reader.header(), 36}, 8),
                  std::min<std::uint64_t>(t::le32At(b.bytes, 8), b.bytes.size()));
        for (std::int32_t kind : {kScreen, kAudio}) {
            SCOPED_TRACE("kind " + std::to_string(kind));
            std::uint32_t count = 0, largest = 0;
            for (std::size_t i = 0; i < c.chunks; ++i) {
                const t::BuiltChunk& bc = b.chunks[i];
                if (bc.kind == kind) {
                    ++count;
                    // A cut chunk counts with the bytes present, header included. The subtraction
                    // cannot go below 36, because a chunk is expected in the index only if its
                    // header lies within the bound.
                    largest = std::max(largest, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                                    36 + bc.bodyLength, c.bound - bc.offset)));
                }
            }
            EXPECT_EQ(reader.chunkCount(kind), count);
            EXPECT_EQ(reader.largestChunk(kind), largest);
        }
        const auto steps = readInterleaved(reader);
        expectSteps(steps[0], expectedStream(b, kScreen, c.chunks, c.bound));
        expectSteps(steps[1], expectedStream(b, kAudio, c.chunks, c.bound));
    }
}

TEST_P(PlayFileAccess, BodyLengthClaimingGigabytesIsHeldToTheFile) {
    const t::BuiltRecording whole = realistic(0);
    const auto screen = chunksOfKind(whole, kScreen);
    const auto audio = chunksOfKind(whole, kAudio);

    {
        SCOPED_TRACE("last chunk");
        // Only the bytes are patched; the chunk table still describes the true lengths, which the
        // expectations rely on.
        t::BuiltRecording b = whole;
        const std::size_t last = b.chunks.size() - 1;
        // The chunk's body length is at offset 5 of its header. Adding the 36 header bytes to
        // 0xFFFFFFF0 in 32 bits would wrap to 20 and make the chunk look tiny. Held to the file,
        // the last chunk ends where it did before, so the streams and the largest size must be
        // unchanged.
        t::putLe32(b.bytes, b.chunks[last].offset + 5, 0xFFFFFFF0u);
        rec::CPlayFile reader;
        ASSERT_EQ(reader.Open(write(b, "huge.nrf").c_str()), 1);
        const std::int32_t kind = b.chunks[last].kind;
        std::uint32_t largest = 0;
        for (std::size_t c : chunksOfKind(whole, static_cast<std::uint8_t>(kind))) {
            largest = std::max(largest, 36 + whole.chunks[c].bodyLength);
        }
        EXPECT_EQ(reader.largestChunk(kind), largest);
        const auto steps = readInterleaved(reader);
        expectSteps(steps[0], expectedStream(whole, kScreen, whole.chunks.size(), b.bytes.size()));
        expectSteps(steps[1], expectedStream(whole, kAudio, whole.chunks.size(), b.bytes.size()));
    }
    for (std::size_t c : {screen[2], audio[2]}) {
        const std::int32_t kind = whole.chunks[c].kind;
        SCOPED_TRACE("chunk " + std::to_string(c) + " of kind " + std::to_string(kind));
        t::BuiltRecording b = whole;
        t::putLe32(b.bytes, b.chunks[c].offset + 5, 0xFFFFFF00u);
        rec::CPlayFile reader;
        ASSERT_EQ(reader.Open(write(b, "huge.nrf").c_str()), 1);
        // The claimed body reaches past the end of the file, so no further chunk header can be
        // found and the index stops with this one.
        EXPECT_EQ(t::le32At({reader.header(), 36}, 28), c + 1);
        // The exact size is left open between two limits: at least the chunk as built and at most
        // what the file holds from its offset on.
        EXPECT_LE(reader.largestChunk(kind), b.bytes.size() - b.chunks[c].offset);
        EXPECT_GE(reader.largestChunk(kind), 36 + whole.chunks[c].bodyLength);

        // The chunk's own records come as built; what follows them in the file is read
        // as records of the same body until the file ends.
        const auto want = expectedStream(whole, kind, c + 1, whole.bytes.size());
        const auto got = readStream(reader, kind);
        ASSERT_GE(want.size(), 3u);
        ASSERT_GE(got.size(), want.size() - 3);
        // The last three expected steps are left out: two end steps, and the chunk's last true
        // record, whose chunk end is no longer due because the enlarged body goes on after it.
        for (std::size_t i = 0; i + 3 < want.size(); ++i) {
            EXPECT_TRUE(sameStep(got[i], want[i])) << "step " << i;
        }
        EXPECT_EQ(got.back().result, -1);
        const std::int32_t otherKind = kind == kScreen ? kAudio : kScreen;
        // The other stream loses the chunks after c, but those before it must be delivered
        // unchanged.
        expectSteps(readStream(reader, otherKind),
                    expectedStream(whole, otherKind, c + 1, whole.bytes.size()));
    }
}

TEST_P(PlayFileAccess, SkipsOptionalAreasAndReturnsTheSegmentBlock) {
    struct BlockCase {
        const char* name;
        std::uint16_t area1, area2;
        bool block;
        std::vector<t::Segment> segments;
        std::vector<t::Marker> markers;
    };
    const std::vector<BlockCase> cases = {
        {"default empty block", 0, 0, true, {}, {}},
        {"no block", 0, 0, false, {}, {}},
        {"segments and markers", 0, 0, true, {{10, 20, "x"}, {20, 30, "y"}}, {{5, "m"}}},
        {"optional areas", 12, 400, true, {{0, 50, std::string(255, 'k')}}, {}},
        {"optional areas without a block", 2, 2, false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t::RecordingPlan desc;
        desc.layout = t::Layout::Working;
        desc.area1Length = c.area1;
        desc.area2Length = c.area2;
        desc.segmentBlock = c.block;
        desc.segments = c.segments;
        desc.markers = c.markers;
        desc.chunks = {t::keyChunk({t::Record::screen(10, {1, 2}), t::Record::screen(30, {3})}),
                       t::audioChunk({t::Record::audio(40, {4, 5, 6})})};
        const t::BuiltRecording b = t::buildRecording(desc);
        rec::CPlayFile reader;
        ASSERT_EQ(reader.Open(write(b, "areas.nrf").c_str()), 1);
        ASSERT_EQ(reader.chunkCount(kScreen), 1u);
        ASSERT_EQ(reader.chunkCount(kAudio), 1u);
        // The optional areas and the segment block lie before the chunks; a wrong skip over them
        // would put the first chunk at another offset.
        EXPECT_EQ(reader.chunk(kScreen, 0)->offset, b.firstChunkOffset);
        const auto steps = readInterleaved(reader);
        expectSteps(steps[0], expectedStream(b, kScreen, 2, b.bytes.size()));
        expectSteps(steps[1], expectedStream(b, kAudio, 2, b.bytes.size()));

        // Starting from 99 shows that the outputs are really written, including the zeros expected
        // when there is no block.
        std::uint32_t length = 99, segments = 99, markers = 99;
        const std::uint8_t* block = reader.GetSegmentBlock(&length, &segments, &markers);
        if (!c.block) {
            EXPECT_EQ(block, nullptr);
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(segments, 0u);
            EXPECT_EQ(markers, 0u);
            continue;
        }
        const auto expected = t::buildSegmentBlock(c.segments, c.markers);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(length, expected.size());
        EXPECT_TRUE(std::equal(block, block + length, expected.begin()));
        // The reported count is one more than the segments given, so a block without named
        // segments reports 1 while its marker count is 0.
        EXPECT_EQ(segments, c.segments.size() + 1);
        EXPECT_EQ(markers, c.markers.size());
    }
}

// Runs the PlayFileAccess tests once mapped and once with positioned reads; the generator turns
// the parameter into a readable test name.
INSTANTIATE_TEST_SUITE_P(Access, PlayFileAccess, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("PositionedReads")
                                               : std::string("Mapped");
                         });

TEST(PlayFile, OpenFailsOnFilesItCannotIndex) {
    t::TempDir dir;
    const auto whole = realistic(2).bytes;
    struct OpenCase {
        const char* name;
        // No value means that the file is not created, which differs from a file of zero bytes.
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    const std::vector<OpenCase> cases = {
        {"missing file", std::nullopt},
        {"empty file", std::vector<std::uint8_t>{}},
        {"35 bytes", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 35)},
    };
    for (const auto& c : cases) {
        for (bool owns : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (owns ? ", owning" : ", not owning"));
            const std::u16string path = dir.wpath("bad.nrf");
            // The cases share one name, so the file of the previous round has to go first or the
            // missing-file case could find it.
            os::deleteFile(path);
            if (c.bytes) {
                t::writeFileBytes(dir.path("bad.nrf"), *c.bytes);
            }
            // Both ownership modes are tried because a reader that does not own its handle must
            // still close it when Open fails: handle() reports none, so no caller could do it.
            rec::CPlayFile reader(owns);
            EXPECT_EQ(reader.Open(path.c_str()), 0);
            EXPECT_EQ(read(reader, kScreen).step.result, -1);
            EXPECT_EQ(read(reader, kAudio).step.result, -1);
            // Nobody takes over the handle of a failed open.
            EXPECT_EQ(reader.handle(), os::kInvalidFile);
            if (c.bytes) {
                EXPECT_TRUE(released(path));
            }
        }
    }

    // The reader does not share the file.
    realistic(2).writeTo(dir.path("busy.nrf"));
    // The second handle permits sharing for reading, so the refusal comes from the reader's demand
    // for the file to itself. Once the handle is closed, the same reader object opens the file, so
    // a failed Open does not spoil it.
    const os::FileHandle other =
        os::openFile(dir.wpath("busy.nrf"), {.access = os::Access::Read,
                                             .share = os::ShareRead,
                                             .disposition = os::Disposition::OpenExisting});
    ASSERT_NE(other, os::kInvalidFile);
    rec::CPlayFile reader;
    EXPECT_EQ(reader.Open(dir.wpath("busy.nrf").c_str()), 0);
    os::closeFile(other);
    EXPECT_EQ(reader.Open(dir.wpath("busy.nrf").c_str()), 1);

    // A name of 304 characters is longer than the 255 that common file systems allow.
    const std::u16string tooLong = dir.wpath(std::string(300, 'p') + ".nrf");
    EXPECT_EQ(reader.Open(tooLong.c_str()), 0);
}

TEST(PlayFile, HeaderWithoutChunksOpensEmpty) {
    t::RecordingPlan desc;
    desc.layout = t::Layout::Working;
    desc.segmentBlock = false;
    desc.damage.totalDuration = 7;
    const t::BuiltRecording b = t::buildRecording(desc);
    // With no chunks and no segment block the file is just its 36-byte header, the smallest size
    // that opens; 35 bytes fail in the test above. The length still comes from the header, 7 times
    // 10.
    ASSERT_EQ(b.bytes.size(), 36u);
    t::TempDir dir;
    b.writeTo(dir.path("empty.nrf"));
    rec::CPlayFile reader;
    ASSERT_EQ(reader.Open(dir.wpath("empty.nrf").c_str()), 1);
    EXPECT_EQ(reader.chunkCount(kScreen), 0u);
    EXPECT_EQ(reader.GetLength(), 70u);
    EXPECT_EQ(reader.SeekImage(0), 0u);
    EXPECT_EQ(read(reader, kScreen).step.result, -1);
    EXPECT_EQ(read(reader, kAudio).step.result, -1);
}

TEST(PlayFile, HandleIsClosedOnlyWhenOwned) {
    t::TempDir dir;
    realistic(2).writeTo(dir.path("a.nrf"));
    realistic(0).writeTo(dir.path("b.nrf"));
    const std::u16string a = dir.wpath("a.nrf");
    const std::u16string b = dir.wpath("b.nrf");
    {
        rec::CPlayFile reader(true);
        ASSERT_EQ(reader.Open(a.c_str()), 1);
        EXPECT_FALSE(released(a));
        ASSERT_EQ(reader.Open(b.c_str()), 1);
        EXPECT_TRUE(released(a)) << "opening another file closes the first";
        EXPECT_FALSE(released(b));
    }
    EXPECT_TRUE(released(b));

    // Declared outside the block so that the handle can be used after the reader is destroyed.
    os::FileHandle kept = os::kInvalidFile;
    {
        rec::CPlayFile reader(false);
        ASSERT_EQ(reader.Open(a.c_str()), 1);
        kept = reader.handle();
        EXPECT_EQ(reader.chunk(kScreen, 0)->handle, kept);
    }
    // The handle outlives the reader for whoever took it over.
    EXPECT_GE(os::fileSize(kept), 0);
    EXPECT_FALSE(released(a));
    // Whoever takes the handle must close it; until then an unshared open of the file fails.
    os::closeFile(kept);
    EXPECT_TRUE(released(a));
}

} // namespace
