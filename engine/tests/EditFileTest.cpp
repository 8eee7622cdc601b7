// The editable copy: opening, equalising, reading both streams, seeking, closing.
#include "EditFile.h"

#include "SegmentProcess.h"
#include "platform/LastError.h"
#include "testsupport/FileBytes.h"
#include "testsupport/RecordingBuilder.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/StreamRecords.h"
#include "testsupport/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace norvi;
namespace t = norvi::test;

using ReadRecord = t::StreamRecord;

std::vector<ReadRecord> readStream(CEditFile& file, std::int32_t kind) {
    return t::readStreamRecords(file, kind);
}

// Takes the stream constants of the test support (t::kScreenStream), while readStream takes the
// engine's own (kScreenStream). The parameter types differ, so keep each constant with its
// function. Both return the same record type, which lets a test compare the two lists with a
// single EXPECT_EQ.
std::vector<ReadRecord> expectedStream(const t::BuiltRecording& built, std::uint8_t stream) {
    return t::builtStreamRecords(built, stream);
}

// Points the temporary folder at a folder of the test's own, to count what is left.
class EditFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        // Copied into a string before setenv runs, because setenv may invalidate the pointer that
        // getenv returned.
        oldTmp_ = old ? old : "";
        // Kept apart from the text so that a variable that was unset can be told from one that was
        // set but empty; TearDown removes the first and restores the second.
        hadTmp_ = old != nullptr;
        ::setenv("TMPDIR", temp_.dir().c_str(), 1);
    }
    // Runs even when an ASSERT ends the test body early, so the changed TMPDIR does not reach
    // later tests.
    void TearDown() override {
        if (hadTmp_) {
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    std::vector<std::string> temporaryFiles() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(temp_.dir())) {
            // With a start position of 0, rfind can match only at the front of the name, so this
            // is a prefix test.
            if (e.path().filename().string().rfind("~U", 0) == 0) {
                names.push_back(e.path().filename().string());
            }
        }
        return names;
    }

    // Recordings written by the tests go here, apart from temp_, the folder that temporaryFiles()
    // counts.
    t::TempDir files_;
    t::TempDir temp_;
    std::string oldTmp_;
    bool hadTmp_ = false;
};

// Baseline recording, returned by value so that a test can change its own copy. Expectations below
// depend on these numbers: a key chunk every 3 chunks of 1000 ms gives the 0, 3000 and 6000 that
// the SeekImage test expects.
t::RecordingOptions options() {
    t::RecordingOptions o;
    o.durationMs = 8000;
    o.screenIntervalMs = 150;
    o.chunkSpanMs = 1000;
    o.keyEvery = 3;
    o.audioStartMs = 600;
    o.segments = {{1000, 3000, "First"}};
    o.markers = {{4000, "here"}};
    return o;
}

TEST_F(EditFileTest, OpenReadsBothStreamsAsTheSourceHoldsThem) {
    const t::BuiltRecording built = t::makeDistributionRecording(options());
    built.writeTo(files_.path("in.nrf"));
    // Kept to show after Close that working on the copy left the source file byte for byte the
    // same.
    const std::vector<std::uint8_t> before = t::readFileBytes(files_.path("in.nrf"));

    CSegmentProcess segments;
    CEditFile file;
    // Attached before Open, since the segment and marker checked below must be in the list once
    // Open returns.
    file.SetSegmentList(&segments);
    ASSERT_EQ(file.Open(files_.wpath("in.nrf").c_str()), 1);
    EXPECT_EQ(temporaryFiles().size(), 2u) << "working copy and scratch file";
    EXPECT_EQ(file.ChangeCounter(), 0u);
    EXPECT_EQ(file.GetVersion(), 1792u);
    EXPECT_EQ(file.StreamDuration(kScreenStream), file.StreamDuration(kAudioStream));
    EXPECT_EQ(file.GetLength(), built.durationMs);

    EXPECT_EQ(readStream(file, kScreenStream), expectedStream(built, t::kScreenStream));
    EXPECT_EQ(readStream(file, kAudioStream), expectedStream(built, t::kAudioStream));

    std::int32_t count = 0;
    SegmentRecord* const* list = segments.GetSegments(&count);
    // Must be an ASSERT: list[0] is dereferenced next, and an empty list would make that invalid.
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0]->start, 1000u);
    EXPECT_EQ(list[0]->end, 3000u);
    segments.GetMarkers(&count);
    EXPECT_EQ(count, 1);

    // Closed explicitly so that the removal of both temporary files is checked while the object
    // still exists.
    file.Close();
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_EQ(t::readFileBytes(files_.path("in.nrf")), before);
}

