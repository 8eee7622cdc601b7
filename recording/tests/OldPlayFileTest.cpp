// The distribution-layout reader against recordings built byte by byte by the fixtures:
// every record as the builder reports it, open errors, damaged and truncated files.
#include "recording/OldPlayFile.h"

#include "platform/File.h"
#include "platform/LastError.h"
#include "recording/SegmentBlock.h"
#include "testsupport/Bytes.h"
#include "testsupport/FileBytes.h"
#include "testsupport/RecordingBuilder.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/TempDir.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace rec = norvi::rec;
namespace os = norvi::os;
namespace t = norvi::test;

// NORVI_NO_MMAP=1 makes every reader take the positioned-read path.
class MappingSetting {
public:
    // Copies the current value into a string before touching the environment, because the pointer
    // getenv returns need not survive a later setenv. Reads the variable first so that the
    // destructor can put back exactly what was there.
    explicit MappingSetting(bool positionedReads) {
        if (const char* v = std::getenv("NORVI_NO_MMAP")) {
            old_ = v;
        }
        if (positionedReads) {
            ::setenv("NORVI_NO_MMAP", "1", 1);
        } else {
            ::unsetenv("NORVI_NO_MMAP");
        }
    }
    // Restores the environment for tests that run later in the same process. A variable that was
    // unset is removed again rather than set to an empty string, which is why the old value is an
    // optional.
    ~MappingSetting() {
        if (old_) {
            ::setenv("NORVI_NO_MMAP", old_->c_str(), 1);
        } else {
            ::unsetenv("NORVI_NO_MMAP");
        }
    }
    // A copy would restore the variable a second time, possibly after another setting has taken
    // over, so copying is ruled out.
    MappingSetting(const MappingSetting&) = delete;
    MappingSetting& operator=(const MappingSetting&) = delete;

private:
    // Empty when the variable was not set at construction; an engaged but empty string means it
    // was set to nothing.
    std::optional<std::string> old_;
};

// One call of NextRecord, with the payload copied while it is valid.
struct Step {
    // Offset within the chunk body just behind the record, 0 for the end of a chunk, and negative
    // once no more records can be read.
    std::int32_t result = 0;
    std::uint8_t type = 0;
    // Kept apart from data so that a null payload pointer and a payload of zero bytes compare as
    // different.
    bool hasData = false;
    std::vector<std::uint8_t> data;
    // The length the reader states, which can exceed data.size() when the payload was not
    // delivered.
    std::uint32_t length = 0;
    std::uint32_t delay = 0;
    std::int32_t chunkEnd = 0;
};

// Gives the payload by size only, so when a failure prints the same text for got and want, the
// difference lies in the payload bytes.
std::string describe(const Step& s) {
    return "result " + std::to_string(s.result) + ", type " + std::to_string(s.type) + ", data " +
           (s.hasData ? std::to_string(s.data.size()) + " bytes" : "null") + ", length " +
           std::to_string(s.length) + ", delay " + std::to_string(s.delay) + ", chunkEnd " +
           std::to_string(s.chunkEnd);
}

// Compares every field, so a value left over from an earlier record counts as a mismatch even
// where there is no payload.
bool operator==(const Step& a, const Step& b) {
    return a.result == b.result && a.type == b.type && a.hasData == b.hasData && a.data == b.data &&
           a.length == b.length && a.delay == b.delay && a.chunkEnd == b.chunkEnd;
}

Step next(rec::COldPlayFile& reader) {
    Step s;
    // Starts from a non-null pointer so that a reader which leaves it untouched shows up as
    // hasData. The length starts at 0, so in that case no bytes are copied from the bogus address.
    const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(&s); // must be reset
    // The expected end-of-chunk and end-of-file steps have type 0, so this marker fails the
    // comparison unless the reader writes the type on those calls as well.
    s.type = 0xEE;
    s.result = reader.NextRecord(&s.type, &data, &s.length, &s.delay, &s.chunkEnd);
    if (data != nullptr) {
        s.hasData = true;
        // The copy is made before the next call to the reader, so a collected step does not depend
        // on how long the reader keeps its buffer valid.
        s.data.assign(data, data + s.length);
    }
    return s;
}

// Reads to the end, and once more to see that the end stays.
std::vector<Step> readAll(rec::COldPlayFile& reader) {
    std::vector<Step> steps;
    // The limit ends the loop if a faulty reader never reports the end; the list then has the
    // wrong length or content and the comparison fails instead of hanging.
    for (std::size_t guard = 0; guard < 1000000; ++guard) {
        steps.push_back(next(reader));
        if (steps.back().result < 0) {
            steps.push_back(next(reader));
            break;
        }
    }
    return steps;
}

// An end of chunk has result 0, not a negative one, so readAll goes on to the following chunk.
// Everything except chunkEnd stays at its default.
Step endOfChunk() {
    Step s;
    s.chunkEnd = 1;
    return s;
}

// At the end of the file chunkEnd stays 0; only the negative result tells it apart from the end of
// a chunk.
Step endOfFile() {
    Step s;
    s.result = -1;
    return s;
}

