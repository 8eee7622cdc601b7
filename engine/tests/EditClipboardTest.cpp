// Copying to the clipboard and its files, pasting, and inserting other recordings: the
// edited streams are read back through ReadNext and compared with what the source
// recordings hold, and one undo group takes each operation back.
#include "EditFile.h"
#include "SegmentProcess.h"
#include "recording/PlayFile.h"
#include "testsupport/AudioPacket.h"
#include "testsupport/FileBytes.h"
#include "testsupport/RecordingBuilder.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/StreamRecords.h"
#include "testsupport/TempDir.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace norvi;
namespace t = norvi::test;

// ---- Reading streams ----

using ReadRecord = t::StreamRecord;
using Stream = t::StreamRecords;
using t::sameStream;

Stream readStream(IReadFile& file, std::int32_t kind) {
    return t::readStreamRecords(file, kind);
}
Stream readEdited(CEditFile& file, std::int32_t kind) {
    return t::readWholeStream(file, kind);
}

// Positions of the screen records that start a key chunk.
std::vector<std::uint64_t> resetPositions(CEditFile& file) {
    std::vector<std::uint64_t> out;
    file.SeekImage(UINT32_MAX);
    std::uint64_t position = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0, delay = 0;
        std::int32_t chunkEnd = 0;
        if (file.ReadNext(kScreenStream, &data, &length, &delay, &chunkEnd) < 0) {
            break;
        }
        position += delay;
        if (data != nullptr && file.IsScreenReset()) {
            out.push_back(position);
        }
    }
    return out;
}

// ---- What the source recordings hold ----

struct SourceRecord {
    std::vector<std::uint8_t> payload; // empty for a still period or silence
    std::uint64_t position = 0;
    std::size_t chunk = 0;
};
using Records = std::vector<SourceRecord>;

Records sourceRecords(const t::BuiltRecording& b, std::uint8_t stream) {
    Records out;
    for (const t::BuiltRecord& r : b.streamRecords(stream)) {
        out.push_back(
            {std::vector<std::uint8_t>(b.bytes.begin() + r.payloadOffset,
                                       b.bytes.begin() + r.payloadOffset + r.payloadLength),
             r.position, r.chunk});
    }
    return out;
}

void push(Stream& out, const SourceRecord& r, std::uint64_t position) {
    if (!r.payload.empty()) {
        out.push_back({r.payload, position});
    }
}

Stream asStream(const Records& recs, std::uint64_t shift = 0) {
    Stream out;
    for (const SourceRecord& r : recs) {
        push(out, r, r.position + shift);
    }
    return out;
}

// Index of the record that covers t: the first whose position is after it.
std::size_t cover(const Records& recs, std::uint64_t t) {
    for (std::size_t i = 0; i < recs.size(); ++i) {
        if (recs[i].position > t) {
            return i;
        }
    }
    return recs.size();
}

// First record of the key chunk at or before the chunk of record i.
std::size_t chainStart(const t::BuiltRecording& b, const Records& recs, std::size_t i) {
    std::size_t chunk = recs[i].chunk;
    while (chunk > 0 && !b.chunks[chunk].key) {
        --chunk;
    }
    std::size_t first = i;
    while (first > 0 && recs[first - 1].chunk >= chunk) {
        --first;
    }
    return first;
}

// The screen stretch [t1, t2) as the clipboard holds it: the chunks from the key chunk
// before t1 with no time, the stretch at its offsets, the record covering t2 at its end.
Stream screenStretch(const t::BuiltRecording& b, const Records& recs, std::uint64_t t1,
                     std::uint64_t t2) {
    Stream out;
    const std::size_t a = cover(recs, t1);
    const std::size_t last = std::min(cover(recs, t2), recs.size() - 1);
    for (std::size_t i = chainStart(b, recs, a); i < a; ++i) {
        push(out, recs[i], 0);
    }
    for (std::size_t i = a; i < last; ++i) {
        push(out, recs[i], recs[i].position - t1);
    }
    push(out, recs[last], t2 - t1);
    return out;
}

Stream audioStretch(const Records& recs, std::uint64_t t1, std::uint64_t t2) {
    Stream out;
    for (const SourceRecord& r : recs) {
        if (r.position > t1 && r.position <= t2) {
            push(out, r, r.position - t1);
        }
    }
    return out;
}

// A stream with `clip` (offsets from 0, `length` long) put in at p, where p is a record
// boundary: silence and still periods are put in this way too (an empty clip).
Stream shiftedInsert(const Records& recs, const Stream& clip, std::uint64_t length,
                     std::uint64_t p) {
    Stream out;
    for (const SourceRecord& r : recs) {
        if (r.position <= p) {
            push(out, r, r.position);
        }
    }
    for (const ReadRecord& c : clip) {
        out.push_back({c.payload, p + c.position});
    }
    for (const SourceRecord& r : recs) {
        if (r.position > p) {
            push(out, r, r.position + length);
        }
    }
    return out;
}

// The screen stream with `clip` inserted at p: the record covering p is applied at p, and
// after the clip the chain from the key chunk before p rebuilds the image shown there
// with no time, before the stream goes on: the record covering p and every later one
// `length` after their places.
Stream screenInsert(const t::BuiltRecording& b, const Records& recs, const Stream& clip,
                    std::uint64_t length, std::uint64_t p, std::uint64_t streamLength) {
    if (p == 0 || p >= streamLength) {
        return shiftedInsert(recs, clip, length, p); // nothing to repair
    }
    Stream out;
    const std::size_t r = cover(recs, p);
    for (std::size_t i = 0; i < r; ++i) {
        push(out, recs[i], recs[i].position);
    }
    push(out, recs[r], p);
    for (const ReadRecord& c : clip) {
        out.push_back({c.payload, p + c.position});
    }
    for (std::size_t i = chainStart(b, recs, r); i < r; ++i) {
        push(out, recs[i], p + length);
    }
    for (std::size_t i = r; i < recs.size(); ++i) {
        push(out, recs[i], recs[i].position + length);
    }
    return out;
}

