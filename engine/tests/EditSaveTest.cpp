// Saving the edited recording: the saved file opened afresh reads as the edited streams
// did, chunks follow the screen chunks and long still periods, and a save that fails
// leaves the file it was to replace as it was.
#include "EditFile.h"
#include "SegmentProcess.h"
#include "recording/Conversion.h"
#include "testsupport/Bytes.h"
#include "testsupport/FileBytes.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/RecordingBuilder.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/StreamRecords.h"
#include "testsupport/TempDir.h"

#include <array>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using namespace norvi;
namespace t = norvi::test;
namespace fs = std::filesystem;

using ReadRecord = t::StreamRecord;
using Stream = t::StreamRecords;
using t::sameStream;

// The records with a payload of one stream of the edit file, from its start.
Stream readEdited(CEditFile& file, std::int32_t kind) {
    return t::readWholeStream(file, kind);
}

using Spans = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>>;

// Flattens the list so that two can be compared with ==. Segments come first in list order, then
// markers with an end of 0, so a changed order counts as a difference as well. Names are built
// from their stored length and need no terminator.
Spans segmentsOf(CSegmentProcess& segments) {
    Spans out;
    std::int32_t count = 0;
    SegmentRecord* const* list = segments.GetSegments(&count);
    for (std::int32_t i = 0; i < count; ++i) {
        out.emplace_back(list[i]->start, list[i]->end,
                         std::string(list[i]->name, list[i]->nameLength));
    }
    list = segments.GetMarkers(&count);
    for (std::int32_t i = 0; i < count; ++i) {
        out.emplace_back(list[i]->start, 0, std::string(list[i]->name, list[i]->nameLength));
    }
    return out;
}

// ---- Walking a saved distribution-layout file ----

struct SavedRecord {
    std::uint8_t type = 0;
    std::uint16_t delay = 0;
    std::uint32_t length = 0;
    // Each delay counts from the record before it, whichever stream that belongs to, so this sum
    // runs over all records and on across chunk borders.
    std::uint64_t position = 0; // over both streams
};

struct SavedChunk {
    std::vector<std::uint8_t> description; // bytes 9-34
    std::uint32_t duration = 0;            // centiseconds
    std::vector<SavedRecord> records;
};

// Reads the bytes without the classes under test, so a mistake shared by their writer and reader
// still shows. The head gives the chunk count at byte 28 and, at byte 36, the size of what lies
// between byte 44 and the first chunk. A chunk has a 36-byte header with its duration at 1 and
// payload size at 5, followed by the records.
std::vector<SavedChunk> walkSaved(const std::vector<std::uint8_t>& b) {
    std::vector<SavedChunk> chunks;
    std::size_t at = 44 + t::le32At(b, 36);
    std::uint64_t position = 0;
    for (std::uint32_t i = 0; i < t::le32At(b, 28); ++i) {
        SavedChunk c;
        c.description.assign(b.begin() + at + 9, b.begin() + at + 35);
        c.duration = t::le32At(b, at + 1);
        const std::size_t end = at + 36 + t::le32At(b, at + 5);
        // Goes on while a whole 5-byte record head fits before the chunk's end.
        for (std::size_t r = at + 36; r + 5 <= end;) {
            SavedRecord rec;
            rec.type = b.at(r) & 0x0F;
            rec.delay = t::le16At(b, r + 1);
            // The length has 20 bits: the high half of the first byte holds bits 16 to 19 and
            // bytes 3 and 4 the rest, low byte first. A first byte of 0x11 with 0x20 0x4E is type
            // 1 with 65536 + 20000 = 85536 bytes.
            rec.length = (static_cast<std::uint32_t>(b[r] >> 4) << 16) | b[r + 3] | (b[r + 4] << 8);
            position += rec.delay;
            rec.position = position;
            c.records.push_back(rec);
            r += 5 + rec.length;
        }
        chunks.push_back(std::move(c));
        at = end;
    }
    // Holds only if every chunk's size field leads exactly to the next chunk and the last one to
    // the end of the file.
    EXPECT_EQ(at, b.size()) << "chunks up to the end of the file";
    return chunks;
}