// What the reader must deliver for a built recording: its first `chunks` chunks, with the
// bodies held to `bound` bytes of the file. A record is decoded while its 5-byte head
// lies in the body; its payload is delivered when it lies in the body too, and the next
// record starts after the stated length.
std::vector<Step> expectedSteps(const t::BuiltRecording& b, std::size_t chunks,
                                std::uint64_t bound) {
    std::vector<Step> steps;
    for (std::size_t c = 0; c < chunks; ++c) {
        const t::BuiltChunk& bc = b.chunks.at(c);
        const std::uint64_t bodyStart = bc.offset + 36;
        // The body ends at its stated length or at the bound, whichever comes first. With the
        // bound one byte behind the chunk header, bodyEnd is bodyStart + 1, no 5-byte head fits,
        // and the chunk yields only its end step.
        const std::uint64_t bodyEnd = std::min<std::uint64_t>(bodyStart + bc.bodyLength, bound);
        std::uint64_t at = bodyStart;
        std::size_t r = bc.firstRecord;
        while (at + 5 <= bodyEnd) {
            // Skips builder records that a stated length has already covered: the reader follows
            // lengths, not the builder's list. Both r and at only move forward, so one pass over
            // the chunk is enough.
            while (r < bc.firstRecord + bc.recordCount && b.records[r].offset < at) {
                ++r;
            }
            // Expectations can be formed only where a built record starts. A length that lands
            // between two records is a mistake in the test data, so it is reported as such rather
            // than compared.
            if (r >= bc.firstRecord + bc.recordCount || b.records[r].offset != at) {
                ADD_FAILURE() << "fixture has no record at " << at;
                return steps;
            }
            const t::BuiltRecord& br = b.records[r];
            const bool last = r + 1 == bc.firstRecord + bc.recordCount;
            Step s;
            std::uint64_t end;
            if (br.type == t::kExtendedRecord) {
                // The end of an extended record is taken from the layout, not from a length in its
                // bytes: it is the start of the next record or, for the last one, the end of the
                // body. Its length therefore stays 0 and no payload is expected.
                end = last ? bodyStart + bc.bodyLength : b.records[r + 1].offset;
                s.type = 1;
            } else {
                end = br.payloadOffset + br.lengthField;
                s.type = br.type;
                s.length = br.lengthField;
                // Since bodyEnd never exceeds the bound, this test also keeps the copy inside
                // b.bytes, provided the bound is not larger than the built file. A payload that
                // ends exactly at bodyEnd is still delivered.
                if (end <= bodyEnd) {
                    s.hasData = true;
                    s.data.assign(b.bytes.begin() + static_cast<std::ptrdiff_t>(br.payloadOffset),
                                  b.bytes.begin() + static_cast<std::ptrdiff_t>(end));
                }
            }
            s.delay = br.delay;
            // A length running past the body moves the position to the body end only. For a
            // 160-byte body whose last head starts at 105 and claims 5000 bytes, the result is 160
            // and the loop stops.
            at = std::min(end, bodyEnd);
            s.result = static_cast<std::int32_t>(at - bodyStart);
            steps.push_back(s);
        }
        steps.push_back(endOfChunk());
    }
    // Two end steps, matching the extra call readAll makes after the first negative result.
    steps.push_back(endOfFile());
    steps.push_back(endOfFile());
    return steps;
}

// Stops at the first mismatch, since a reader that has lost its position gets the following steps
// wrong too. The sizes are compared last, so a missing or surplus tail is reported only when the
// common part agrees.
void expectSteps(const std::vector<Step>& actual, const std::vector<Step>& expected) {
    const std::size_t n = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!(actual[i] == expected[i])) {
            ADD_FAILURE() << "step " << i << " of " << expected.size() << ": got "
                          << describe(actual[i]) << ", want " << describe(expected[i]);
            return;
        }
    }
    EXPECT_EQ(actual.size(), expected.size());
}

// Nanoseconds since the epoch, so that a rewrite within the same second still shows where the file
// system records such detail. Returns -1 when the file cannot be examined.
std::int64_t modificationTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// True when nothing holds the file open: an unshared open succeeds only then.
bool released(const std::u16string& path) {
    const os::FileHandle h = os::openFile(path, {.access = os::Access::Read,
                                                 .share = os::ShareNone,
                                                 .disposition = os::Disposition::OpenExisting});
    if (h == os::kInvalidFile) {
        return false;
    }
    // The probe has to be closed at once; left open, it would itself make the next unshared open
    // fail.
    os::closeFile(h);
    return true;
}

t::RecordingOptions optionsA() {
    return {};
} // 10 s, 1 s chunks, speech, a large first image

// Covers the upper ends of several ranges: a record of 0xFFFFF bytes, a segment name of 255
// characters and version 0x903, which is 2307, the highest version the open test expects to be
// accepted. Audio starts late and stops early, so some stretches hold screen records alone.
t::RecordingOptions optionsB() {
    t::RecordingOptions o;
    o.durationMs = 21000;
    o.chunkSpanMs = 5000; // a first chunk body over 1 MiB
    o.largeRecordBytes = 0xFFFFF;
    o.audioStartMs = 2000;
    o.audioEndMs = 17000;
    o.keyEvery = 2;
    o.seed = 7;
    o.version = 0x903;
    o.segments = {{0, 5000, "opening"}, {5000, 21000, std::string(255, 'n')}};
    o.markers = {{1230, "here"}};
    return o;
}