TEST_F(EditFileTest, ReadingWorksWithoutMappedFiles) {
    const t::BuiltRecording built = t::makeDistributionRecording(options());
    built.writeTo(files_.path("in.nrf"));
    ::setenv("NORVI_NO_MMAP", "1", 1);
    CEditFile file;
    // The result is stored and asserted only after the variable is cleared. A failing ASSERT
    // returns at once and would leave NORVI_NO_MMAP set for later tests.
    const std::int32_t opened = file.Open(files_.wpath("in.nrf").c_str());
    ::unsetenv("NORVI_NO_MMAP");
    ASSERT_EQ(opened, 1);
    EXPECT_EQ(readStream(file, kScreenStream), expectedStream(built, t::kScreenStream));
    EXPECT_EQ(readStream(file, kAudioStream), expectedStream(built, t::kAudioStream));
}

struct Unequal {
    const char* name;
    std::uint32_t audioEndMs;  // speech stops here
    std::uint32_t screenEndMs; // screen records stop here
};

class EditFileEqualises : public EditFileTest, public ::testing::WithParamInterface<Unequal> {};

TEST_P(EditFileEqualises, TheShorterStreamIsLengthened) {
    t::RecordingOptions o = options();
    o.durationMs = GetParam().screenEndMs;
    o.audioEndMs = GetParam().audioEndMs;
    t::RecordingPlan plan = t::describeDistributionRecording(o);
    const t::BuiltRecording built = t::buildRecording(plan);
    built.writeTo(files_.path("in.nrf"));

    CEditFile file;
    ASSERT_EQ(file.Open(files_.wpath("in.nrf").c_str()), 1);
    // Taken from the durations the builder reports, not from the parameters. The length is checked
    // only as a lower bound, so the equalised streams may run past this value.
    const std::uint64_t longer = std::max(built.screenDurationMs, built.audioDurationMs);
    EXPECT_EQ(file.StreamDuration(kScreenStream), file.StreamDuration(kAudioStream));
    EXPECT_GE(file.GetLength(), longer);
    // Lengthening a stream during Open does not count as an edit.
    EXPECT_EQ(file.ChangeCounter(), 0u);
    // The records themselves are untouched.
    EXPECT_EQ(readStream(file, kAudioStream), expectedStream(built, t::kAudioStream));
}