using Spans = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>>;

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

// ---- Fixtures ----

// A: 6 s, screen records every 150 ms in chunks that are key chunks every third (chunks
// end at 900, 1950, 3000, 3900, 4950, 6000), speech in 300 ms records.
t::RecordingOptions optionsA() {
    t::RecordingOptions o;
    o.durationMs = 6000;
    o.screenIntervalMs = 150;
    o.chunkSpanMs = 1000;
    o.keyEvery = 3;
    o.segments = {{1000, 3000, "First"}, {4800, 5500, "Second"}};
    o.markers = {{4000, "mark"}};
    return o;
}

// B: 3 s of other content, with a segment and a marker of its own.
t::RecordingOptions optionsB() {
    t::RecordingOptions o;
    o.durationMs = 3000;
    o.screenIntervalMs = 200;
    o.chunkSpanMs = 1000;
    o.keyEvery = 2;
    o.seed = 7;
    o.speech = t::Signal::speech(3);
    o.largeRecordBytes = 20000;
    o.segments = {{500, 1500, "Inner"}};
    o.markers = {{2000, "b"}};
    return o;
}

constexpr std::uint32_t kT1 = 1200; // inside continuation chunk 1
constexpr std::uint32_t kT2 = 2700;
constexpr std::uint64_t kStretch = kT2 - kT1;
constexpr std::uint64_t kLengthA = 6000;

class EditClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        oldTmp_ = old ? old : "";
        hadTmp_ = old != nullptr;
        ::setenv("TMPDIR", temp_.dir().c_str(), 1);
        a_ = t::makeDistributionRecording(optionsA());
        a_.writeTo(files_.path("a.nrf"));
        screenA_ = sourceRecords(a_, t::kScreenStream);
        audioA_ = sourceRecords(a_, t::kAudioStream);
        file_.SetSegmentList(&segments_);
        ASSERT_EQ(file_.Open(files_.wpath("a.nrf").c_str()), 1);
        ASSERT_EQ(file_.StreamDuration(kScreenStream), kLengthA);
        ASSERT_EQ(file_.StreamDuration(kAudioStream), kLengthA);
        // The model of A must be what the edit file reads before anything is changed.
        ASSERT_TRUE(sameStream(readEdited(file_, kScreenStream), asStream(screenA_)));
        ASSERT_TRUE(sameStream(readEdited(file_, kAudioStream), asStream(audioA_)));
        originalSegments_ = segmentsOf(segments_);
    }
    void TearDown() override {
        file_.Close();
        if (hadTmp_) {
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

    std::vector<std::string> temporaryFiles() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(temp_.dir())) {
            if (e.path().filename().string().rfind("~U", 0) == 0) {
                names.push_back(e.path().filename().string());
            }
        }
        return names;
    }

    // Undoing the operation's stream group and its segment group brings A back.
    void expectUndoneToA(bool segmentGroup) {
        EXPECT_EQ(file_.UndoGroup(), 1);
        if (segmentGroup) {
            EXPECT_EQ(segments_.Undo(), 1);
        }
        EXPECT_EQ(file_.StreamDuration(kScreenStream), kLengthA);
        EXPECT_EQ(file_.StreamDuration(kAudioStream), kLengthA);
        EXPECT_TRUE(sameStream(readEdited(file_, kScreenStream), asStream(screenA_)));
        EXPECT_TRUE(sameStream(readEdited(file_, kAudioStream), asStream(audioA_)));
        EXPECT_EQ(file_.ChangeCounter(), 0u);
        EXPECT_EQ(segmentsOf(segments_), originalSegments_);
    }

    PasteSource source(const std::string& name, bool audio, bool screen) const {
        PasteSource s;
        s.hasAudio = audio;
        s.hasScreen = screen;
        const std::u16string path = files_.wpath(name);
        std::copy(path.begin(), path.end(), s.path);
        return s;
    }

    t::TempDir files_;
    t::TempDir temp_;
    std::string oldTmp_;
    bool hadTmp_ = false;
    t::BuiltRecording a_;
    Records screenA_;
    Records audioA_;
    CSegmentProcess segments_;
    CEditFile file_;
    Spans originalSegments_;
};

// ---- Copy and paste of both streams ----

struct PasteCase {
    const char* name;
    std::uint32_t position;
    bool viaFile;
};

void PrintTo(const PasteCase& c, std::ostream* os) {
    *os << c.name;
}

class EditClipboardPasteBoth : public EditClipboardTest,
                               public ::testing::WithParamInterface<PasteCase> {};