// A short recording without audio and with screen records at 40 ms intervals, different enough
// from the first one that leftovers from an earlier file would show after a reopen.
t::RecordingOptions optionsC() {
    t::RecordingOptions o;
    o.durationMs = 3000;
    o.screenIntervalMs = 40;
    o.audio = false;
    o.seed = 3;
    return o;
}

// Builds the three recordings once, on first use, and shares them between tests because generating
// them is repeated work. Callers get a const reference; a test that damages bytes builds its own
// recording. An index outside 0 to 2 throws.
const t::BuiltRecording& realistic(int which) {
    static const std::vector<t::BuiltRecording> built = {t::makeDistributionRecording(optionsA()),
                                                         t::makeDistributionRecording(optionsB()),
                                                         t::makeDistributionRecording(optionsC())};
    return built.at(static_cast<std::size_t>(which));
}

// Runs each test once per access path. The parameter is already available while members are
// initialised, so the environment is set before a test body creates its first reader.
class OldPlayFileAccess : public ::testing::TestWithParam<bool> {
protected:
    MappingSetting mapping_{GetParam()};
    t::TempDir dir_;
};

// Checks the index first, then the records: header bytes and offsets of each chunk are compared
// with the built file, and after that the whole step sequence.
TEST_P(OldPlayFileAccess, DeliversEveryRecordOfRealisticRecordings) {
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE("recording " + std::to_string(which));
        const t::BuiltRecording& b = realistic(which);
        const std::string path = dir_.path("r" + std::to_string(which) + ".nrf");
        b.writeTo(path);

        rec::COldPlayFile reader;
        ASSERT_EQ(reader.Open(dir_.wpath("r" + std::to_string(which) + ".nrf").c_str(), 0), 1);
        ASSERT_EQ(reader.chunkCount(), b.chunkCount);
        EXPECT_EQ(reader.GetVersion(), t::le32At(b.bytes, 4));
        for (std::uint32_t c = 0; c < b.chunkCount; ++c) {
            std::uint8_t header[36] = {};
            ASSERT_EQ(reader.GetChunkHeader(c, header), 1);
            EXPECT_TRUE(
                std::equal(header, header + 36,
                           b.bytes.begin() + static_cast<std::ptrdiff_t>(b.chunks[c].offset)));
            EXPECT_EQ(reader.chunk(c).offset, b.chunks[c].offset);
        }
        std::uint8_t header[36] = {};
        // The index one past the last chunk must be refused with 0.
        EXPECT_EQ(reader.GetChunkHeader(b.chunkCount, header), 0);

        const auto steps = readAll(reader);
        expectSteps(steps, expectedSteps(b, b.chunkCount, b.bytes.size()));

        // The delays add up to the recording's duration.
        std::uint64_t total = 0;
        // End-of-chunk and end-of-file steps carry a delay of 0, so the sum can run over all
        // steps.
        for (const Step& s : steps) {
            total += s.delay;
        }
        EXPECT_EQ(total, b.durationMs);
    }
}

// Chunks found already are taken where they are where the reader looks for a chunk, and
// only there: a list from another file, or one that ends early, changes nothing.
TEST_P(OldPlayFileAccess, KnownChunksReplaceReadsOnlyWhereTheyFit) {
    // Each case opens the same file with a different list. Apart from the one marked header byte,
    // the result has to match a plain open without a list.
    const t::BuiltRecording& b = realistic(1);
    b.writeTo(dir_.path("known.nrf"));
    std::vector<rec::WrittenChunk> found;
    for (const auto& chunk : b.chunks) {
        rec::WrittenChunk& c = found.emplace_back();
        c.offset = chunk.offset;
        std::copy_n(b.bytes.begin() + static_cast<std::ptrdiff_t>(chunk.offset), 36, c.header);
    }
    // The early list holds two chunks, so a third is needed for the reader to have something left
    // to find by itself.
    ASSERT_GE(found.size(), 3u);
    // Taken as given: the screen description of the first chunk marks where it came from.
    std::vector<rec::WrittenChunk> marked = found;
    // Flipping all bits guarantees a value different from the file's, whatever that byte is. The
    // file is not changed, so seeing the flipped byte proves the header came from the list.
    marked[0].header[20] ^= 0xFF;
    // Elsewhere in the file: ignored.
    std::vector<rec::WrittenChunk> shifted = found;
    // The offset is wrong by one byte and the header byte is flipped as well, so a reader that
    // matched entries by position in the list instead of by offset would return the flipped byte.
    for (rec::WrittenChunk& c : shifted) {
        c.offset += 1;
        c.header[20] ^= 0xFF;
    }
    std::vector<rec::WrittenChunk> early(found.begin(), found.begin() + 2);
    struct Case {
        const char* name;
        const std::vector<rec::WrittenChunk>* known;
        bool firstMarked;
    };
    for (const Case& c :
         {Case{"none", nullptr, false}, Case{"all", &found, false}, Case{"marked", &marked, true},
          Case{"shifted", &shifted, false}, Case{"early", &early, false}}) {
        SCOPED_TRACE(c.name);
        rec::COldPlayFile reader;
        // The list is set before Open, because the chunks are looked up while the file is being
        // opened. The vectors outlive the reader, so the pointer stays valid throughout.
        reader.SetKnownChunks(c.known);
        ASSERT_EQ(reader.Open(dir_.wpath("known.nrf").c_str(), 0), 1);
        ASSERT_EQ(reader.chunkCount(), b.chunkCount);
        for (std::uint32_t i = 0; i < b.chunkCount; ++i) {
            std::uint8_t header[36] = {};
            ASSERT_EQ(reader.GetChunkHeader(i, header), 1);
            EXPECT_EQ(reader.chunk(i).offset, b.chunks[i].offset);
            std::uint8_t expected[36];
            std::copy_n(b.bytes.begin() + static_cast<std::ptrdiff_t>(b.chunks[i].offset), 36,
                        expected);
            if (i == 0 && c.firstMarked) {
                expected[20] ^= 0xFF;
            }
            EXPECT_TRUE(std::equal(header, header + 36, expected));
        }
        // The records must come out unchanged even with the marked header, since only a
        // description byte differs and not the body length.
        expectSteps(readAll(reader), expectedSteps(b, b.chunkCount, b.bytes.size()));
    }
}