// ---- Fixtures ----

t::RecordingOptions optionsA() {
    // With chunks of 1000 ms and a key chunk every third, the chunk from about 3000 ms is a key
    // chunk and the next one is not. The long still cases choose their positions by this.
    t::RecordingOptions o;
    o.durationMs = 6000;
    o.screenIntervalMs = 150;
    o.chunkSpanMs = 1000;
    o.keyEvery = 3;
    o.version = 0x800;
    o.segments = {{1000, 3000, "First"}, {4800, 5500, "Second"}};
    o.markers = {{4000, "mark"}};
    return o;
}

t::RecordingOptions optionsB() {
    // Differs from the other recording in seed, speech, screen interval and record size, so
    // inserted material does not repeat what surrounds it.
    t::RecordingOptions o;
    o.durationMs = 3000;
    o.screenIntervalMs = 200;
    o.keyEvery = 2;
    o.seed = 7;
    o.speech = t::Signal::speech(3);
    o.largeRecordBytes = 20000;
    o.segments = {{500, 1500, "Inner"}};
    o.markers = {{2000, "b"}};
    return o;
}

std::vector<std::string> temporaryNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        // rfind with a start of 0 can match only at the front, so this tests for a prefix.
        // Subfolders are not entered, and a missing folder throws.
        if (e.path().filename().string().rfind("~U", 0) == 0) {
            names.push_back(e.path().filename().string());
        }
    }
    return names;
}