// One row for each direction: speech ending at 4000 against a screen of 8000, then a screen ending
// at 6000 against speech of 9000. The lambda turns the name into the test's suffix, so names must
// be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EditFileEqualises,
                         ::testing::Values(Unequal{"AudioFourSecondsShorter", 4000, 8000},
                                           Unequal{"AudioLonger", 9000, 6000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditFileTest, SeekImageGoesBackToTheKeyChunk) {
    // Chunks of 1 s, a key chunk every 3: chunks 0, 3, 6 are key chunks.
    const t::BuiltRecording built = t::makeDistributionRecording(options());
    built.writeTo(files_.path("in.nrf"));
    CEditFile file;
    ASSERT_EQ(file.Open(files_.wpath("in.nrf").c_str()), 1);

    struct Case {
        std::uint32_t time;
        std::uint32_t expected;
    };
    // Screen records every 150 ms: the key chunk at 3000 shows its first picture at 3150,
    // the one at 6000 at 6150; before that the chunks before them are on the screen.
    for (const Case c :
         {Case{500, 0}, Case{2500, 0}, Case{3000, 0}, Case{3149, 0}, Case{3150, 3000},
          Case{4200, 3000}, Case{6100, 3000}, Case{7999, 6000}, Case{8000, 0}, Case{100000, 0}}) {
        // The same open file serves all cases, so a seek must also work backwards, as from 7999 to
        // 8000, where the answer drops from 6000 to 0. Times from 8000 on give 0, not the last key
        // chunk. At 6100 the chunk at 6000 has no picture yet, so the answer is still 3000.
        EXPECT_EQ(file.SeekImage(c.time), c.expected) << c.time;
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0, delay = 0;
        std::int32_t chunkEnd = 0;
        ASSERT_GE(file.ReadNext(kScreenStream, &data, &length, &delay, &chunkEnd), 0);
        EXPECT_EQ(file.IsScreenReset(), 1) << "the first record of a key chunk clears the image";
        ASSERT_GE(file.ReadNext(kScreenStream, &data, &length, &delay, &chunkEnd), 0);
        // The flag describes the record just read, so it must fall back to 0 with the second one.
        EXPECT_EQ(file.IsScreenReset(), 0);
    }
}

TEST_F(EditFileTest, SeekAudioStopsAtTheRecordThatCoversTheTime) {
    const t::BuiltRecording built = t::makeDistributionRecording(options());
    built.writeTo(files_.path("in.nrf"));
    CEditFile file;
    ASSERT_EQ(file.Open(files_.wpath("in.nrf").c_str()), 1);
    const std::vector<ReadRecord> audio = expectedStream(built, t::kAudioStream);
    // Guarantees that index 3 exists and that the indices 0, 3 and last are three different
    // records.
    ASSERT_GT(audio.size(), 5u);

    for (std::size_t i : {std::size_t{0}, std::size_t{3}, audio.size() - 1}) {
        // Record i covers the time from the record before it; the first one carries the
        // leading silence.
        const std::uint64_t start = i == 0 ? 0 : audio[i - 1].position;
        // A record's position is the time at which it ends, so 120 ms before it lies inside record
        // i, provided the record lasts at least that long. The seek must return the start of the
        // record, not the time asked for.
        EXPECT_EQ(file.SeekAudio(static_cast<std::uint32_t>(audio[i].position - 120)), start) << i;
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0, delay = 0;
        std::int32_t chunkEnd = 0;
        file.ReadNext(kAudioStream, &data, &length, &delay, &chunkEnd);
        // Stops here on a null pointer, because the next line builds a vector from it.
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::vector<std::uint8_t>(data, data + length), audio[i].payload);
    }
}

TEST_F(EditFileTest, LocateFindsTheRecordWhoseEndPassesTheTime) {
    t::RecordingPlan plan;
    plan.layout = t::Layout::Distribution;
    // The numbers are lengths, not times: 100, 200 and 300 add up to records ending at 100, 300
    // and 600.
    plan.chunks.push_back(t::keyChunk({t::Record::screen(100, {1}), t::Record::screen(200, {2})}));
    plan.chunks.push_back(t::continuationChunk({t::Record::screen(300, {3})}));
    t::buildRecording(plan).writeTo(files_.path("in.nrf"));
    CEditFile file;
    ASSERT_EQ(file.Open(files_.wpath("in.nrf").c_str()), 1);

    struct Case {
        std::uint64_t time;
        std::uint32_t chunk, record;
        std::uint64_t start;
        bool atEnd;
    };
    // An end belongs to the next record: 299 is still in record 1, which runs from 100 to 300,
    // while 300 opens the next chunk, where the record index restarts at 0. From 600 on there is
    // no next record, so the last one is returned with atEnd set.
    for (const Case c :
         {Case{0, 0, 0, 0, false}, Case{99, 0, 0, 0, false}, Case{100, 0, 1, 100, false},
          Case{299, 0, 1, 100, false}, Case{300, 1, 0, 300, false}, Case{599, 1, 0, 300, false},
          Case{600, 1, 0, 300, true}, Case{5000, 1, 0, 300, true}}) {
        const StreamLocus l = file.Locate(kScreenStream, c.time);
        EXPECT_FALSE(l.empty);
        EXPECT_EQ(l.chunk, c.chunk) << c.time;
        EXPECT_EQ(l.record, c.record) << c.time;
        EXPECT_EQ(l.start, c.start) << c.time;
        EXPECT_EQ(l.atEnd, c.atEnd) << c.time;
    }
}