// Goes through header-only and full opens, a reopen without Close, a reopen after Close, and
// destruction while records are still unread. The inner scope destroys the reader before the
// checks, which need the file to be free.
TEST_P(OldPlayFileAccess, NeverModifiesTheFile) {
    const t::BuiltRecording& b = realistic(1);
    const std::string path = dir_.path("keep.nrf");
    b.writeTo(path);
    const std::int64_t before = modificationTime(path);
    {
        rec::COldPlayFile reader;
        ASSERT_EQ(reader.Open(dir_.wpath("keep.nrf").c_str(), 1), 1);
        ASSERT_EQ(reader.Open(dir_.wpath("keep.nrf").c_str(), 0), 1);
        readAll(reader);
        reader.Close();
        ASSERT_EQ(reader.Open(dir_.wpath("keep.nrf").c_str(), 0), 1);
        next(reader);
    }
    EXPECT_EQ(t::readFileBytes(path), b.bytes);
    EXPECT_EQ(modificationTime(path), before);
    EXPECT_FALSE(os::hasTemporaryAttribute(dir_.wpath("keep.nrf")));
    // Comes after the scope on purpose: the reader's destructor, not a call to Close, has to let
    // go of the file.
    EXPECT_TRUE(released(dir_.wpath("keep.nrf")));
}

// Damaged headers and cut files: the chunks indexed are those whose header fits within
// the smaller of the stored file length and the real size, up to the stored count.
struct DamageCase {
    const char* name;
    t::Damage damage;
    std::size_t chunks;  // indexed
    std::uint64_t bound; // data length the bodies are held to
};