// Opens a generated recording with the temporary folder pointed at one of its own, so that a test
// can count the files that editing creates there.
class EditSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        // Copied at once, because the later setenv can make the pointer from getenv invalid.
        oldTmp_ = old ? old : "";
        // Tells a variable that was unset from one that was empty, so that TearDown can put back
        // either state.
        hadTmp_ = old != nullptr;
        ::setenv("TMPDIR", temp_.dir().c_str(), 1);
        t::makeDistributionRecording(optionsA()).writeTo(files_.path("a.nrf"));
        file_.SetSegmentList(&segments_);
        // Comes after TMPDIR is changed, so the temporary files of this open land in temp_.
        ASSERT_EQ(file_.Open(files_.wpath("a.nrf").c_str()), 1);
    }
    void TearDown() override {
        // Closed while its temporary folder still exists and before TMPDIR is put back.
        file_.Close();
        if (hadTmp_) {
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

    // What a fresh open of path reads, to compare with the edited streams.
    struct Reopened {
        Stream screen, audio;
        std::uint32_t length = 0, version = 0;
        Spans segments;
    };
    // Reads through a second CEditFile with its own segment list, so nothing held in memory by
    // file_ can hide what the saved file lacks. All results are copied out before that file goes
    // away.
    Reopened reopen(const std::string& name) {
        Reopened r;
        CSegmentProcess segments;
        CEditFile fresh;
        fresh.SetSegmentList(&segments);
        EXPECT_EQ(fresh.Open(files_.wpath(name).c_str()), 1);
        r.screen = readEdited(fresh, kScreenStream);
        r.audio = readEdited(fresh, kAudioStream);
        r.length = fresh.GetLength();
        r.version = fresh.GetVersion();
        r.segments = segmentsOf(segments);
        return r;
    }

    // The folders are declared ahead of file_, so they are destroyed after it.
    t::TempDir files_;
    t::TempDir temp_;
    std::string oldTmp_;
    bool hadTmp_ = false;
    CSegmentProcess segments_;
    CEditFile file_;
};

TEST_F(EditSaveTest, SavedRecordingReadsAsTheEditedOne) {
    t::makeDistributionRecording(optionsB()).writeTo(files_.path("b.nrf"));
    // A cut, an insertion, a paste, audio removed with silence left at the cut, and a
    // still period longer than a record's delay can hold.
    file_.CopyScreen(1200, 2700);
    // The clipboard is filled before the cut, so the 1500 ms pasted later are from the recording
    // as opened.
    file_.CopyAudio(1200, 2700);
    ASSERT_EQ(file_.DeleteScreen(3000, 3600, 1), 1);
    // The 0 joins this change to the group started by the 1 above, making the cut one undo step.
    ASSERT_EQ(file_.DeleteAudio(3000, 3600, 0), 1);
    // Takes a start and a length, 3600 - 3000 = 600, where the deletes take a start and an end.
    segments_.RemoveTime(3000, 600, 1);
    ASSERT_EQ(file_.InsertRecordingFile(1000, files_.wpath("b.nrf").c_str(), true), 1);
    ASSERT_EQ(file_.PasteClipboard(5000, true, true, false).result, 1);
    ASSERT_EQ(file_.DeleteAudio(7000, 7450, 1), 1);
    file_.InsertGap(kAudioStream, 7000, 450, 0);
    // A record's delay has 16 bits and ends at 65535, so 70000 ms cannot be saved as one plain
    // record.
    file_.InsertGap(kScreenStream, 2000, 70000, 1);
    file_.InsertGap(kAudioStream, 2000, 70000, 0);
    // Read before saving, so the comparison is with the edits themselves and not with what the
    // save made of them.
    const Stream screen = readEdited(file_, kScreenStream);
    const Stream audio = readEdited(file_, kAudioStream);
    const std::uint32_t length = file_.GetLength();
    // The cut leaves 5400, the insertion makes 8400, the paste 9900 and the gap 79900. The 450 ms
    // of audio removed and refilled do not change it.
    ASSERT_EQ(length, 6000u - 600 + 3000 + 1500 + 70000);
    const Spans spans = segmentsOf(segments_);
    ASSERT_GT(file_.ChangeCounter(), 0u);

    ASSERT_EQ(file_.Save(files_.wpath("out.nrf").c_str(), true), 1);
    // With true, the save becomes the new starting point: no changes counted, nothing to undo, and
    // the new path as the source.
    EXPECT_EQ(file_.ChangeCounter(), 0u);
    EXPECT_TRUE(file_.UndoLogEmpty());
    EXPECT_EQ(file_.SourcePath(), files_.wpath("out.nrf"));
    const std::vector<std::uint8_t> saved = t::readFileBytes(files_.path("out.nrf"));
    ASSERT_GE(saved.size(), 36u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "NQTF");
    // The size field at byte 8 covers the whole file.
    EXPECT_EQ(t::le32At(saved, 8), saved.size());

    const Reopened r = reopen("out.nrf");
    EXPECT_TRUE(sameStream(r.screen, screen));
    EXPECT_TRUE(sameStream(r.audio, audio));
    EXPECT_EQ(r.length, length);
    EXPECT_EQ(r.version, 0x800u);
    EXPECT_EQ(r.segments, spans);
    // The first chunk carries the screen description of the first screen chunk.
    const std::vector<SavedChunk> chunks = walkSaved(saved);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].description,
              std::vector<std::uint8_t>(file_.Chunk(kScreenStream, 0)->header + 9,
                                        file_.Chunk(kScreenStream, 0)->header + 35));

    // Saved again under the path it now has, without marking it saved.
    ASSERT_EQ(file_.DeleteScreen(100, 400, 1), 1);
    ASSERT_EQ(file_.DeleteAudio(100, 400, 0), 1);
    // The edits since the first save count again from 0, and this value has to survive the save
    // that follows.
    const std::uint32_t counter = file_.ChangeCounter();
    // A null path saves to the current source, here out.nrf, which is the same file the edited
    // recording was saved to before.
    ASSERT_EQ(file_.Save(nullptr, false), 1);
    EXPECT_EQ(file_.ChangeCounter(), counter);
    EXPECT_FALSE(file_.UndoLogEmpty());
    const Reopened again = reopen("out.nrf");
    EXPECT_TRUE(sameStream(again.screen, readEdited(file_, kScreenStream)));
    EXPECT_TRUE(sameStream(again.audio, readEdited(file_, kAudioStream)));
    EXPECT_EQ(again.length, length - 300);
    EXPECT_TRUE(temporaryNamesIn(files_.dir()).empty()) << "nothing left beside the target";
}