struct BadOpen {
    const char* name;
    std::int32_t lastError;
};

class EditFileRefuses : public EditFileTest, public ::testing::WithParamInterface<BadOpen> {};

TEST_P(EditFileRefuses, FailsCleanlyWithTheLastError) {
    // The name also selects the file to write. "missing" matches no branch, so no file exists when
    // Open is called.
    const std::string name = GetParam().name;
    const std::string path = files_.path("bad.nrf");
    if (name == "foreign") {
        t::writeFileBytes(path, std::vector<std::uint8_t>(200, 'x'));
    } else if (name == "short") {
        t::writeFileBytes(path, std::vector<std::uint8_t>{'N', 'Q', 'T', 'F', 0, 7});
    } else if (name == "version") {
        t::RecordingOptions o = options();
        // Only the version differs from the baseline, which the first test opens and reads as
        // 1792.
        o.version = 2308;
        t::makeDistributionRecording(o).writeTo(path);
    }
    // Cleared after the file is written and just before Open, so that a code left by an earlier
    // call cannot satisfy the check.
    os::setLastError(0);
    CEditFile file;
    EXPECT_EQ(file.Open(files_.wpath("bad.nrf").c_str()), 0);
    EXPECT_EQ(os::lastError(), GetParam().lastError);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_TRUE(temporaryFiles().empty());
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0, delay = 0;
    std::int32_t chunkEnd = 0;
    // After a failed Open the object must act as closed: length 0, no temporary files, and -1 from
    // a read.
    EXPECT_EQ(file.ReadNext(kScreenStream, &data, &length, &delay, &chunkEnd), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, EditFileRefuses,
                         ::testing::Values(BadOpen{"missing", 2}, BadOpen{"foreign", 1},
                                           BadOpen{"short", 1}, BadOpen{"version", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditFileTest, ReopeningDropsEverythingOfTheFirstRecording) {
    t::makeDistributionRecording(options()).writeTo(files_.path("a.nrf"));
    t::RecordingOptions o = options();
    // A different length and seed make the second recording's records distinct, so data left from
    // the first would show in the final comparison.
    o.durationMs = 3000;
    o.seed = 9;
    const t::BuiltRecording second = t::makeDistributionRecording(o);
    second.writeTo(files_.path("b.nrf"));

    CEditFile file;
    ASSERT_EQ(file.Open(files_.wpath("a.nrf").c_str()), 1);
    // Raises the change counter to 1, so that the 0 after the second Open proves a reset.
    file.InsertGap(kScreenStream, 1000, 500, 1);
    EXPECT_EQ(file.ChangeCounter(), 1u);
    // No Close comes first, so Open itself has to release the earlier copy. Two temporary files
    // must remain, not four.
    ASSERT_EQ(file.Open(files_.wpath("b.nrf").c_str()), 1);
    EXPECT_EQ(file.ChangeCounter(), 0u);
    EXPECT_EQ(temporaryFiles().size(), 2u);
    EXPECT_EQ(readStream(file, kScreenStream), expectedStream(second, t::kScreenStream));
}

} // namespace