// Builds an undamaged recording to learn the offsets, then rebuilds the same plan once per case
// with the damage applied. The offsets carry over because the damage changes only header fields or
// the length of the file.
TEST_P(OldPlayFileAccess, TruncatedFilesAndDamagedCountsYieldWhatFits) {
    const t::RecordingPlan desc = t::describeDistributionRecording(optionsA());
    const t::BuiltRecording whole = t::buildRecording(desc);
    // The cases use chunk offsets up to index 6, so the plan must give enough chunks for them.
    ASSERT_GE(whole.chunks.size(), 8u);
    const auto chunkAt = [&](std::size_t c) { return whole.chunks[c].offset; };
    // A record of chunk 3 with a payload, to cut through.
    const t::BuiltRecord* cutRecord = nullptr;
    for (const auto& r : whole.records) {
        // More than 20 bytes of payload puts the halfway cut well inside it, with bytes missing
        // and bytes present on both sides.
        if (r.chunk == 3 && r.payloadLength > 20) {
            cutRecord = &r;
            break;
        }
    }
    ASSERT_NE(cutRecord, nullptr);
    const std::uint64_t size = whole.bytes.size();
    const std::uint64_t inPayload = cutRecord->payloadOffset + cutRecord->payloadLength / 2;
    // Three bytes into a 5-byte head: the head is incomplete, so this record must not be reported
    // at all, unlike one cut inside its payload.
    const std::uint64_t inHead = cutRecord->offset + 3;
    const std::size_t all = whole.chunks.size();

    // A chunk counts once all 36 header bytes fit. A cut at chunkAt(3) + 20 leaves chunks 0 to 2,
    // so 3; a file length of chunkAt(5) + 35 is one byte short for chunk 5, so 5. When both limits
    // are set the smaller one rules: chunkAt(4) + 50 keeps chunk 4 with 14 bytes of body, although
    // the stored length reaches to chunk 6.
    const std::vector<DamageCase> cases = {
        {"cut inside chunk 3's header", {.truncateTo = chunkAt(3) + 20}, 3, chunkAt(3) + 20},
        {"cut at the end of chunk 3", {.truncateTo = chunkAt(4)}, 4, chunkAt(4)},
        {"cut inside a payload of chunk 3", {.truncateTo = inPayload}, 4, inPayload},
        {"cut inside a record head of chunk 3", {.truncateTo = inHead}, 4, inHead},
        {"cut one byte after chunk 3's header",
         {.truncateTo = chunkAt(3) + 37},
         4,
         chunkAt(3) + 37},
        {"chunk count lowered to 2", {.chunkCount = 2}, 2, size},
        {"chunk count 0", {.chunkCount = 0}, 0, size},
        {"chunk count raised to 1000", {.chunkCount = 1000}, all, size},
        {"chunk count of 0xFFFFFFFF", {.chunkCount = 0xFFFFFFFFu}, all, size},
        {"file length inside chunk 5's header",
         {.fileLength = static_cast<std::uint32_t>(chunkAt(5) + 35)},
         5,
         chunkAt(5) + 35},
        {"file length inside a payload of chunk 3",
         {.fileLength = static_cast<std::uint32_t>(inPayload)},
         4,
         inPayload},
        {"file length beyond the real size", {.fileLength = 0x7FFFFFFF}, all, size},
        {"file length and cut both short",
         {.fileLength = static_cast<std::uint32_t>(chunkAt(6)), .truncateTo = chunkAt(4) + 50},
         5,
         chunkAt(4) + 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t::RecordingPlan damaged = desc;
        damaged.damage = c.damage;
        const t::BuiltRecording b = t::buildRecording(damaged);
        b.writeTo(dir_.path("cut.nrf"));

        rec::COldPlayFile reader;
        ASSERT_EQ(reader.Open(dir_.wpath("cut.nrf").c_str(), 0), 1);
        EXPECT_EQ(reader.chunkCount(), c.chunks);
        // The header held in memory shows the corrected values: the number of chunks indexed at
        // offset 28 and the usable length at offset 8. The file itself keeps the damaged ones, as
        // the last check in the loop confirms.
        EXPECT_EQ(t::le32At({reader.header(), 36}, 28), c.chunks);
        EXPECT_EQ(t::le32At({reader.header(), 36}, 8),
                  std::min<std::uint64_t>(t::le32At(b.bytes, 8), b.bytes.size()));
        expectSteps(readAll(reader), expectedSteps(b, c.chunks, c.bound));
        EXPECT_EQ(t::readFileBytes(dir_.path("cut.nrf")), b.bytes);
    }
}

// Claimed lengths larger than the real payload are placed at the end of a body, once with a modest
// value and once with 0xFFFFF. The reader must neither hand out bytes of the next chunk nor lose
// its place there.
TEST_P(OldPlayFileAccess, PayloadPassingItsChunkBodyIsDeliveredAsNullWithItsLength) {
    t::RecordingPlan desc;
    t::Record longScreen = t::Record::screen(20, std::vector<std::uint8_t>(50, 0x11));
    longScreen.claimedLength = 5000; // the chunk body ends 50 bytes after its head
    t::Record longAudio = t::Record::audio(30, std::vector<std::uint8_t>(8, 0x22));
    longAudio.claimedLength = 0xFFFFF;
    desc.chunks = {
        t::keyChunk({t::Record::screen(10, std::vector<std::uint8_t>(100, 0x01)), longScreen}),
        t::continuationChunk({t::Record::audio(40, std::vector<std::uint8_t>(24, 0x02)),
                              t::Record::screen(5), longAudio}),
        t::continuationChunk({t::Record::screen(7, {1, 2, 3})}),
    };
    const t::BuiltRecording b = t::buildRecording(desc);
    b.writeTo(dir_.path("long.nrf"));

    rec::COldPlayFile reader;
    ASSERT_EQ(reader.Open(dir_.wpath("long.nrf").c_str(), 0), 1);
    const auto steps = readAll(reader);
    expectSteps(steps, expectedSteps(b, 3, b.bytes.size()));
    // The damaged records themselves: no payload, the stated length, then the chunk end.
    ASSERT_GE(steps.size(), 9u);
    // Steps 0 to 2 are the first chunk: a screen record, the overlong one, the chunk end. Steps 3
    // to 6 are the second, with the overlong audio at 5, and step 7 is the only record of the
    // third.
    EXPECT_FALSE(steps[1].hasData);
    EXPECT_EQ(steps[1].length, 5000u);
    EXPECT_EQ(steps[1].delay, 20u);
    EXPECT_EQ(steps[2].chunkEnd, 1);
    EXPECT_EQ(steps[2].type, 0);
    EXPECT_FALSE(steps[5].hasData);
    EXPECT_EQ(steps[5].length, 0xFFFFFu);
    // The intact record of the third chunk shows that reading resumed at the right place after two
    // overlong records.
    EXPECT_EQ(steps[7].data, (std::vector<std::uint8_t>{1, 2, 3}));
}

// Puts extended records in the middle and at the end of a body, with and without a trailer, and
// checks that their delay can exceed what 16 bits hold, as with 70000 and 100000.
TEST_P(OldPlayFileAccess, ExtendedRecordIsAScreenRecordWithoutPayloadAndItsLongDelay) {
    t::RecordingPlan desc;
    t::Record extended = t::Record::extended(70000, 4000);
    extended.delay = 0x1234; // the 16-bit field is ignored
    desc.chunks = {
        t::keyChunk({t::Record::screen(10, {9, 9, 9}), extended,
                     t::Record::audio(300, std::vector<std::uint8_t>(64, 0x33)),
                     t::Record::extended(100000, 0)}),
        // Its trailer is said to pass the body: reading goes on with the next chunk.
        t::continuationChunk({t::Record::screen(1, {4}), t::Record::extended(5, 10)}),
        t::continuationChunk({t::Record::screen(2, {5, 6})}),
    };
    t::BuiltRecording b = t::buildRecording(desc);
    // The reference points into b.records, so patching b.bytes leaves it valid. The record list
    // still describes the true layout, from which the expected steps are formed.
    const t::BuiltRecord& passing = b.records[b.chunks[1].firstRecord + 1];
    // The trailer length sits 10 bytes into the record. It now points far past the body while the
    // 10 trailer bytes themselves stay in place.
    t::putLe32(b.bytes, passing.offset + 10, 0x7FFFFFF0);
    b.writeTo(dir_.path("ext.nrf"));

    rec::COldPlayFile reader;
    ASSERT_EQ(reader.Open(dir_.wpath("ext.nrf").c_str(), 0), 1);
    const auto steps = readAll(reader);
    expectSteps(steps, expectedSteps(b, 3, b.bytes.size()));
    ASSERT_GE(steps.size(), 12u);

    const std::uint64_t body0 = b.chunks[0].offset + 36;
    // A 5-byte head and 3 bytes of payload.
    EXPECT_EQ(steps[0].result, 8);
    EXPECT_EQ(steps[1].type, 1);
    EXPECT_FALSE(steps[1].hasData);
    EXPECT_EQ(steps[1].length, 0u);
    EXPECT_EQ(steps[1].delay, 70000u);
    // 14 bytes up to and including the trailer length, plus the 4000 trailer bytes, so the
    // position goes from 8 to 4022.
    EXPECT_EQ(steps[1].result, steps[0].result + 4014);
    EXPECT_EQ(static_cast<std::uint64_t>(steps[1].result), b.records[2].offset - body0);
    EXPECT_EQ(steps[2].type, 2);
    EXPECT_EQ(steps[2].data, std::vector<std::uint8_t>(64, 0x33));
    EXPECT_EQ(steps[3].delay, 100000u);
    EXPECT_EQ(static_cast<std::uint32_t>(steps[3].result), b.chunks[0].bodyLength);
    EXPECT_EQ(steps[4].chunkEnd, 1);
    EXPECT_EQ(steps[5].data, std::vector<std::uint8_t>{4});
    EXPECT_EQ(steps[6].delay, 5u);
    // The oversized trailer length is held to the body: 6 bytes for the screen record, 14 and 10
    // for the extended one, so 30 and not a position outside the chunk.
    EXPECT_EQ(static_cast<std::uint32_t>(steps[6].result), b.chunks[1].bodyLength);
    EXPECT_EQ(steps[7].chunkEnd, 1);
    EXPECT_EQ(steps[8].data, (std::vector<std::uint8_t>{5, 6}));
    EXPECT_EQ(steps[9].chunkEnd, 1);
    EXPECT_EQ(steps[10].result, -1);
}

// Varies what lies between the file header and the first chunk. Both the offset of the first chunk
// and the records behind it must be right, since an area skipped by the wrong length would
// misplace everything after it.
TEST_P(OldPlayFileAccess, SkipsOptionalAreasAndReturnsTheSegmentBlock) {
    struct BlockCase {
        const char* name;
        // Lengths in bytes of the two areas; the fields are 16 bits wide, so 65535 is the longest.
        std::uint16_t area1, area2;
        bool block;
        std::vector<t::Segment> segments;
        std::vector<t::Marker> markers;
        // Lower limit for the size of the built block; 10 lets the block take a size below the
        // usual 1024, while 5000 makes it longer.
        std::uint32_t minLength;
    };
    const std::vector<BlockCase> cases = {
        {"default empty block", 0, 0, true, {}, {}, 1024},
        {"no block", 0, 0, false, {}, {}, 1024},
        {"segments and markers",
         0,
         0,
         true,
         {{1000, 2000, "one"}, {2000, 9000, std::string(255, 'z')}},
         {{10, "a"}, {20, "b"}, {30, ""}},
         1024},
        {"optional areas before the block", 7, 300, true, {{0, 10, "s"}}, {{5, "m"}}, 1024},
        {"optional areas without a block", 1, 65535, false, {}, {}, 1024},
        {"block longer than 1024 bytes", 3, 0, true, {{0, 10, "s"}}, {}, 5000},
        {"block shorter than 1024 bytes", 0, 0, true, {}, {{40, "only"}}, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t::RecordingPlan desc;
        desc.area1Length = c.area1;
        desc.area2Length = c.area2;
        desc.segmentBlock = c.block;
        desc.segments = c.segments;
        desc.markers = c.markers;
        desc.minSegmentBlockLength = c.minLength;
        desc.chunks = {t::keyChunk({t::Record::screen(10, {1, 2}), t::Record::audio(20, {3})}),
                       t::continuationChunk({t::Record::screen(30, {4})})};
        const t::BuiltRecording b = t::buildRecording(desc);
        b.writeTo(dir_.path("areas.nrf"));

        rec::COldPlayFile reader;
        ASSERT_EQ(reader.Open(dir_.wpath("areas.nrf").c_str(), 0), 1);
        ASSERT_EQ(reader.chunkCount(), 2u);
        EXPECT_EQ(reader.chunk(0).offset, b.firstChunkOffset);
        expectSteps(readAll(reader), expectedSteps(b, 2, b.bytes.size()));

        // Starting from 99 makes sure the reader writes all three outputs, also when there is no
        // block and they must become 0.
        std::uint32_t length = 99, segments = 99, markers = 99;
        const std::uint8_t* block = reader.GetSegmentBlock(&length, &segments, &markers);
        if (!c.block) {
            EXPECT_EQ(block, nullptr);
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(segments, 0u);
            EXPECT_EQ(markers, 0u);
            continue;
        }
        const auto expected = t::buildSegmentBlock(c.segments, c.markers, c.minLength);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(length, expected.size());
        EXPECT_TRUE(std::equal(block, block + length, expected.begin()));
        // The stored count is one higher than the number of segments: two segments give 3, and an
        // empty block gives 1. The parser takes that raw count and returns only the real segments.
        EXPECT_EQ(segments, c.segments.size() + 1);
        EXPECT_EQ(markers, c.markers.size());
        const auto parsed = rec::parseSegmentBlock(block, length, segments, markers);
        ASSERT_EQ(parsed.segments.size(), c.segments.size());
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            EXPECT_EQ(parsed.segments[i].name, c.segments[i].name);
            // Parsed times are in hundredths of a second, so 1000 ms is read as 100. The starts in
            // the table are multiples of 10 ms, which keeps the comparison exact.
            EXPECT_EQ(parsed.segments[i].startCs * 10, c.segments[i].startMs);
        }
        EXPECT_EQ(parsed.markers.size(), c.markers.size());
    }
}

TEST_P(OldPlayFileAccess, MarkerCountAloneAnnouncesTheBlock) {
    t::RecordingPlan desc;
    desc.markers = {{100, "x"}, {200, "y"}};
    desc.chunks = {t::keyChunk({t::Record::screen(10, {1})})};
    t::BuiltRecording b = t::buildRecording(desc);
    // Clears the segment count in the file header after building, leaving the marker count as the
    // only sign that a block follows.
    t::putLe32(b.bytes, 24, 0);
    b.writeTo(dir_.path("markers.nrf"));

    rec::COldPlayFile reader;
    ASSERT_EQ(reader.Open(dir_.wpath("markers.nrf").c_str(), 0), 1);
    std::uint32_t length = 0, segments = 99, markers = 0;
    ASSERT_NE(reader.GetSegmentBlock(&length, &segments, &markers), nullptr);
    // The block has the usual minimum size. Had the reader ignored it, the first chunk would be
    // looked for inside the block and the record comparison below would fail too.
    EXPECT_EQ(length, 1024u);
    EXPECT_EQ(segments, 0u);
    EXPECT_EQ(markers, 2u);
    expectSteps(readAll(reader), expectedSteps(b, 1, b.bytes.size()));
}

// A block length that passes the end of the file is not an open error. The block then takes in all
// the bytes that follow, chunks included, so the index stays empty and the first read reports the
// end.
TEST_P(OldPlayFileAccess, SegmentBlockLengthPastTheFileIsCutAndLeavesNoChunks) {
    t::RecordingPlan desc;
    desc.segments = {{0, 100, "s"}};
    desc.chunks = {t::keyChunk({t::Record::screen(10, {1})})};
    t::BuiltRecording b = t::buildRecording(desc);
    t::putLe32(b.bytes, b.segmentBlockOffset, 0xFFFFFFF0);
    b.writeTo(dir_.path("block.nrf"));

    rec::COldPlayFile reader;
    ASSERT_EQ(reader.Open(dir_.wpath("block.nrf").c_str(), 0), 1);
    std::uint32_t length = 0, segments = 0, markers = 0;
    const std::uint8_t* block = reader.GetSegmentBlock(&length, &segments, &markers);
    ASSERT_NE(block, nullptr);
    // The returned length leaves out the 8 bytes in front of the block's content, the first four
    // of which hold the length overwritten above.
    EXPECT_EQ(length, b.bytes.size() - b.segmentBlockOffset - 8);
    EXPECT_EQ(block[0], 1); // the segment's name length
    EXPECT_EQ(reader.chunkCount(), 0u);
    EXPECT_EQ(next(reader).result, -1);
}

// Reopens in the middle of a recording, without Close, so that position, chunk index, segment
// block and file handle of the first file all have to be replaced.
TEST_P(OldPlayFileAccess, ReopeningReadsOnlyTheNewFile) {
    realistic(0).writeTo(dir_.path("a.nrf"));
    realistic(2).writeTo(dir_.path("c.nrf"));
    rec::COldPlayFile reader;
    ASSERT_EQ(reader.Open(dir_.wpath("a.nrf").c_str(), 0), 1);
    for (int i = 0; i < 25; ++i) {
        next(reader);
    }
    ASSERT_EQ(reader.Open(dir_.wpath("c.nrf").c_str(), 0), 1);
    // The first file must be free as soon as the second open returns, not only when the reader is
    // destroyed.
    EXPECT_TRUE(released(dir_.wpath("a.nrf")));
    const t::BuiltRecording& c = realistic(2);
    expectSteps(readAll(reader), expectedSteps(c, c.chunkCount, c.bytes.size()));
    std::uint32_t length = 0, segments = 0, markers = 0;
    reader.GetSegmentBlock(&length, &segments, &markers);
    EXPECT_EQ(length, 1024u);
    // This recording has no segments of its own, and the stored count is then 1, as in the
    // empty-block case.
    EXPECT_EQ(segments, 1u);

    reader.Close();
    EXPECT_TRUE(released(dir_.wpath("c.nrf")));
    // After Close a read must report the end rather than deliver records of the closed file.
    EXPECT_EQ(next(reader).result, -1);
}

// With the second argument of Open set to 1, version and header are available, but reading gives
// the end at once although the file has records.
TEST_P(OldPlayFileAccess, HeaderOnlyOpenReadsNoRecords) {
    realistic(0).writeTo(dir_.path("h.nrf"));
    rec::COldPlayFile reader;
    ASSERT_EQ(reader.Open(dir_.wpath("h.nrf").c_str(), 1), 1);
    EXPECT_EQ(reader.GetVersion(), 1792u);
    EXPECT_TRUE(std::equal(reader.header(), reader.header() + 36, realistic(0).bytes.begin()));
    EXPECT_EQ(next(reader).result, -1);
}

// The name generator turns the flag into a readable suffix, so a failure tells which access path
// it came from.
INSTANTIATE_TEST_SUITE_P(Access, OldPlayFileAccess, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("PositionedReads")
                                               : std::string("Mapped");
                         });