// A working-layout file opened for editing serves as the working copy: it is only read,
// a save of it matches a save of the recording it came from, and closing leaves it, also
// once a save has replaced it.
TEST_F(EditSaveTest, WorkingLayoutFileIsEditedWhereItIsAndLeftAsItWas) {
    // Saved without edits and with false, as the reference for the save made from the
    // working-layout file.
    ASSERT_EQ(file_.Save(files_.wpath("from-a.nrf").c_str(), false), 1);
    ASSERT_EQ(
        rec::ConvertToWorking(files_.wpath("a.nrf").c_str(), files_.wpath("w.nrf").c_str(), false),
        1);
    const std::vector<std::uint8_t> working = t::readFileBytes(files_.path("w.nrf"));
    CSegmentProcess segments;
    CEditFile edit;
    edit.SetSegmentList(&segments);
    ASSERT_EQ(edit.OpenWorking(files_.wpath("w.nrf").c_str()), 1);
    ASSERT_EQ(edit.Save(files_.wpath("from-w.nrf").c_str(), false), 1);
    // Equal byte for byte, so the layout a recording was opened from leaves no trace in the saved
    // file.
    EXPECT_TRUE(t::readFileBytes(files_.path("from-w.nrf")) ==
                t::readFileBytes(files_.path("from-a.nrf")));
    ASSERT_EQ(edit.DeleteScreen(1000, 2000, 1), 1);
    ASSERT_EQ(edit.DeleteAudio(1000, 2000, 0), 1);
    const Stream screen = readEdited(edit, kScreenStream);
    // Closed without saving, so both the edits and the open must have left the file's bytes alone.
    edit.Close();
    EXPECT_TRUE(t::readFileBytes(files_.path("w.nrf")) == working);

    ASSERT_EQ(edit.OpenWorking(files_.wpath("w.nrf").c_str()), 1);
    // The same cut again, since closing dropped the first one. The screen read earlier therefore
    // still serves as the expected result.
    ASSERT_EQ(edit.DeleteScreen(1000, 2000, 1), 1);
    ASSERT_EQ(edit.DeleteAudio(1000, 2000, 0), 1);
    ASSERT_EQ(edit.Save(nullptr, true), 1);
    edit.Close();
    ASSERT_TRUE(fs::exists(files_.path("w.nrf")));
    // Opened with Open and not OpenWorking, as the save has put a distribution-layout file in
    // place of the working one.
    EXPECT_TRUE(sameStream(reopen("w.nrf").screen, screen));
}

TEST_F(EditSaveTest, LongStillPeriodEndsAChunkAfterEachFullMinute) {
    // Placed at the end of the 6000 ms recording. The 130000 ms split into two full minutes and
    // 10000 ms left over.
    file_.InsertGap(kScreenStream, 6000, 130000, 1);
    file_.InsertGap(kAudioStream, 6000, 130000, 0);
    ASSERT_EQ(file_.Save(files_.wpath("gap.nrf").c_str(), true), 1);
    const std::vector<SavedChunk> chunks = walkSaved(t::readFileBytes(files_.path("gap.nrf")));
    std::vector<std::uint64_t> ends; // positions of chunks that end with a minute of still
    for (const SavedChunk& c : chunks) {
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            const SavedRecord& rec = c.records[i];
            // A screen record without a payload changes no picture and only lets time pass.
            if (rec.type == 1 && rec.length == 0 && rec.delay == 60000) {
                EXPECT_EQ(i + 1, c.records.size()) << "the chunk ends after it";
                ends.push_back(rec.position);
            }
        }
    }
    // 6000 + 60000 = 66000 and 66000 + 60000 = 126000. The last 10000 ms are no full minute and so
    // add no entry.
    EXPECT_EQ(ends, (std::vector<std::uint64_t>{66000, 126000}));
    const Reopened r = reopen("gap.nrf");
    EXPECT_EQ(r.length, 136000u);
    EXPECT_TRUE(sameStream(r.screen, readEdited(file_, kScreenStream)));
    EXPECT_TRUE(sameStream(r.audio, readEdited(file_, kAudioStream)));
}