TEST_P(EditClipboardPasteBoth, PastedStretchReadsAsTheCopiedOneAndUndoRemovesIt) {
    const PasteCase c = GetParam();
    file_.CopyScreen(kT1, kT2);
    file_.CopyAudio(kT1, kT2);
    EXPECT_EQ(file_.ClipboardDuration(kScreenStream), kStretch);
    EXPECT_EQ(file_.ClipboardDuration(kAudioStream), kStretch);
    EXPECT_EQ(file_.ChangeCounter(), 0u) << "copying changes nothing";
    const Stream clipScreen = screenStretch(a_, screenA_, kT1, kT2);
    const Stream clipAudio = audioStretch(audioA_, kT1, kT2);

    PasteOutcome out;
    if (c.viaFile) {
        ASSERT_EQ(file_.WriteClipboard(files_.wpath("clip.tmp").c_str()), 1);
        {
            // A working-layout file: no magic, the source's version, the stretch in it,
            // starting with the key chunk before t1 without time.
            rec::CPlayFile clip;
            ASSERT_EQ(clip.Open(files_.wpath("clip.tmp").c_str()), 1);
            EXPECT_EQ(rec::getU32(clip.header()), 0u);
            EXPECT_EQ(clip.GetVersion(), t::kDefaultVersion);
            EXPECT_EQ(clip.duration(kScreenStream), kStretch);
            EXPECT_EQ(clip.duration(kAudioStream), kStretch);
            ASSERT_GE(clip.chunkCount(kScreenStream), 2u);
            EXPECT_TRUE(clip.chunk(kScreenStream, 0)->isKey());
            EXPECT_EQ(clip.chunk(kScreenStream, 0)->duration(), 0u);
            EXPECT_FALSE(clip.chunk(kScreenStream, 1)->isKey());
            EXPECT_TRUE(sameStream(readStream(clip, kScreenStream), clipScreen));
            EXPECT_TRUE(sameStream(readStream(clip, kAudioStream), clipAudio));
        }
        // The file alone carries the stretch.
        file_.ClearClipboard(kScreenStream);
        file_.ClearClipboard(kAudioStream);
        EXPECT_EQ(file_.ClipboardDuration(kScreenStream), 0u);
        out = file_.PasteFile(c.position, true, true, source("clip.tmp", true, true));
    } else {
        out = file_.PasteClipboard(c.position, true, true, false);
    }
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.undoFlag, 17u);
    EXPECT_TRUE(out.screenInserted);
    EXPECT_TRUE(out.audioInserted);
    EXPECT_EQ(out.position, c.position);

    EXPECT_EQ(file_.StreamDuration(kScreenStream), kLengthA + kStretch);
    EXPECT_EQ(file_.StreamDuration(kAudioStream), kLengthA + kStretch);
    EXPECT_TRUE(sameStream(readEdited(file_, kScreenStream),
                           screenInsert(a_, screenA_, clipScreen, kStretch, c.position, kLengthA)));
    const Stream audio = readEdited(file_, kAudioStream);
    EXPECT_TRUE(sameStream(audio, shiftedInsert(audioA_, clipAudio, kStretch, c.position)));
    // The pasted speech and the speech after it follow other speech: both are marked as
    // splices, and nothing else is. At the start, the pasted speech, copied from inside
    // the recording, is marked for the frames before it that its mark carries.
    std::vector<std::uint64_t> marked, joins;
    for (const std::uint64_t join : {std::uint64_t{c.position}, c.position + kStretch}) {
        const auto next = std::find_if(audio.begin(), audio.end(),
                                       [&](const ReadRecord& r) { return r.position > join; });
        if ((join > 0 || kT1 > 0) && next != audio.end()) {
            joins.push_back(next->position);
        }
    }
    for (const ReadRecord& r : audio) {
        if (r.spliced) {
            marked.push_back(r.position);
        }
    }
    EXPECT_EQ(marked, joins);
    // The pasted stretch starts from a key chunk; in the middle, the copied key chain
    // after it starts from one too.
    const std::vector<std::uint64_t> resets = resetPositions(file_);
    EXPECT_NE(std::find(resets.begin(), resets.end(), c.position), resets.end());
    if (c.position != 0 && c.position != kLengthA) {
        EXPECT_NE(std::find(resets.begin(), resets.end(), c.position + kStretch), resets.end());
    }
    // Segments and markers after the insertion point move with the streams.
    Spans moved;
    for (auto [start, end, name] : originalSegments_) {
        const bool marker = end == 0;
        if (marker ? start > c.position : start >= c.position) {
            start += kStretch;
        }
        if (!marker && end > c.position) {
            end += kStretch;
        }
        moved.emplace_back(start, end, name);
    }
    EXPECT_EQ(segmentsOf(segments_), moved);

    expectUndoneToA(true);
    if (c.viaFile) {
        EXPECT_EQ(file_.TemporaryNames().size(), 1u);
        file_.Close();
        EXPECT_FALSE(std::filesystem::exists(files_.path("clip.tmp")))
            << "a pasted clipboard file goes with the recording";
    }
}