struct OpenCase {
    const char* name;
    std::optional<std::vector<std::uint8_t>> bytes; // none: the file does not exist
    std::int32_t headerOnly;
    std::int32_t result;
    // Not looked at when the open is expected to succeed.
    std::int32_t error; // last error after a failure
};

// The smallest recording with a record in it, varying only in its version, so that an open can
// fail for no other reason.
std::vector<std::uint8_t> withVersion(std::uint32_t version) {
    t::RecordingPlan desc;
    desc.version = version;
    desc.chunks = {t::keyChunk({t::Record::screen(10, {1})})};
    return t::buildRecording(desc).bytes;
}

// Expects error 2 for a missing file, 4 for a version above 2307 and 1 for content that is not a
// complete recording in this layout. The loop runs the header checks for both kinds of open, since
// a header-only open must refuse the same files.
TEST(OldPlayFile, OpenRefusesWhatIsNotAReadableRecording) {
    t::RecordingPlan badMagic;
    badMagic.damage.magic = std::array<std::uint8_t, 4>{'N', 'Q', 'T', 'G'};
    const auto wrongMagic = t::buildRecording(badMagic).bytes;
    t::RecordingPlan working;
    working.layout = t::Layout::Working;
    const auto workingLayout = t::buildRecording(working).bytes;
    const auto v2307 = withVersion(2307);
    const auto v2308 = withVersion(2308);
    // One byte short of the 36-byte header; together with the 36-byte file below it fixes the
    // exact limit.
    std::vector<std::uint8_t> short35(v2307.begin(), v2307.begin() + 35);
    std::vector<std::uint8_t> only36(v2307.begin(), v2307.begin() + 36);
    t::putLe32(only36, 24, 0); // no segment block, no chunks
    t::putLe32(only36, 28, 0);

    std::vector<OpenCase> cases;
    for (std::int32_t h : {0, 1}) {
        cases.push_back({"missing file", std::nullopt, h, 0, 2});
        cases.push_back({"bad magic", wrongMagic, h, 0, 1});
        cases.push_back({"working layout", workingLayout, h, 0, 1});
        cases.push_back({"version 2307", v2307, h, 1, 0});
        cases.push_back({"version 2308", v2308, h, 0, 4});
        // The highest version value guards against a signed comparison, in which it would be -1
        // and pass as older than 2307.
        cases.push_back({"version 0xFFFFFFFF", withVersion(0xFFFFFFFFu), h, 0, 4});
        cases.push_back({"35-byte file", short35, h, 0, 1});
        cases.push_back({"empty file", std::vector<std::uint8_t>{}, h, 0, 1});
        cases.push_back({"header without anything else", only36, h, 1, 0});
    }
    // Added for the full open only. The vector is copied into the case, so the patch that follows
    // changes this copy and leaves the earlier header-only cases intact.
    cases.push_back({"segment block announced past the end", only36, 0, 0, 1});
    t::putLe32(*cases.back().bytes, 24, 1);

    t::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.headerOnly ? ", header only" : ", full"));
        const std::u16string path = dir.wpath("open.nrf");
        // All cases share one path, so the file of the previous case has to go first; otherwise
        // the missing-file case would find it.
        os::deleteFile(path);
        if (c.bytes) {
            t::writeFileBytes(dir.path("open.nrf"), *c.bytes);
        }
        rec::COldPlayFile reader;
        // A value that no case expects, so an error code seen after a failed open must have been
        // set by that open.
        os::setLastError(77);
        EXPECT_EQ(reader.Open(path.c_str(), c.headerOnly), c.result);
        if (c.result == 0) {
            EXPECT_EQ(os::lastError(), c.error);
            // A reader whose open failed must behave like one without a file: reading returns the
            // end.
            EXPECT_EQ(next(reader).result, -1);
            if (c.bytes) {
                EXPECT_TRUE(released(path)) << "a failed open keeps the file open";
                EXPECT_EQ(t::readFileBytes(dir.path("open.nrf")), *c.bytes);
            }
        }
    }
}

// A folder and a name of 304 characters, beyond the 255 that common file systems allow, must both
// fail with error 2, the same code as for a missing file.
TEST(OldPlayFile, OpenRefusesPathsItCannotOpen) {
    t::TempDir dir;
    const std::u16string folder = dir.wpath("");
    const std::u16string tooLong = dir.wpath(std::string(300, 'p') + ".nrf");
    for (const std::u16string& path : {folder, tooLong}) {
        rec::COldPlayFile reader;
        os::setLastError(0);
        EXPECT_EQ(reader.Open(path.c_str(), 0), 0);
        EXPECT_EQ(os::lastError(), 2);
    }
}

} // namespace