// The payload of the last screen record at or before time, found as the player finds
// it: from where SeekImage puts the reader, reading forward; empty when none is read.
std::vector<std::uint8_t> pictureAt(IReadFile& file, std::uint32_t time) {
    // SeekImage returns the time at which the reader now stands, and each delay is added to it.
    // The sum has 64 bits, so it cannot wrap in the comparison with time.
    std::uint64_t position = file.SeekImage(time);
    std::vector<std::uint8_t> picture;
    for (;;) {
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0, delay = 0;
        std::int32_t chunkEnd = 0;
        // Stops at the end of the stream or at the first record later than time. With pictures at
        // 3000 and 3150, a time of 3100 gives the one from 3000.
        if (file.ReadNext(kScreenStream, &data, &length, &delay, &chunkEnd) < 0 ||
            position + delay > time) {
            return picture;
        }
        position += delay;
        // Records without a payload move the time on but keep the picture found so far.
        if (data != nullptr && length != 0) {
            picture.assign(data, data + length);
        }
    }
}

struct LongStill {
    const char* name;
    std::uint32_t position; // where the still goes; 0 for a recording that holds one
    std::uint32_t length;
};

class EditSaveLongStill : public EditSaveTest, public ::testing::WithParamInterface<LongStill> {};

// Notes the picture at several times around a long still, saves, and expects the same pictures
// from the saved file. In between it checks the chunks themselves, because a key chunk that began
// with a still would give a reader starting there no picture to show.
TEST_P(EditSaveLongStill, ChunksMarkedKeyBeginWithAPictureAndStillsKeepTheImage) {
    const LongStill& c = GetParam();
    CEditFile file;
    // Start of the still in the recording's time; the case without a position works it out below.
    std::uint32_t from = c.position;
    if (c.position == 0) {
        // A pause of 70 s held by one extended record inside a key chunk: the file is
        // opened and saved unedited.
        t::RecordingPlan plan = t::describeDistributionRecording(optionsA());
        auto& records = plan.chunks[3].records;
        // Sums all delays of chunks 0 to 2 and of the first four records of chunk 3, which is the
        // time the inserted record starts from.
        std::uint32_t before = 0;
        for (const auto& chunk : std::vector(plan.chunks.begin(), plan.chunks.begin() + 3)) {
            for (const auto& r : chunk.records) {
                before += r.delay;
            }
        }
        for (std::size_t i = 0; i < 4; ++i) {
            before += records[i].delay;
        }
        // Goes in as the fifth record. Delays are relative, so everything after it moves back by
        // its length without being touched.
        records.insert(records.begin() + 4, t::Record::extended(c.length));
        t::buildRecording(plan).writeTo(files_.path("pause.nrf"));
        ASSERT_EQ(file.Open(files_.wpath("pause.nrf").c_str()), 1);
        from = before;
    } else {
        ASSERT_EQ(file.Open(files_.wpath("a.nrf").c_str()), 1);
        file.InsertGap(kScreenStream, c.position, c.length, 1);
        file.InsertGap(kAudioStream, c.position, c.length, 0);
    }
    // Just inside the still, its middle, just past its first full minute, its last millisecond,
    // just after it and 400 ms on. The shortest still is 61000 ms, so from + 60001 lies inside it
    // in every case.
    const std::vector<std::uint32_t> times = {from + 1,
                                              from + c.length / 2,
                                              from + 60001,
                                              from + c.length - 1,
                                              from + c.length + 1,
                                              from + c.length + 400};
    std::vector<std::vector<std::uint8_t>> pictures;
    for (std::uint32_t time : times) {
        pictures.push_back(pictureAt(file, time));
        // An empty picture here would let two failed lookups compare as equal later.
        ASSERT_FALSE(pictures.back().empty()) << time;
    }
    ASSERT_EQ(file.Save(files_.wpath("still.nrf").c_str(), true), 1);

    const std::vector<SavedChunk> chunks = walkSaved(t::readFileBytes(files_.path("still.nrf")));
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const SavedChunk& chunk = chunks[i];
        // A chunk continues the one before only if its first description byte is nonzero and the
        // second is zero; every other combination counts as key.
        const bool key = !(chunk.description[0] != 0 && chunk.description[1] == 0);
        if (!key) {
            continue;
        }
        // Audio records may come first in the chunk, so the search is for its first screen record.
        const auto screen = std::find_if(chunk.records.begin(), chunk.records.end(),
                                         [](const SavedRecord& r) { return r.type == 1; });
        ASSERT_NE(screen, chunk.records.end()) << "key chunk " << i << " holds no screen record";
        EXPECT_NE(screen->length, 0u) << "key chunk " << i << " begins with a still";
    }
    CEditFile saved;
    ASSERT_EQ(saved.Open(files_.wpath("still.nrf").c_str()), 1);
    for (std::size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ(pictureAt(saved, times[i]), pictures[i]) << times[i];
    }
    EXPECT_TRUE(sameStream(readEdited(saved, kScreenStream), readEdited(file, kScreenStream)));
}