INSTANTIATE_TEST_SUITE_P(Positions, EditClipboardPasteBoth,
                         ::testing::Values(PasteCase{"Start", 0, false},
                                           PasteCase{"Middle", 4500, false},
                                           PasteCase{"End", 6000, false},
                                           PasteCase{"StartFromFile", 0, true},
                                           PasteCase{"MiddleFromFile", 4500, true},
                                           PasteCase{"EndFromFile", 6000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- One stream ----

struct OneStreamCase {
    const char* name;
    bool copyScreen;
    bool copyAudio;
    bool pasteScreen; // which stream is selected
    bool viaFile;
    std::uint32_t position;
};

void PrintTo(const OneStreamCase& c, std::ostream* os) {
    *os << c.name;
}

class EditClipboardPasteOne : public EditClipboardTest,
                              public ::testing::WithParamInterface<OneStreamCase> {};

TEST_P(EditClipboardPasteOne, OtherStreamGetsTheSameTimeAsSilenceOrStill) {
    const OneStreamCase c = GetParam();
    if (c.copyScreen) {
        file_.CopyScreen(kT1, kT2);
    }
    if (c.copyAudio) {
        file_.CopyAudio(kT1, kT2);
    }
    PasteOutcome out;
    if (c.viaFile) {
        ASSERT_EQ(file_.WriteClipboard(files_.wpath("clip.tmp").c_str()), 1);
        out = file_.PasteFile(c.position, !c.pasteScreen, c.pasteScreen,
                              source("clip.tmp", c.copyAudio, c.copyScreen));
    } else {
        out = file_.PasteClipboard(c.position, !c.pasteScreen, c.pasteScreen, false);
    }
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.undoFlag, 17u);
    EXPECT_EQ(file_.StreamDuration(kScreenStream), kLengthA + kStretch);
    EXPECT_EQ(file_.StreamDuration(kAudioStream), kLengthA + kStretch);
    const Stream screen = readEdited(file_, kScreenStream);
    const Stream audio = readEdited(file_, kAudioStream);
    if (c.pasteScreen) {
        EXPECT_TRUE(
            sameStream(screen, screenInsert(a_, screenA_, screenStretch(a_, screenA_, kT1, kT2),
                                            kStretch, c.position, kLengthA)));
        EXPECT_TRUE(sameStream(audio, shiftedInsert(audioA_, {}, kStretch, c.position)));
    } else {
        EXPECT_TRUE(sameStream(screen, shiftedInsert(screenA_, {}, kStretch, c.position)));
        EXPECT_TRUE(sameStream(
            audio, shiftedInsert(audioA_, audioStretch(audioA_, kT1, kT2), kStretch, c.position)));
    }
    expectUndoneToA(true);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, EditClipboardPasteOne,
    ::testing::Values(OneStreamCase{"Screen", true, false, true, false, 4500},
                      OneStreamCase{"ScreenAtStart", true, false, true, false, 0},
                      OneStreamCase{"Audio", false, true, false, false, 4500},
                      OneStreamCase{"AudioAtEnd", false, true, false, false, 6000},
                      OneStreamCase{"ScreenOfBoth", true, true, true, false, 4500},
                      OneStreamCase{"AudioOfBoth", true, true, false, false, 3300},
                      OneStreamCase{"ScreenFromFile", true, false, true, true, 4500},
                      OneStreamCase{"AudioFromFile", false, true, false, true, 4500},
                      OneStreamCase{"ScreenOfBothFromFile", true, true, true, true, 1500}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Where the pasted and the later records land ----

struct PlacesCase {
    const char* name;
    bool audio; // copied and pasted along with the screen
    bool cut;   // the stretch goes before the paste
    bool viaFile;
    std::uint32_t position; // after the cut, when there is one
};

void PrintTo(const PlacesCase& c, std::ostream* os) {
    *os << c.name;
}

class EditClipboardPastePlaces : public EditClipboardTest,
                                 public ::testing::WithParamInterface<PlacesCase> {};

// Copying A-B and pasting at P: a record of the stretch at t is at P + (t - A), and every
// later record of both streams is B - A later than it was. Records that take no time
// (the key chains that rebuild the image at P and at the stretch's end, records kept by
// the cut) may be at P, at its end or at A as well.
TEST_P(EditClipboardPastePlaces, StretchKeepsItsSpacingAndLaterRecordsMoveByItsLength) {
    const PlacesCase c = GetParam();
    const std::uint64_t a = kT1, b = kT2, p = c.position, length = kStretch;
    file_.CopyScreen(kT1, kT2);
    if (c.audio) {
        file_.CopyAudio(kT1, kT2);
    }
    if (c.cut) {
        ASSERT_EQ(file_.DeleteScreen(kT1, kT2, 1), 1);
        ASSERT_EQ(file_.DeleteAudio(kT1, kT2, 0), 1);
    }
    // Where a record at t of A is after the cut and the paste.
    const auto moved = [&](std::uint64_t t) {
        if (c.cut && t > a) {
            t -= length;
        }
        return t <= p ? t : t + length;
    };
    PasteOutcome out;
    if (c.viaFile) {
        ASSERT_EQ(file_.WriteClipboard(files_.wpath("clip.tmp").c_str()), 1);
        out = file_.PasteFile(c.position, c.audio, true, source("clip.tmp", c.audio, true));
    } else {
        out = file_.PasteClipboard(c.position, c.audio, true, false);
    }
    ASSERT_EQ(out.result, 1);
    const std::uint64_t total = c.cut ? kLengthA : kLengthA + length;
    EXPECT_EQ(file_.StreamDuration(kScreenStream), total);
    EXPECT_EQ(file_.StreamDuration(kAudioStream), total);

    const auto check = [&](std::int32_t kind, const Records& original, bool stretch,
                           std::vector<std::uint64_t> free) {
        Stream left = readEdited(file_, kind);
        const auto take = [&](const SourceRecord& r, std::uint64_t at, const char* what) {
            const auto it = std::find(left.begin(), left.end(), ReadRecord{r.payload, at});
            EXPECT_NE(it, left.end()) << what << " record of " << r.position << " not at " << at
                                      << " (stream " << kind << ")";
            if (it != left.end()) {
                left.erase(it);
            }
        };
        for (const SourceRecord& r : original) {
            if (r.payload.empty()) {
                continue;
            }
            const bool inStretch = r.position > a && r.position <= b;
            if (stretch && inStretch) {
                take(r, p + (r.position - a), "pasted");
            }
            if (!(c.cut && inStretch)) {
                take(r, moved(r.position), "later");
            }
        }
        for (const ReadRecord& r : left) {
            EXPECT_NE(std::find(free.begin(), free.end(), r.position), free.end())
                << "a record at " << r.position << " takes time (stream " << kind << ")";
        }
    };
    check(kScreenStream, screenA_, true, {p, p + length, a});
    // A paste inside a speech record cuts it into new records; the others must match.
    if (p % 300 == 0) {
        check(kAudioStream, audioA_, c.audio, {});
    }

    // One group takes the paste back, one more the cut.
    EXPECT_EQ(file_.UndoGroup(), 1);
    if (c.cut) {
        EXPECT_EQ(file_.UndoGroup(), 1);
    }
    EXPECT_EQ(segments_.Undo(), 1);
    EXPECT_EQ(file_.StreamDuration(kScreenStream), kLengthA);
    EXPECT_EQ(file_.StreamDuration(kAudioStream), kLengthA);
    EXPECT_TRUE(sameStream(readEdited(file_, kScreenStream), asStream(screenA_)));
    EXPECT_TRUE(sameStream(readEdited(file_, kAudioStream), asStream(audioA_)));
}

// 4500 and 4350 lie inside continuation chunk 4, 1500 inside chunk 1; 4650 follows
// 4500 in the same chunk.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EditClipboardPastePlaces,
    ::testing::Values(PlacesCase{"Both", true, false, false, 4500},
                      PlacesCase{"BothInsideARecord", true, false, false, 4350},
                      PlacesCase{"Screen", false, false, false, 4500},
                      PlacesCase{"CutBoth", true, true, false, 3300},
                      PlacesCase{"CutBothPastedEarlier", true, true, false, 1500},
                      PlacesCase{"BothFromFile", true, false, true, 4500},
                      PlacesCase{"ScreenFromFile", false, false, true, 4350}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditClipboardTest, SegmentsMoveByWhatThePasteAddsToTheTimeline) {
    // A clipboard whose audio is 1500 ms longer than its screen.
    file_.CopyScreen(kT1, kT2);
    file_.CopyAudio(kT1, kT2 + 1500);
    const std::uint64_t audioLength = file_.ClipboardDuration(kAudioStream);
    ASSERT_GT(audioLength, kStretch + 1000);
    struct Case {
        const char* name;
        bool audio;
        bool screen;
        std::uint64_t grows;
    };
    for (const Case& c :
         {Case{"screen only", false, true, kStretch}, Case{"audio only", true, false, audioLength},
          Case{"both", true, true, audioLength}}) {
        SCOPED_TRACE(c.name);
        const PasteOutcome out = file_.PasteClipboard(500, c.audio, c.screen, false);
        ASSERT_EQ(out.result, 1);
        ASSERT_EQ(file_.TotalDuration(), kLengthA + c.grows);
        Spans moved = originalSegments_;
        for (auto& [start, end, name] : moved) {
            start += static_cast<std::uint32_t>(c.grows);
            end += end != 0 ? static_cast<std::uint32_t>(c.grows) : 0;
        }
        EXPECT_EQ(segmentsOf(segments_), moved);
        EXPECT_EQ(file_.UndoGroup(), 1);
        EXPECT_EQ(segments_.Undo(), 1);
        EXPECT_EQ(segmentsOf(segments_), originalSegments_);
        EXPECT_EQ(file_.TotalDuration(), kLengthA);
    }
}

// ---- Pasting without lengthening ----

TEST_F(EditClipboardTest, AudioPastedWithKeepLengthTakesItsTimeFromTheEnd) {
    struct Case {
        std::uint32_t asked;
        std::uint32_t used; // lowered to the start of the removed span
    };
    for (const Case k : {Case{1200, 1200}, Case{5400, 4500}}) {
        SCOPED_TRACE(k.asked);
        file_.ClearClipboard(kScreenStream);
        file_.ClearClipboard(kAudioStream);
        file_.CopyAudio(3000, 4500);
        const PasteOutcome out = file_.PasteClipboard(k.asked, true, false, true);
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.undoFlag, 1u) << "the streams alone";
        EXPECT_TRUE(out.audioInserted);
        EXPECT_FALSE(out.screenInserted);
        EXPECT_EQ(out.position, k.used);
        EXPECT_EQ(file_.StreamDuration(kAudioStream), kLengthA);
        EXPECT_EQ(file_.GetLength(), kLengthA);
        EXPECT_TRUE(sameStream(readEdited(file_, kScreenStream), asStream(screenA_)));
        Records kept;
        for (const SourceRecord& r : audioA_) {
            if (r.position <= kLengthA - 1500) {
                kept.push_back(r);
            }
        }
        EXPECT_TRUE(
            sameStream(readEdited(file_, kAudioStream),
                       shiftedInsert(kept, audioStretch(audioA_, 3000, 4500), 1500, k.used)));
        EXPECT_EQ(segmentsOf(segments_), originalSegments_) << "the timeline does not move";
        // The removal starts the group and the paste joins it.
        EXPECT_EQ(file_.UndoGroup(), 1);
        EXPECT_TRUE(file_.UndoLogEmpty());
        EXPECT_TRUE(sameStream(readEdited(file_, kAudioStream), asStream(audioA_)));
        EXPECT_EQ(file_.ChangeCounter(), 0u);
    }
}

TEST_F(EditClipboardTest, ScreenPastedWithKeepLengthTakesItsTimeFromTheEnd) {
    file_.CopyScreen(kT1, kT2);
    const PasteOutcome out = file_.PasteClipboard(4700, false, true, true);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.undoFlag, 1u);
    EXPECT_TRUE(out.screenInserted);
    EXPECT_FALSE(out.audioInserted);
    EXPECT_EQ(out.position, 4500u);
    EXPECT_EQ(file_.StreamDuration(kScreenStream), kLengthA);
    EXPECT_EQ(file_.GetLength(), kLengthA);
    EXPECT_TRUE(sameStream(readEdited(file_, kAudioStream), asStream(audioA_)));
    Records kept;
    for (const SourceRecord& r : screenA_) {
        if (r.position <= 4500) {
            kept.push_back(r);
        }
    }
    EXPECT_TRUE(
        sameStream(readEdited(file_, kScreenStream),
                   shiftedInsert(kept, screenStretch(a_, screenA_, kT1, kT2), kStretch, 4500)));
    EXPECT_EQ(file_.UndoGroup(), 1);
    EXPECT_TRUE(file_.UndoLogEmpty());
    EXPECT_TRUE(sameStream(readEdited(file_, kScreenStream), asStream(screenA_)));
}

TEST_F(EditClipboardTest, NothingToPasteChangesNothing) {
    EXPECT_EQ(file_.PasteClipboard(1000, false, false, false).result, 0);
    EXPECT_EQ(file_.PasteClipboard(1000, true, true, false).undoFlag, 0u) << "empty clipboard";
    file_.CopyScreen(kT1, kT2);
    const PasteOutcome audioOnly = file_.PasteClipboard(1000, true, false, false);
    EXPECT_EQ(audioOnly.result, 1);
    EXPECT_EQ(audioOnly.undoFlag, 0u);
    ASSERT_EQ(file_.WriteClipboard(files_.wpath("clip.tmp").c_str()), 1);
    EXPECT_EQ(file_.PasteFile(1000, false, false, source("clip.tmp", true, true)).result, 0);
    EXPECT_EQ(file_.PasteFile(1000, true, true, source("clip.tmp", false, false)).result, 0);
    const PasteOutcome missing =
        file_.PasteFile(1000, true, false, source("clip.tmp", false, true));
    EXPECT_EQ(missing.result, 1) << "no selected stream in the source";
    EXPECT_EQ(missing.undoFlag, 0u);
    EXPECT_EQ(file_.ChangeCounter(), 0u);
    EXPECT_TRUE(file_.UndoLogEmpty());
    EXPECT_TRUE(sameStream(readEdited(file_, kScreenStream), asStream(screenA_)));
    EXPECT_TRUE(sameStream(readEdited(file_, kAudioStream), asStream(audioA_)));
    EXPECT_TRUE(file_.TemporaryNames().empty());
}

TEST_F(EditClipboardTest, PasteInsideALongStillPeriodKeepsEveryMillisecond) {
    // Pieces of 60,000 ms: the piece cut at p keeps its rest after the pasted stretch.
    file_.InsertGap(kScreenStream, kLengthA, 130000, 1);
    file_.InsertGap(kAudioStream, kLengthA, 130000, 0);
    file_.CopyScreen(kT1, kT2);
    const std::uint32_t p = kLengthA + 30000;
    const PasteOutcome out = file_.PasteClipboard(p, false, true, false);
    EXPECT_EQ(out.undoFlag, 17u);
    EXPECT_EQ(file_.StreamDuration(kScreenStream), kLengthA + 130000 + kStretch);
    EXPECT_EQ(file_.StreamDuration(kAudioStream), kLengthA + 130000 + kStretch);
    // The chain after the stretch rebuilds the last image before the still period.
    Stream expected = asStream(screenA_); // the piece cut at p holds no payload
    for (const ReadRecord& r : screenStretch(a_, screenA_, kT1, kT2)) {
        expected.push_back({r.payload, p + r.position});
    }
    const std::size_t last = screenA_.size() - 1;
    for (std::size_t i = chainStart(a_, screenA_, last); i <= last; ++i) {
        push(expected, screenA_[i], p + kStretch);
    }
    EXPECT_TRUE(sameStream(readEdited(file_, kScreenStream), expected));
    EXPECT_EQ(file_.UndoGroup(), 1);
    EXPECT_EQ(file_.StreamDuration(kScreenStream), kLengthA + 130000);
}

// ---- Cutting audio records at packets ----

TEST_F(EditClipboardTest, AudioCopyCutsAtPacketsAndLastsExactlyTheRange) {
    // Two 900 ms records of three 300 ms packets each, beside two screen records.
    const t::Signal speech = t::Signal::speech(5);
    const std::vector<std::uint8_t> first = t::speechPayload(speech, 0, 3);
    const std::vector<std::uint8_t> second = t::speechPayload(speech, 30, 3);
    t::RecordingPlan plan;
    plan.chunks = {t::keyChunk({t::Record::screen(900, {1, 2, 3}), t::Record::audio(0, first),
                                t::Record::screen(900, {4, 5, 6}), t::Record::audio(0, second)})};
    t::buildRecording(plan).writeTo(files_.path("packets.nrf"));
    CEditFile file;
    ASSERT_EQ(file.Open(files_.wpath("packets.nrf").c_str()), 1);
    ASSERT_EQ(file.StreamDuration(kAudioStream), 1800u);

    const auto packets = [](const std::vector<std::uint8_t>& payload, std::size_t from,
                            std::size_t to) {
        std::vector<std::size_t> starts{0};
        while (starts.back() < payload.size()) {
            starts.push_back(starts.back() +
                             (payload[starts.back() + 2] | (payload[starts.back() + 3] << 8)));
        }
        return std::vector<std::uint8_t>(payload.begin() + starts[from],
                                         payload.begin() + starts[to]);
    };
    struct Case {
        std::uint32_t start, end;
        Stream clip; // payload records of the clipboard, by position from 0
    };
    const Case cases[] = {
        // Inside one record: the packets between, lasting the range and not to the
        // record's end.
        {350, 700, {{packets(first, 1, 2), 350}}},
        // Across two records: the first keeps what follows start, the last what covers
        // the range up to end.
        {350, 1250, {{packets(first, 1, 3), 550}, {packets(second, 0, 1), 900}}},
        {0, 1800, {{first, 900}, {second, 1800}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.start);
        file.ClearClipboard(kAudioStream);
        file.CopyAudio(k.start, k.end);
        EXPECT_EQ(file.ClipboardDuration(kAudioStream), k.end - k.start);
        ASSERT_EQ(file.WriteClipboard(files_.wpath("audio.tmp").c_str()), 1);
        rec::CPlayFile clip;
        ASSERT_EQ(clip.Open(files_.wpath("audio.tmp").c_str()), 1);
        EXPECT_EQ(clip.duration(kAudioStream), k.end - k.start);
        EXPECT_TRUE(sameStream(readStream(clip, kAudioStream), k.clip));
    }
    file.Close();
}

// ---- Inserting other recordings ----

TEST_F(EditClipboardTest, InsertedRecordingFollowedByTheKeyChainOfTheInsertionPoint) {
    const t::BuiltRecording b = t::makeDistributionRecording(optionsB());
    b.writeTo(files_.path("b.nrf"));
    const std::vector<std::uint8_t> bBytes = t::readFileBytes(files_.path("b.nrf"));
    const std::uint64_t lengthB = 3000;
    // 4500 lies in continuation chunk 4; its key chunk is chunk 3.
    ASSERT_EQ(file_.InsertRecordingFile(4500, files_.wpath("b.nrf").c_str(), true), 1);
    EXPECT_EQ(file_.StreamDuration(kScreenStream), kLengthA + lengthB);
    EXPECT_EQ(file_.StreamDuration(kAudioStream), kLengthA + lengthB);
    EXPECT_TRUE(sameStream(readEdited(file_, kScreenStream),
                           screenInsert(a_, screenA_, asStream(sourceRecords(b, t::kScreenStream)),
                                        lengthB, 4500, kLengthA)));
    EXPECT_TRUE(sameStream(
        readEdited(file_, kAudioStream),
        shiftedInsert(audioA_, asStream(sourceRecords(b, t::kAudioStream)), lengthB, 4500)));
    const Spans expected{{1000, 3000, "First"},
                         {5000, 6000, "Inner"},
                         {7800, 8500, "Second"},
                         {4000, 0, "mark"},
                         {6500, 0, "b"}};
    EXPECT_EQ(segmentsOf(segments_), expected);

    // The converted copy is a temporary file of the recording; the source stays as it was.
    ASSERT_EQ(file_.TemporaryNames().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(file_.TemporaryNames()[0])));
    EXPECT_EQ(temporaryFiles().size(), 3u);
    EXPECT_EQ(t::readFileBytes(files_.path("b.nrf")), bBytes);

    expectUndoneToA(true);
    file_.Close();
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(EditClipboardTest, LeadingSilenceOfAnInsertedRecordingIsDroppedAndMadeUpAtItsEnd) {
    t::RecordingOptions o = optionsB();
    o.audioStartMs = 2400; // the first speech follows more than 2300 ms of screen time
    o.segments.clear();
    o.markers.clear();
    const t::BuiltRecording b = t::makeDistributionRecording(o);
    b.writeTo(files_.path("late.nrf"));
    const Records speech = sourceRecords(b, t::kAudioStream);
    ASSERT_FALSE(speech.empty());
    // The screen time before the first audio record is what goes.
    const t::BuiltRecord firstAudio = b.streamRecords(t::kAudioStream).front();
    const std::uint64_t dropped = firstAudio.position - firstAudio.delay;
    ASSERT_GT(dropped, 2300u);

    ASSERT_EQ(file_.InsertRecordingFile(4500, files_.wpath("late.nrf").c_str(), false), 1);
    EXPECT_EQ(file_.StreamDuration(kScreenStream), kLengthA + 3000);
    EXPECT_EQ(file_.StreamDuration(kAudioStream), kLengthA + 3000);
    Stream expected;
    for (const SourceRecord& r : audioA_) {
        if (r.position <= 4500) {
            push(expected, r, r.position);
        }
    }
    for (const SourceRecord& r : speech) {
        push(expected, r, 4500 + r.position - dropped);
    }
    for (const SourceRecord& r : audioA_) {
        if (r.position > 4500) {
            push(expected, r, r.position + 3000);
        }
    }
    EXPECT_TRUE(sameStream(readEdited(file_, kAudioStream), expected));
    EXPECT_EQ(segmentsOf(segments_), originalSegments_) << "inserted without segments";
    // Without segments the changes start no group of their own: they join the one
    // before, here the start of the log.
    EXPECT_EQ(file_.UndoGroup(), 1);
    EXPECT_TRUE(file_.UndoLogEmpty());
    EXPECT_TRUE(sameStream(readEdited(file_, kAudioStream), asStream(audioA_)));
    EXPECT_TRUE(sameStream(readEdited(file_, kScreenStream), asStream(screenA_)));
}

struct StreamFileCase {
    const char* name;
    std::int32_t kind;
    bool pad;
};

void PrintTo(const StreamFileCase& c, std::ostream* os) {
    *os << c.name;
}

class EditClipboardInsertStream : public EditClipboardTest,
                                  public ::testing::WithParamInterface<StreamFileCase> {};

TEST_P(EditClipboardInsertStream, OneStreamOfARecordingWithOrWithoutPad) {
    const StreamFileCase c = GetParam();
    const t::BuiltRecording b = t::makeDistributionRecording(optionsB());
    b.writeTo(files_.path("b.nrf"));
    const std::uint64_t lengthB = 3000;
    ASSERT_EQ(file_.InsertStreamFile(c.kind, 4500, files_.wpath("b.nrf").c_str(), c.pad, true), 1);
    const bool screen = c.kind == kScreenStream;
    EXPECT_EQ(file_.StreamDuration(c.kind), kLengthA + lengthB);
    EXPECT_EQ(file_.StreamDuration(screen ? kAudioStream : kScreenStream),
              c.pad ? kLengthA + lengthB : kLengthA);
    const Stream inserted = asStream(sourceRecords(b, c.kind));
    const Stream screenNow = readEdited(file_, kScreenStream);
    const Stream audioNow = readEdited(file_, kAudioStream);
    if (screen) {
        EXPECT_TRUE(
            sameStream(screenNow, screenInsert(a_, screenA_, inserted, lengthB, 4500, kLengthA)));
        EXPECT_TRUE(sameStream(audioNow, c.pad ? shiftedInsert(audioA_, {}, lengthB, 4500)
                                               : asStream(audioA_)));
    } else {
        EXPECT_TRUE(sameStream(audioNow, shiftedInsert(audioA_, inserted, lengthB, 4500)));
        EXPECT_TRUE(sameStream(screenNow, c.pad ? shiftedInsert(screenA_, {}, lengthB, 4500)
                                                : asStream(screenA_)));
    }
    EXPECT_EQ(file_.TemporaryNames().size(), 1u);
    expectUndoneToA(true);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EditClipboardInsertStream,
                         ::testing::Values(StreamFileCase{"ScreenPadded", kScreenStream, true},
                                           StreamFileCase{"Screen", kScreenStream, false},
                                           StreamFileCase{"AudioPadded", kAudioStream, true},
                                           StreamFileCase{"Audio", kAudioStream, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditClipboardTest, NothingIsInsertedOrPastedWithNoRecordingOpen) {
    file_.CopyScreen(kT1, kT2);
    file_.CopyAudio(kT1, kT2);
    ASSERT_EQ(file_.WriteClipboard(files_.wpath("clip.tmp").c_str()), 1);
    t::makeDistributionRecording(optionsB()).writeTo(files_.path("b.nrf"));
    file_.Close();
    segments_.Clear();
    EXPECT_EQ(file_.InsertRecordingFile(0, files_.wpath("b.nrf").c_str(), true), 0);
    EXPECT_EQ(file_.InsertStreamFile(kScreenStream, 0, files_.wpath("b.nrf").c_str(), true, true),
              0);
    EXPECT_EQ(file_.InsertWorkingFile(0, files_.wpath("clip.tmp").c_str(), true), 0);
    EXPECT_EQ(file_.InsertStreamWorkingFile(kAudioStream, 0, files_.wpath("clip.tmp").c_str(), true,
                                            true),
              0);
    EXPECT_EQ(file_.PasteFile(0, true, true, source("clip.tmp", true, true)).result, 0);
    EXPECT_EQ(file_.PasteClipboard(0, true, true, false).result, 0);
    EXPECT_FALSE(file_.IsOpen());
    EXPECT_EQ(file_.TotalDuration(), 0u);
    EXPECT_TRUE(file_.UndoLogEmpty());
    EXPECT_TRUE(segmentsOf(segments_).empty());
    EXPECT_TRUE(file_.TemporaryNames().empty());
    EXPECT_TRUE(std::filesystem::exists(files_.path("clip.tmp")));
}

TEST_F(EditClipboardTest, MissingOrForeignFilesAreRefusedAndKept) {
    // A working-layout file where a recording is expected, a recording where a
    // working-layout file is expected, and bytes that are neither.
    ASSERT_EQ(file_.WriteClipboard(files_.wpath("working.tmp").c_str()), 1);
    t::writeFileBytes(files_.path("junk.nrf"), std::vector<std::uint8_t>(300, 0x41));
    const std::vector<std::string> inputs{"a.nrf", "working.tmp", "junk.nrf"};
    std::vector<std::vector<std::uint8_t>> before;
    for (const std::string& name : inputs) {
        before.push_back(t::readFileBytes(files_.path(name)));
    }
    const auto w = [&](const char* name) { return files_.wpath(name); };
    EXPECT_EQ(file_.InsertRecordingFile(1000, w("missing.nrf").c_str(), true), 0);
    EXPECT_EQ(file_.InsertRecordingFile(1000, w("working.tmp").c_str(), true), 0);
    EXPECT_EQ(file_.InsertRecordingFile(1000, w("junk.nrf").c_str(), true), 0);
    EXPECT_EQ(file_.InsertRecordingFile(1000, nullptr, true), 0);
    EXPECT_EQ(file_.InsertStreamFile(kAudioStream, 1000, w("missing.nrf").c_str(), true, true), 0);
    EXPECT_EQ(file_.InsertStreamFile(kScreenStream, 1000, w("junk.nrf").c_str(), true, true), 0);
    EXPECT_EQ(file_.InsertWorkingFile(1000, w("a.nrf").c_str(), true), 0);
    EXPECT_EQ(file_.InsertWorkingFile(1000, w("junk.nrf").c_str(), true), 0);
    EXPECT_EQ(file_.InsertWorkingFile(1000, w("working.tmp").c_str(), true), 0)
        << "an empty clipboard file holds nothing to insert";
    EXPECT_EQ(file_.InsertStreamWorkingFile(kScreenStream, 1000, w("a.nrf").c_str(), true, true),
              0);
    const PasteOutcome out = file_.PasteFile(1000, true, true, source("a.nrf", true, true));
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.undoFlag, 0u);

    EXPECT_EQ(file_.ChangeCounter(), 0u);
    EXPECT_EQ(file_.StreamDuration(kScreenStream), kLengthA);
    EXPECT_EQ(file_.StreamDuration(kAudioStream), kLengthA);
    EXPECT_EQ(segmentsOf(segments_), originalSegments_);
    EXPECT_EQ(segments_.Undo(), 0) << "no segment group was made";
    EXPECT_TRUE(file_.TemporaryNames().empty());
    EXPECT_EQ(temporaryFiles().size(), 2u) << "working copy and scratch file only";
    file_.Close();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(t::readFileBytes(files_.path(inputs[i])), before[i]) << inputs[i];
    }
}

} // namespace