// 61000 is just over a full minute, 130000 holds two, and 65600 is just over the 65535 that a
// delay can hold. Position 0 selects the pause built into the recording and saved unedited.
INSTANTIATE_TEST_SUITE_P(Cases, EditSaveLongStill,
                         ::testing::Values(LongStill{"InsideAKeyChunk", 3500, 61000},
                                           LongStill{"AtAKeyChunksStart", 3000, 130000},
                                           LongStill{"InsideAContinuationChunk", 4400, 65600},
                                           LongStill{"UneditedPauseOver65s", 0, 70000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditSaveTest, RecordingShorterThan100MsKeepsOnlyItsHead) {
    t::RecordingPlan plan;
    plan.version = 0x900;
    // A single picture record of 90 ms makes up the whole recording.
    plan.chunks = {t::keyChunk({t::Record::screen(90, {1, 2, 3})})};
    t::buildRecording(plan).writeTo(files_.path("short.nrf"));
    CEditFile file;
    ASSERT_EQ(file.Open(files_.wpath("short.nrf").c_str()), 1);
    ASSERT_EQ(file.GetLength(), 90u);
    // Dropping the content is no failure: the save still returns 1 and writes a file.
    ASSERT_EQ(file.Save(files_.wpath("short-out.nrf").c_str(), true), 1);
    const std::vector<std::uint8_t> saved = t::readFileBytes(files_.path("short-out.nrf"));
    // 1068 bytes in all, which leaves no room for even one 36-byte chunk header.
    ASSERT_EQ(saved.size(), 36u + 8 + 1024);
    EXPECT_EQ(t::le32At(saved, 4), 0x900u);
    EXPECT_EQ(t::le32At(saved, 8), saved.size());
    EXPECT_EQ(t::le32At(saved, 28), 0u) << "no chunks";
    EXPECT_EQ(t::le32At(saved, 24), 1u);
    file.Close();
    // Returns 0 and creates no file at the path given.
    EXPECT_EQ(file.Save(files_.wpath("closed.nrf").c_str(), true), 0) << "nothing open";
    EXPECT_FALSE(fs::exists(files_.path("closed.nrf")));
}

TEST_F(EditSaveTest, ReplacingKeepsTheTargetsRightsAndLinks) {
    fs::create_directory(files_.path("out"));
    t::writeFileBytes(files_.path("out/real.nrf"), t::readFileBytes(files_.path("a.nrf")));
    // Mode 0640. A file newly created under the usual umask of 022 would be 0644, so rights that
    // were not carried over show up.
    fs::permissions(files_.path("out/real.nrf"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(files_.path("out/real.nrf"), files_.path("out/link.nrf"));
    ASSERT_EQ(file_.DeleteScreen(1000, 2000, 1), 1);

    ASSERT_EQ(file_.Save(files_.wpath("out/link.nrf").c_str(), true), 1);
    // is_symlink looks at the link itself, while status in the next check follows a link to the
    // file behind it.
    EXPECT_TRUE(fs::is_symlink(files_.path("out/link.nrf"))) << "the link stays a link";
    EXPECT_EQ(fs::status(files_.path("out/real.nrf")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const Reopened r = reopen("out/real.nrf");
    EXPECT_TRUE(sameStream(r.screen, readEdited(file_, kScreenStream)));
    // Looks in the folder of the real file.
    EXPECT_TRUE(temporaryNamesIn(files_.path("out")).empty());
}

using norvi::test::FileSizeLimit;

enum class Failure { MissingFolder, TargetIsAFolder, WriteFails };

struct FailureCase {
    const char* name;
    Failure failure;
};

class EditSaveFailure : public EditSaveTest, public ::testing::WithParamInterface<FailureCase> {};

// Makes a save fail in one of three ways, then checks that the target, the change counter, the
// undo log and the source path are as before, and that the same object can still save elsewhere.
TEST_P(EditSaveFailure, LeavesTheTargetAndTheEditsAsTheyWere) {
    const Failure failure = GetParam().failure;
    fs::create_directory(files_.path("out"));
    // Kept as the target only when writing fails; the other two causes replace it.
    std::string target = files_.path("out/old.nrf");
    const std::vector<std::uint8_t> old = t::readFileBytes(files_.path("a.nrf"));
    if (failure == Failure::MissingFolder) {
        target = files_.path("missing/old.nrf");
    } else if (failure == Failure::TargetIsAFolder) {
        target = files_.path("out/folder.nrf");
        fs::create_directory(target);
    } else {
        t::writeFileBytes(target, old);
    }
    // Leaves a change unsaved, so that a counter wrongly set back to 0 would be noticed.
    ASSERT_EQ(file_.DeleteScreen(1000, 2000, 1), 1);
    const std::uint32_t counter = file_.ChangeCounter();
    const std::u16string source = file_.SourcePath();

    // A value that neither a successful nor a failed save returns in these tests.
    std::int32_t saved = -1;
    const std::u16string wide = t::utf8ToUtf16(target);
    if (failure == Failure::WriteFails) {
        // Kept to this block, because the save at the end writes a larger file and must run
        // without the limit.
        FileSizeLimit limit(30000); // the first chunk alone is larger
        ASSERT_TRUE(limit.active());
        saved = file_.Save(wide.c_str(), true);
    } else {
        saved = file_.Save(wide.c_str(), true);
    }
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(file_.ChangeCounter(), counter) << "the changes are not saved";
    EXPECT_FALSE(file_.UndoLogEmpty());
    EXPECT_EQ(file_.SourcePath(), source);
    // A missing folder leaves no target to look at, so only the other two causes are checked here.
    if (failure == Failure::TargetIsAFolder) {
        EXPECT_TRUE(fs::is_directory(target));
    } else if (failure != Failure::MissingFolder) {
        EXPECT_EQ(t::readFileBytes(target), old);
    }
    EXPECT_TRUE(temporaryNamesIn(files_.path("out")).empty());
    // Both belong to file_, which is still open, so a third name would be something the failed
    // save left behind.
    EXPECT_EQ(temporaryNamesIn(temp_.dir()).size(), 2u) << "working copy and scratch file";
    // A later save that can succeed still writes the whole recording.
    ASSERT_EQ(file_.Save(files_.wpath("out/new.nrf").c_str(), true), 1);
    // Shows that the failed attempt damaged neither the edits nor the files they are read from.
    const Reopened r = reopen("out/new.nrf");
    EXPECT_EQ(r.length, file_.GetLength());
    EXPECT_TRUE(sameStream(r.screen, readEdited(file_, kScreenStream)));
}

INSTANTIATE_TEST_SUITE_P(Causes, EditSaveFailure,
                         ::testing::Values(FailureCase{"MissingFolder", Failure::MissingFolder},
                                           FailureCase{"TargetIsAFolder", Failure::TargetIsAFolder},
                                           FailureCase{"WriteFails", Failure::WriteFails}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
