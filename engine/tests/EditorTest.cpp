// The engine as the editor uses it: norvicut loaded from the program's folder, every
// operation through IEditor. Streams are compared by saving and reading the file back.
#include "EditFile.h"
#include "SegmentProcess.h"
#include "engine/IEditor.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "testsupport/FileBytes.h"
#include "testsupport/MuLawWave.h"
#include "testsupport/RecordingBuilder.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/Signal.h"
#include "testsupport/StreamRecords.h"
#include "testsupport/TempDir.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace norvi;
namespace t = norvi::test;

// Milliseconds, like the times in the tests below. The segment times, the ranges and the expected
// results are worked out by hand against this length: DeleteRange(8000, 99999), for example, must
// shorten the recording by 4000, which is 12000 - 8000. Changing the number means going through
// those tables again.
constexpr std::uint32_t kLength = 12000;
// The amount by which an insertion of insert.nrf must lengthen the main recording, so 12000
// becomes 15000.
constexpr std::uint32_t kInsertLength = 3000;

// ---- The library ----

// Loaded once and never unloaded: the audio library that the player loads is kept as
// well, because the system sound libraries it brings in allocate when they load and,
// unloaded before the leak check at exit, their blocks would be reported as leaks.
struct EngineLibrary {
    os::Module module;
    os::Module audio;
    // Both functions are looked up by their exported name. SetUp checks the two pointers before it
    // calls through them.
    ATNewInstanceFn create = nullptr;
    ATDeleteInstanceFn destroy = nullptr;
};

// The lambda runs once, on the first call, and its result is a heap object bound to a static
// reference. Nothing deletes that object, so no destructor runs at exit and the two modules stay
// loaded. A plain static EngineLibrary would be destroyed at exit, and its modules with it.
EngineLibrary& engineLibrary() {
    static EngineLibrary& library = *[] {
        // The player plays through a device that needs no sound card.
        setenv("NORVI_AUDIO", "null", 1);
        // The libraries are sought beside the test program and not in the working directory, so
        // the tests can be started from elsewhere. The environment variable has to be set before
        // the loads, so that library code finds it whenever it looks.
        const std::u16string folder = os::programFolder() + u"/";
        auto* l = new EngineLibrary;
        l->module = os::Module::load(folder + os::libraryFileName(u"norvicut"));
        l->audio = os::Module::load(folder + os::libraryFileName(u"norviaudio"));
        l->create = l->module.function<ATNewInstanceFn>("ATNewInstance");
        l->destroy = l->module.function<ATDeleteInstanceFn>("ATDeleteInstance");
        return l;
    }();
    return library;
}

// ---- Fixtures ----

t::RecordingOptions recordingOptions(std::uint32_t seed, std::uint32_t durationMs) {
    // The settings that the generated recordings share; a caller chooses the seed and the length
    // and may then adjust the result, as the tests do with version. main.nrf and insert.nrf are
    // given different seeds, 1 and 7.
    t::RecordingOptions o;
    o.durationMs = durationMs;
    o.screenIntervalMs = 130;
    o.chunkSpanMs = 900;
    o.keyEvery = 3;
    o.largeRecordBytes = 0;
    o.seed = seed;
    return o;
}

// The recording that SetUp opens. The marker at 5000 lies in the gap between the two segments, and
// there is room before 1000 and after 9000 for the segments and markers that the tests add.
// OpenShowsTheRecording and the reopening test spell out these times and names, so they change
// together with them.
t::RecordingOptions mainOptions() {
    t::RecordingOptions o = recordingOptions(1, kLength);
    o.segments = {{1000, 4000, "One"}, {6000, 9000, "Two"}};
    o.markers = {{5000, "Mark"}};
    return o;
}

// Builds the record that the segment calls take. The name is copied without a terminator and its
// length is stored in eight bits, so the name has to fit both r.name and a length of 255.
SegmentRecord record(std::uint32_t start, std::uint32_t end, const std::string& name) {
    SegmentRecord r;
    r.start = start;
    r.end = end;
    std::memcpy(r.name, name.data(), name.size());
    r.nameLength = static_cast<std::uint8_t>(name.size());
    // An end of 0 is what makes a marker, so record(7000, 0, "Later") is one. A segment must be
    // given another end: record(3000, 3000, "One") holds no time at all but is still a segment,
    // which the case that modifies a segment to nothing needs.
    r.kind = end == 0 ? kMarker : kSegment;
    return r;
}

// Describes a file to paste from. The flags are what the caller claims about the streams; the file
// is not opened here, so a source can also name a file that does not exist. The path is copied
// with no length check and has to fit source.path.
PasteSource pasteSource(const std::u16string& path, bool audio, bool screen) {
    PasteSource source;
    source.hasAudio = audio ? 1 : 0;
    source.hasScreen = screen ? 1 : 0;
    std::copy(path.begin(), path.end(), source.path);
    return source;
}

using Spans = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>>;

// Copies the lists into plain values, so that a snapshot taken before an edit can still be
// compared after it. Segments come first and markers follow with an end of 0, both in list order,
// so two results are equal only if the order agrees too. Names are taken by their stored length.
Spans spansOf(ISegmentInfo& info) {
    Spans out;
    std::int32_t count = 0;
    SegmentRecord* const* list = info.GetSegments(&count);
    for (std::int32_t i = 0; i < count; ++i) {
        out.emplace_back(list[i]->start, list[i]->end,
                         std::string(list[i]->name, list[i]->nameLength));
    }
    // The same count and list variables now serve the markers; the segments have been copied out
    // by this point.
    list = info.GetMarkers(&count);
    for (std::int32_t i = 0; i < count; ++i) {
        out.emplace_back(list[i]->start, 0, std::string(list[i]->name, list[i]->nameLength));
    }
    return out;
}

// What a recording file holds, read through a working copy of its own.
struct Contents {
    t::StreamRecords screen;
    t::StreamRecords audio;
    std::uint32_t length = 0;
    Spans spans;
};

// The segment list is attached before Open and read after it, so that it holds what the file
// contains. It is also declared before the file: locals are destroyed in reverse order, so the
// list outlives the object that was handed its address.
Contents contentsOf(const std::u16string& path) {
    CSegmentProcess segments;
    CEditFile file;
    file.SetSegmentList(&segments);
    Contents c;
    if (file.Open(path.c_str()) != 1) {
        // A fatal assertion needs a function that returns void, so this records a failure and
        // returns empty contents. The caller carries on, and a comparison with a real recording
        // then fails as well.
        ADD_FAILURE() << "cannot open " << os::toNative(path);
        return c;
    }
    c.screen = t::readWholeStream(file, kScreenStream);
    c.audio = t::readWholeStream(file, kAudioStream);
    c.length = file.GetLength();
    c.spans = spansOf(segments);
    return c;
}

::testing::AssertionResult sameContents(const Contents& got, const Contents& want) {
    // Compares the screen, the audio, the length and then the segments, and stops at the first
    // difference. The message from sameStream is kept and the name of the stream added. The result
    // serves both ways: the undo test also expects it to be false, to prove that a step changed
    // something.
    if (auto r = t::sameStream(got.screen, want.screen); !r) {
        return r << " (screen)";
    }
    if (auto r = t::sameStream(got.audio, want.audio); !r) {
        return r << " (audio)";
    }
    if (got.length != want.length) {
        return ::testing::AssertionFailure()
               << "length " << got.length << ", expected " << want.length;
    }
    if (got.spans != want.spans) {
        return ::testing::AssertionFailure() << "segments or markers differ";
    }
    return ::testing::AssertionSuccess();
}

// Each test gets a fixture of its own, with a fresh folder, a fresh engine and main.nrf open in
// it. TearDown runs before the members are destroyed, so the engine is gone before dir_ is.
class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineLibrary& library = engineLibrary();
        // A fatal failure here skips the test body, but TearDown still runs, and it has to cope
        // with an engine that was not created.
        ASSERT_TRUE(library.create != nullptr && library.destroy != nullptr)
            << "norvicut not loaded: " << os::lastModuleError();
        editor_ = library.create();
        ASSERT_NE(editor_, nullptr);

        t::makeDistributionRecording(mainOptions()).writeTo(dir_.path("main.nrf"));
        t::makeDistributionRecording(recordingOptions(7, kInsertLength))
            .writeTo(dir_.path("insert.nrf"));
        // The same samples are written as a mu-law wave and as a 16-bit one, so the two dubbing
        // cases that use them over the same range differ just in the encoding. The first is
        // accepted and the second refused.
        std::vector<std::int16_t> tone = t::signalSamples(t::Signal::tone(440), 0, 8000 * 4);
        t::writeFileBytes(dir_.path("tone.wav"), t::muLawWaveBytes(tone));
        t::writeFileBytes(dir_.path("pcm16.wav"), t::pcm16WaveBytes(tone));
        ASSERT_EQ(editor_->OpenRecording(path("main.nrf").c_str(), 0), 1);
    }

    void TearDown() override {
        // editor_ is still null when SetUp gave up on the library, and destroy may be null as well
        // in that case, so it must not be called.
        if (editor_ != nullptr) {
            engineLibrary().destroy();
        }
    }

    std::u16string path(const std::string& name) const { return dir_.wpath(name); }

    // The edited recording as a saved file reads it.
    Contents saved() {
        // The counter gives each save a file name of its own, so one test can save after each step
        // without writing over an earlier file.
        const std::u16string file = path("saved" + std::to_string(saves_++) + ".nrf");
        // The 0 matters. The undo test calls this after each edit and then undoes them one by one,
        // so the save must leave the undo steps working. With 1, as the reopening test shows, the
        // recording counts as unmodified afterwards and the earlier steps restore nothing.
        EXPECT_EQ(editor_->SaveRecording(file.c_str(), 0), 1);
        Contents c = contentsOf(file);
        // This replaces the segments and markers read from the file, so comparing two results of
        // saved() compares the engine's lists. That the list also reaches the file is checked by
        // the reopening test, which calls contentsOf directly.
        c.spans = spansOf(*editor_->GetSegmentInfo()); // the engine's own list
        return c;
    }

    // The first segment or marker of the list.
    SegmentRecord* firstSegment() {
        std::int32_t count = 0;
        // Hands out the engine's own record and not a copy, because the engine knows a record by
        // its address: an equal record from elsewhere is refused, as the case with a segment not
        // in the list shows. Fetch it right before the call that uses it, since edits change the
        // list.
        SegmentRecord* const* list = editor_->GetSegmentInfo()->GetSegments(&count);
        return count > 0 ? list[0] : nullptr;
    }
    SegmentRecord* firstMarker() {
        std::int32_t count = 0;
        SegmentRecord* const* list = editor_->GetSegmentInfo()->GetMarkers(&count);
        return count > 0 ? list[0] : nullptr;
    }

    t::TempDir dir_;
    IEditor* editor_ = nullptr;
    int saves_ = 0;
};

// ---- Factory ----

TEST(EditorFactory, OneEngineUntilDeletedThenAFreshOne) {
    // This test does without the fixture because it creates and deletes the engine itself, and the
    // library holds one engine at a time.
    EngineLibrary& library = engineLibrary();
    ASSERT_NE(library.create, nullptr) << os::lastModuleError();
    t::TempDir dir;
    t::makeDistributionRecording(mainOptions()).writeTo(dir.path("a.nrf"));

    IEditor* first = library.create();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(library.create(), first);
    // A recording, a marker and an undo step are put into the first engine on purpose. If any of
    // them carried over, the checks on the second engine would show it.
    ASSERT_EQ(first->OpenRecording(dir.wpath("a.nrf").c_str(), 0), 1);
    SegmentRecord marker = record(100, 0, "m");
    ASSERT_EQ(first->AddMarker(&marker, 1), 1);
    EXPECT_NE(first->GetPlayer(), nullptr);
    EXPECT_NE(first->GetSegmentInfo(), nullptr);

    library.destroy();
    library.destroy(); // without an engine: nothing
    // The new address is not compared with the old one, because an allocator may hand out the same
    // block again. That the engine is a new one is judged by its empty state.
    IEditor* second = library.create();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetDuration(), 0u);
    EXPECT_EQ(second->Undo(), 0u);
    EXPECT_EQ(second->IsModified(), 0);
    EXPECT_TRUE(spansOf(*second->GetSegmentInfo()).empty());
    EXPECT_EQ(second->GetEditError(), 0);
    library.destroy();
}

// ---- Opening ----

TEST_F(EditorTest, OpenShowsTheRecording) {
    const Contents original = contentsOf(path("main.nrf"));
    EXPECT_EQ(editor_->GetDuration(), kLength);
    EXPECT_EQ(editor_->GetScreenDuration(), kLength);
    EXPECT_EQ(editor_->GetAudioDuration(), kLength);
    EXPECT_EQ(editor_->GetVersion(), t::kDefaultVersion);
    EXPECT_EQ(editor_->IsModified(), 0);
    EXPECT_EQ(editor_->Undo(), 0u);
    EXPECT_EQ(spansOf(*editor_->GetSegmentInfo()),
              (Spans{{1000, 4000, "One"}, {6000, 9000, "Two"}, {5000, 0, "Mark"}}));

    // A second, independent reader of the same file supplies the expected chunk counts, so the
    // test holds no numbers that depend on how the generator divides its streams.
    CEditFile reference;
    ASSERT_EQ(reference.Open(path("main.nrf").c_str()), 1);
    EXPECT_EQ(editor_->GetScreenChunkCount(),
              static_cast<std::int32_t>(reference.ChunkCount(kScreenStream)));
    EXPECT_EQ(editor_->GetAudioChunkCount(),
              static_cast<std::int32_t>(reference.ChunkCount(kAudioStream)));
    EXPECT_TRUE(sameContents(saved(), original));
}

// A marker is added before the loop, so that the open recording is modified and has an undo step
// that a refused open could lose. The cases run one after the other on that same state, and each
// must leave it as it found it.
TEST_F(EditorTest, BadFilesAreRefusedAndTheOpenRecordingStays) {
    // A recording with version 2307 is the newest that opens.
    t::RecordingOptions newest = recordingOptions(3, 2000);
    newest.version = 2307;
    t::makeDistributionRecording(newest).writeTo(dir_.path("v2307.nrf"));
    t::RecordingOptions tooNew = newest;
    tooNew.version = 2308;
    t::makeDistributionRecording(tooNew).writeTo(dir_.path("v2308.nrf"));
    t::makeWorkingRecording(recordingOptions(4, 2000)).writeTo(dir_.path("working.nrf"));
    // The whole of main.nrf as it was written. Its first 20 bytes make the file that is shorter
    // than a header, and the full copy is compared at the end to show that main.nrf was not saved
    // over. It is read before the first attempt to open a bad file.
    const std::vector<std::uint8_t> head = t::readFileBytes(dir_.path("main.nrf"));
    t::writeFileBytes(dir_.path("short.nrf"),
                      std::vector<std::uint8_t>(head.begin(), head.begin() + 20));
    const std::string text = "not a recording at all, only some text that is long enough";
    t::writeFileBytes(dir_.path("text.nrf"), std::vector<std::uint8_t>(text.begin(), text.end()));

    struct Case {
        const char* name;
        std::string file;
        // The cases expect three codes: 2 where the path leads to no readable file (missing, a
        // folder, null), 1 where the file is not in the layout of a saved recording, and 4 where
        // its version is too new.
        std::int32_t error;
    };
    const Case cases[] = {
        {"missing", "absent.nrf", 2},
        {"folder", "", 2},
        {"text", "text.nrf", 1},
        {"wave", "tone.wav", 1},
        {"shorter than the header", "short.nrf", 1},
        {"working layout", "working.nrf", 1},
        {"version 2308", "v2308.nrf", 4},
    };
    SegmentRecord marker = record(11000, 0, "kept");
    ASSERT_EQ(editor_->AddMarker(&marker, 1), 1);
    const Spans spans = spansOf(*editor_->GetSegmentInfo());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty name stands for the folder itself. The folder and the missing file have no
        // bytes to read, so exists leaves them out of the comparison before and after.
        const std::string file = c.file.empty() ? dir_.dir() : dir_.path(c.file);
        const bool exists = !c.file.empty() && c.file != "absent.nrf";
        const std::vector<std::uint8_t> before =
            exists ? t::readFileBytes(file) : std::vector<std::uint8_t>{};
        // The 1 asks for the current recording to be saved first. With a bad file that save must
        // not happen, so the new file has to be accepted before the old one is written; the
        // comparison of main.nrf after the loop proves it.
        EXPECT_EQ(editor_->OpenRecording(t::utf8ToUtf16(file).c_str(), 1), 0);
        EXPECT_EQ(editor_->GetEditError(), c.error);
        // Nothing changed: the recording, its segments, its undo step.
        EXPECT_EQ(editor_->GetDuration(), kLength);
        EXPECT_EQ(editor_->GetVersion(), t::kDefaultVersion);
        EXPECT_EQ(spansOf(*editor_->GetSegmentInfo()), spans);
        EXPECT_EQ(editor_->IsModified(), 1);
        if (exists) {
            EXPECT_EQ(t::readFileBytes(file), before);
        }
    }
    EXPECT_EQ(editor_->OpenRecording(nullptr, 0), 0);
    EXPECT_EQ(editor_->GetEditError(), 2);
    EXPECT_EQ(t::readFileBytes(dir_.path("main.nrf")), head) << "saveCurrent ran on a refusal";
    // Undo returns the flag of the step it takes back. Here 16 is the marker added before the
    // loop, still on top after the refusals.
    EXPECT_EQ(editor_->Undo(), 16u);
    // The recording must remain editable as well as visible. This deletion also leaves an undo
    // step behind, which the successful open that follows has to drop.
    EXPECT_EQ(editor_->DeleteRange(1000, 2000), 1);
    EXPECT_EQ(editor_->GetDuration(), kLength - 1000);

    ASSERT_EQ(editor_->OpenRecording(path("v2307.nrf").c_str(), 0), 1);
    EXPECT_EQ(editor_->GetVersion(), 2307u);
    EXPECT_EQ(editor_->GetDuration(), 2000u);
    EXPECT_EQ(editor_->Undo(), 0u) << "undo flags of the previous recording";
}

// ---- The operations' shared rules ----

struct Paths {
    std::u16string insert;
    std::u16string tooNew;
    std::u16string wave;
    std::u16string pcm16;
    std::u16string clip;
    std::u16string unwritable;
};

// A stream length that the case leaves unchecked: the screen stream ends on a record
// boundary when a cut reaches its end.
constexpr std::int64_t kAny = INT64_MIN;

// One operation on the freshly opened main recording: its result, the undo flag it pushes
// (none: nothing), and what it does to the lengths.
struct OperationCase {
    const char* name;
    // A std::function and not a plain function pointer, because some cases capture segmentAt or
    // markerAt.
    std::function<std::int32_t(IEditor&, const Paths&)> run;
    std::int32_t result;
    // The expected flags are 1 for an edit of the streams, 16 for one of the segment list and 17
    // for both, 1 + 16. No value and 0 differ: with no value nothing was pushed, while 0 means
    // that a step was pushed whose flag is 0.
    std::optional<std::uint32_t> flag;
    // The changes are signed milliseconds, so -3000 on a recording of 12000 expects 9000.
    std::int64_t durationChange;
    std::int64_t screenChange;
    std::int64_t audioChange;
};

TEST_F(EditorTest, EveryOperationClampsPushesItsFlagAndUndoes) {
    t::RecordingOptions tooNew = recordingOptions(5, 1000);
    tooNew.version = 2308;
    t::makeDistributionRecording(tooNew).writeTo(dir_.path("v2308.nrf"));
    // The folder absent is not created, so the last path serves both as a file that cannot be
    // written and as one that is missing. clip.nrf does not exist until a case writes it.
    const Paths paths{path("insert.nrf"), path("v2308.nrf"), path("tone.wav"),
                      path("pcm16.wav"),  path("clip.nrf"),  path("absent/clip.nrf")};
    const std::int64_t insert = kInsertLength;
    // Looks the record up while the case runs. The recording is reopened before each case, so a
    // pointer fetched while the table is being built would belong to an earlier list.
    const auto segmentAt = [](IEditor& e, std::int32_t i) {
        std::int32_t count = 0;
        SegmentRecord* const* list = e.GetSegmentInfo()->GetSegments(&count);
        return i < count ? list[i] : nullptr;
    };
    const auto markerAt = [](IEditor& e, std::int32_t i) {
        std::int32_t count = 0;
        SegmentRecord* const* list = e.GetSegmentInfo()->GetMarkers(&count);
        return i < count ? list[i] : nullptr;
    };

    const OperationCase cases[] = {
        {"DeleteRange empty", [](IEditor& e, const Paths&) { return e.DeleteRange(5000, 5000); },
         0, std::nullopt, 0, 0, 0},
        {"DeleteRange inverted", [](IEditor& e, const Paths&) { return e.DeleteRange(6000, 5000); },
         0, std::nullopt, 0, 0, 0},
        {"DeleteRange past the end",
         [](IEditor& e, const Paths&) { return e.DeleteRange(kLength + 10, kLength + 500); }, 0,
         std::nullopt, 0, 0, 0},
        {"DeleteRange", [](IEditor& e, const Paths&) { return e.DeleteRange(2000, 5000); }, 1, 17,
         -3000, -3000, -3000},
        {"DeleteRange to beyond the end",
         [](IEditor& e, const Paths&) { return e.DeleteRange(8000, 99999); }, 1, 17, -4000, kAny,
         -4000},
        {"RemoveScreen pause at cut",
         [](IEditor& e, const Paths&) { return e.RemoveScreen(2000, 5000, 1); }, 1, 1, 0, 0, 0},
        {"RemoveScreen pause at end",
         [](IEditor& e, const Paths&) { return e.RemoveScreen(2000, 5000, 0); }, 1, 1, 0, 0, 0},
        {"RemoveScreen from 0", [](IEditor& e, const Paths&) { return e.RemoveScreen(0, 1000, 1); },
         1, 1, 0, 0, 0},
        {"RemoveScreen empty",
         [](IEditor& e, const Paths&) { return e.RemoveScreen(5000, 5000, 1); }, 0, std::nullopt,
         0, 0, 0},
        {"RemoveAudio silence at cut",
         [](IEditor& e, const Paths&) { return e.RemoveAudio(2000, 5000, 1); }, 1, 1, 0, 0, 0},
        {"RemoveAudio silence at end",
         [](IEditor& e, const Paths&) { return e.RemoveAudio(2000, 5000, 0); }, 1, 1, 0, 0, 0},
        {"RemoveAudio empty", [](IEditor& e, const Paths&) { return e.RemoveAudio(9000, 8000, 1); },
         0, std::nullopt, 0, 0, 0},
        {"InsertRecording",
         [](IEditor& e, const Paths& p) { return e.InsertRecording(4000, p.insert.c_str(), 1); },
         1, 17, insert, insert, insert},
        {"InsertRecording past the end appends",
         [](IEditor& e, const Paths& p) { return e.InsertRecording(99999, p.insert.c_str(), 1); },
         1, 17, insert, insert, insert},
        {"InsertRecording not undoable",
         [](IEditor& e, const Paths& p) { return e.InsertRecording(4000, p.insert.c_str(), 0); },
         1, std::nullopt, insert, insert, insert},
        {"InsertRecording too new",
         [](IEditor& e, const Paths& p) { return e.InsertRecording(4000, p.tooNew.c_str(), 1); },
         0, std::nullopt, 0, 0, 0},
        {"InsertRecording missing",
         [](IEditor& e, const Paths& p) { return e.InsertRecording(4000, p.unwritable.c_str(), 1); },
         0, std::nullopt, 0, 0, 0},
        {"InsertScreenFrom padded",
         [](IEditor& e, const Paths& p) {
             return e.InsertScreenFrom(3000, p.insert.c_str(), 1, 1);
         },
         1, 17, insert, insert, insert},
        {"InsertScreenFrom unpadded",
         [](IEditor& e, const Paths& p) {
             // Without padding the audio is left as it is: the screen and the duration grow to
             // 15000 and the audio stays at 12000. The padded case above lengthens both.
             return e.InsertScreenFrom(3000, p.insert.c_str(), 0, 1);
         },
         1, 17, insert, insert, 0},
        {"InsertAudioFrom padded",
         [](IEditor& e, const Paths& p) { return e.InsertAudioFrom(3000, p.insert.c_str(), 1, 1); },
         1, 17, insert, insert, insert},
        {"InsertAudioFrom unpadded",
         [](IEditor& e, const Paths& p) { return e.InsertAudioFrom(3000, p.insert.c_str(), 0, 1); },
         1, 17, insert, 0, insert},
        {"CopyToFile", [](IEditor& e, const Paths& p) {
             // The first flag after the range chooses the audio and the second the screen, as in
             // CutToFile, HasClipboard and Paste. The copy leaves the recording alone and pushes
             // nothing.
             return e.CopyToFile(1000, 3000, 1, 1, p.clip.c_str());
         },
         1, std::nullopt, 0, 0, 0},
        {"CopyToFile unwritable",
         [](IEditor& e, const Paths& p) {
             return e.CopyToFile(1000, 3000, 1, 1, p.unwritable.c_str());
         },
         0, std::nullopt, 0, 0, 0},
        {"CutToFile both",
         [](IEditor& e, const Paths& p) { return e.CutToFile(1000, 3000, 1, 1, p.clip.c_str()); },
         1, 17, -2000, -2000, -2000},
        {"CutToFile audio",
         [](IEditor& e, const Paths& p) { return e.CutToFile(1000, 3000, 1, 0, p.clip.c_str()); },
         1, 1, 0, 0, 0},
        {"CutToFile screen",
         [](IEditor& e, const Paths& p) { return e.CutToFile(1000, 3000, 0, 1, p.clip.c_str()); },
         1, 1, 0, 0, 0},
        {"CutToFile empty",
         [](IEditor& e, const Paths& p) { return e.CutToFile(3000, 3000, 1, 1, p.clip.c_str()); },
         0, std::nullopt, 0, 0, 0},
        {"CutToFile no stream",
         [](IEditor& e, const Paths& p) { return e.CutToFile(1000, 3000, 0, 0, p.clip.c_str()); },
         0, std::nullopt, 0, 0, 0},
        {"CutToFile unwritable keeps the recording",
         [](IEditor& e, const Paths& p) {
             // If the clip cannot be written, nothing may be removed, or the cut stretch would be
             // lost. The zero changes and the missing flag check that.
             return e.CutToFile(1000, 3000, 1, 1, p.unwritable.c_str());
         },
         0, std::nullopt, 0, 0, 0},
        {"Paste with an empty clipboard",
         [](IEditor& e, const Paths&) { return e.Paste(1000, 1, 1, 0, nullptr); }, 0, std::nullopt,
         0, 0, 0},
        {"Paste no stream",
         [](IEditor& e, const Paths& p) {
             // The clipboard is filled first, so that the refusal below comes from choosing no
             // stream and not from having nothing to paste.
             e.CopyToFile(1000, 3000, 1, 1, p.clip.c_str());
             return e.Paste(1000, 0, 0, 0, nullptr);
         },
         0, std::nullopt, 0, 0, 0},
        {"Paste both",
         [](IEditor& e, const Paths& p) {
             e.CopyToFile(1000, 3000, 1, 1, p.clip.c_str());
             // A null source means the clipboard. The copied stretch is 3000 - 1000 = 2000 long,
             // which is the growth expected of both streams.
             return e.Paste(6000, 1, 1, 0, nullptr);
         },
         1, 17, 2000, 2000, 2000},
        {"Paste audio keeping the length",
         [](IEditor& e, const Paths& p) {
             e.CopyToFile(1000, 3000, 1, 0, p.clip.c_str());
             // The last flag before the source keeps the length: the clip takes the place of what
             // is there and does not push it back. Segments stay where they are, so the flag is 1
             // and not 17.
             return e.Paste(6000, 1, 0, 1, nullptr);
         },
         1, 1, 0, 0, 0},
        {"Paste screen keeping the length",
         [](IEditor& e, const Paths& p) {
             e.CopyToFile(1000, 3000, 0, 1, p.clip.c_str());
             return e.Paste(6000, 0, 1, 1, nullptr);
         },
         1, 1, 0, kAny, 0},
        {"Paste audio lengthening",
         [](IEditor& e, const Paths& p) {
             e.CopyToFile(1000, 3000, 1, 0, p.clip.c_str());
             // The same clip without keeping the length is inserted. Just the audio is pasted, yet
             // the screen grows by 2000 too, so that the two streams stay in step, and the
             // segments move with them.
             return e.Paste(6000, 1, 0, 0, nullptr);
         },
         1, 17, 2000, 2000, 2000},
        {"Paste audio from a screen clipboard",
         [](IEditor& e, const Paths& p) {
             e.CopyToFile(1000, 3000, 0, 1, p.clip.c_str());
             // The clipboard holds no audio, yet the call reports 1. Nothing changes and nothing
             // is pushed, so the next Undo meets the sentinel.
             return e.Paste(6000, 1, 0, 0, nullptr);
         },
         1, std::nullopt, 0, 0, 0},
        {"Paste a file",
         [](IEditor& e, const Paths& p) {
             e.CopyToFile(1000, 3000, 1, 1, p.clip.c_str());
             const PasteSource source = pasteSource(p.clip, true, true);
             return e.Paste(6000, 1, 1, 0, &source);
         },
         1, 17, 2000, 2000, 2000},
        {"Paste the audio of a file",
         [](IEditor& e, const Paths& p) {
             e.CopyToFile(1000, 3000, 1, 1, p.clip.c_str());
             const PasteSource source = pasteSource(p.clip, true, true);
             return e.Paste(6000, 1, 0, 0, &source);
         },
         1, 17, 2000, 2000, 2000},
        {"Paste a file without the chosen stream",
         [](IEditor& e, const Paths& p) {
             e.CopyToFile(1000, 3000, 1, 0, p.clip.c_str());
             const PasteSource source = pasteSource(p.clip, true, false);
             // Compare the clipboard case above: this also reports 1 and changes nothing, but it
             // does push a step, with flag 0. Undo therefore returns 0 first and the sentinel's 16
             // after it.
             return e.Paste(6000, 0, 1, 0, &source);
         },
         1, 0, 0, 0, 0},
        {"Paste a missing file",
         [](IEditor& e, const Paths& p) {
             const PasteSource source = pasteSource(p.unwritable, true, true);
             return e.Paste(6000, 1, 1, 0, &source);
         },
         0, std::nullopt, 0, 0, 0},
        {"DubFromWave",
         [](IEditor& e, const Paths& p) { return e.DubFromWave(3000, 6000, p.wave.c_str()); }, 0,
         1, 0, 0, 0},
        {"DubFromWave 16-bit wave",
         [](IEditor& e, const Paths& p) { return e.DubFromWave(3000, 6000, p.pcm16.c_str()); }, -1,
         std::nullopt, 0, 0, 0},
        {"DubFromWave over the end keeps the length",
         [](IEditor& e, const Paths& p) {
             // The range 11000 to 15000 is cut off at the end of the recording, so 12000 stays
             // 12000. DubFromWave reports success as 0 and a refusal as -1, unlike the other
             // operations, which use 1 and 0.
             return e.DubFromWave(kLength - 1000, kLength + 3000, p.wave.c_str());
         },
         0, 1, 0, 0, 0},
        {"DubFromWave past the end",
         [](IEditor& e, const Paths& p) {
             return e.DubFromWave(kLength + 1000, kLength + 2000, p.wave.c_str());
         },
         -1, std::nullopt, 0, 0, 0},
        {"DubFromWave inverted",
         [](IEditor& e, const Paths& p) { return e.DubFromWave(6000, 3000, p.wave.c_str()); }, -1,
         std::nullopt, 0, 0, 0},
        {"AddSegment",
         [](IEditor& e, const Paths&) {
             const SegmentRecord s = record(9500, 11000, "Three");
             return e.AddSegment(&s, 1);
         },
         1, 16, 0, 0, 0},
        {"AddSegment not undoable",
         [](IEditor& e, const Paths&) {
             // The segment is added without an undo step, so the next Undo must return the
             // sentinel's flag.
             const SegmentRecord s = record(9500, 11000, "Three");
             return e.AddSegment(&s, 0);
         },
         1, std::nullopt, 0, 0, 0},
        {"AddSegment null", [](IEditor& e, const Paths&) { return e.AddSegment(nullptr, 1); }, 0,
         std::nullopt, 0, 0, 0},
        {"AddMarker",
         [](IEditor& e, const Paths&) {
             const SegmentRecord m = record(7000, 0, "Later");
             return e.AddMarker(&m, 1);
         },
         1, 16, 0, 0, 0},
        {"RemoveSegment",
         [&](IEditor& e, const Paths&) { return e.RemoveSegment(segmentAt(e, 0), 1); }, 1, 16, 0,
         0, 0},
        {"RemoveSegment null", [](IEditor& e, const Paths&) { return e.RemoveSegment(nullptr, 1); },
         1, std::nullopt, 0, 0, 0},
        {"RemoveSegment not in the list",
         [](IEditor& e, const Paths&) {
             // Same times and name as the first segment, but another object, so it is not found.
             SegmentRecord stranger = record(1000, 4000, "One");
             return e.RemoveSegment(&stranger, 1);
         },
         0, std::nullopt, 0, 0, 0},
        {"RemoveMarker", [&](IEditor& e, const Paths&) { return e.RemoveMarker(markerAt(e, 0), 1); },
         1, 16, 0, 0, 0},
        {"ModifySegment",
         [&](IEditor& e, const Paths&) {
             const SegmentRecord v = record(1500, 3500, "Renamed");
             return e.ModifySegment(segmentAt(e, 0), &v, 1);
         },
         1, 16, 0, 0, 0},
        {"ModifySegment to nothing removes it",
         [&](IEditor& e, const Paths&) {
             const SegmentRecord v = record(3000, 3000, "One");
             return e.ModifySegment(segmentAt(e, 0), &v, 1);
         },
         1, 16, 0, 0, 0},
        {"ModifyMarker",
         [&](IEditor& e, const Paths&) {
             const SegmentRecord v = record(5500, 0, "Moved");
             return e.ModifyMarker(markerAt(e, 0), &v, 1);
         },
         1, 16, 0, 0, 0},
    };

    for (const OperationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reopening without saving drops the edits and undo steps of the previous case. The
        // clipboard must be empty again too: the case that pastes from an empty one comes after
        // cases that filled it.
        ASSERT_EQ(editor_->OpenRecording(path("main.nrf").c_str(), 0), 1);
        // A segment step underneath shows whether the operation pushed a flag of its own.
        const SegmentRecord sentinel = record(11500, 0, "sentinel");
        ASSERT_EQ(editor_->AddMarker(&sentinel, 1), 1);
        // Taken with the sentinel already in the list, because undoing the operation must lead
        // back to this state and not to the opened one. DeleteRange(8000, 99999), for one, covers
        // the sentinel at 11500, and Undo has to bring it back.
        const Spans spans = spansOf(*editor_->GetSegmentInfo());
        const std::uint32_t screen = editor_->GetScreenDuration();
        const std::uint32_t audio = editor_->GetAudioDuration();

        EXPECT_EQ(c.run(*editor_, paths), c.result);
        // Widened to 64 bits so that a negative change is added as a signed number.
        EXPECT_EQ(std::int64_t{editor_->GetDuration()}, kLength + c.durationChange);
        if (c.screenChange != kAny) {
            EXPECT_EQ(std::int64_t{editor_->GetScreenDuration()}, screen + c.screenChange);
        }
        if (c.audioChange != kAny) {
            EXPECT_EQ(std::int64_t{editor_->GetAudioDuration()}, audio + c.audioChange);
        }
        // For DeleteRange(2000, 5000) the calls to Undo must return 17, 16 and 0, and for an empty
        // range 16 and 0. A step pushed by mistake, or one that is missing, shows up as a wrong
        // value on the sentinel's line.
        if (c.flag) {
            EXPECT_EQ(editor_->Undo(), *c.flag);
            EXPECT_EQ(editor_->GetScreenDuration(), screen);
            EXPECT_EQ(editor_->GetAudioDuration(), audio);
            EXPECT_EQ(spansOf(*editor_->GetSegmentInfo()), spans);
        }
        EXPECT_EQ(editor_->Undo(), 16u) << "the sentinel's flag";
        EXPECT_EQ(editor_->Undo(), 0u);
    }
}

TEST_F(EditorTest, AnOperationWhoseFirstEditChangesNothingStillStartsItsGroup) {
    // Audio longer than the screen: a screen edit past the screen's end changes nothing, so
    // the audio edit of the same operation must open the group itself.
    ASSERT_EQ(editor_->InsertAudioFrom(kLength, path("insert.nrf").c_str(), 0, 1), 1);
    ASSERT_EQ(editor_->GetScreenDuration(), kLength);
    ASSERT_EQ(editor_->GetDuration(), kLength + kInsertLength);
    const Contents before = saved();

    // The range 13000 to 14000 lies in the audio alone, so the duration falls from 15000 to 14000.
    // If the edit failed to open its own group, it would join the insertion's, and the first Undo
    // with 17 below would take back both.
    EXPECT_EQ(editor_->DeleteRange(kLength + 1000, kLength + 2000), 1);
    EXPECT_EQ(editor_->GetDuration(), kLength + kInsertLength - 1000);
    // The range starts beyond the screen's end. The call reports 0, but the screen grows by the
    // length of the range, 12900 - 12500 = 400, and a step is pushed; the first Undo below returns
    // its flag, 1, and brings the screen back to 12000.
    EXPECT_EQ(editor_->RemoveScreen(kLength + 500, kLength + 900, 0), 0);
    EXPECT_EQ(editor_->GetScreenDuration(), kLength + 400);

    EXPECT_EQ(editor_->Undo(), 1u);
    EXPECT_EQ(editor_->GetScreenDuration(), kLength);
    EXPECT_EQ(editor_->Undo(), 17u);
    EXPECT_TRUE(sameContents(saved(), before));
    // The insertion is still there to undo on its own.
    EXPECT_EQ(editor_->GetDuration(), kLength + kInsertLength);
    EXPECT_EQ(editor_->Undo(), 17u);
    EXPECT_EQ(editor_->GetDuration(), kLength);
    EXPECT_EQ(editor_->Undo(), 0u);
}

// ---- Undo, step by step ----

TEST_F(EditorTest, EditsOfEveryKindUndoOneByOneBackToTheOriginal) {
    const Contents original = contentsOf(path("main.nrf"));
    // Each clip gets a file of its own, so later cuts and copies cannot overwrite the clip that
    // the step pasting a file reads.
    int clips = 0;
    const auto clip = [&] { return path("clip" + std::to_string(clips++) + ".nrf"); };
    // Set when the step that cuts both streams runs and read by the later step that pastes a file,
    // so those two must keep their order.
    std::u16string pasteFile;

    struct Step {
        const char* name;
        std::function<std::int32_t()> run;
        std::uint32_t flag;
    };
    // Each step works on the result of the ones before, so its times must fit the length reached
    // by then: 12000, 11000 after DeleteRange, 20000 after the three insertions, 18500 after the
    // cut of both streams, 20000 and finally 21500 after the two pastes. Moving or dropping a step
    // shifts the ground under the rest.
    const std::vector<Step> steps = {
        {"DeleteRange", [&] { return editor_->DeleteRange(2000, 3000); }, 17},
        {"RemoveScreen at cut", [&] { return editor_->RemoveScreen(1000, 1500, 1); }, 1},
        {"RemoveScreen at end", [&] { return editor_->RemoveScreen(7000, 7500, 0); }, 1},
        {"RemoveAudio at cut", [&] { return editor_->RemoveAudio(500, 1200, 1); }, 1},
        {"RemoveAudio at end", [&] { return editor_->RemoveAudio(8000, 8400, 0); }, 1},
        {"InsertRecording",
         [&] { return editor_->InsertRecording(4000, path("insert.nrf").c_str(), 1); }, 17},
        {"InsertScreenFrom",
         [&] { return editor_->InsertScreenFrom(1000, path("insert.nrf").c_str(), 1, 1); }, 17},
        {"InsertAudioFrom",
         [&] { return editor_->InsertAudioFrom(6000, path("insert.nrf").c_str(), 1, 1); }, 17},
        {"CutToFile both",
         [&] {
             pasteFile = clip();
             return editor_->CutToFile(2000, 3500, 1, 1, pasteFile.c_str());
         },
         17},
        {"Paste clipboard", [&] { return editor_->Paste(7000, 1, 1, 0, nullptr); }, 17},
        {"CutToFile audio", [&] { return editor_->CutToFile(1000, 2000, 1, 0, clip().c_str()); },
         1},
        {"CutToFile screen", [&] { return editor_->CutToFile(3000, 4000, 0, 1, clip().c_str()); },
         1},
        {"Paste file",
         [&] {
             const PasteSource source = pasteSource(pasteFile, true, true);
             return editor_->Paste(500, 1, 1, 0, &source);
         },
         17},
        {"Paste audio keeping the length",
         [&] {
             // The copy is checked by itself because the lambda returns just the result of the
             // paste. It pushes no undo step, so the pair still counts as one.
             EXPECT_EQ(editor_->CopyToFile(0, 1500, 1, 0, clip().c_str()), 1);
             return editor_->Paste(2500, 1, 0, 1, nullptr);
         },
         1},
        {"AddSegment",
         [&] {
             // This record is gone once the lambda returns, while saved() reads the list
             // afterwards, so the engine has to keep its own copy.
             const SegmentRecord s = record(10000, 11000, "Three");
             return editor_->AddSegment(&s, 1);
         },
         16},
        {"AddMarker",
         [&] {
             const SegmentRecord m = record(12000, 0, "Later");
             return editor_->AddMarker(&m, 1);
         },
         16},
        {"ModifySegment",
         [&] {
             const SegmentRecord v = record(1500, 2500, "Renamed");
             return editor_->ModifySegment(firstSegment(), &v, 1);
         },
         16},
        {"RemoveMarker", [&] { return editor_->RemoveMarker(firstMarker(), 1); }, 16},
        {"DubFromWave",
         [&] { return editor_->DubFromWave(3000, 6000, path("tone.wav").c_str()) == 0 ? 1 : 0; },
         1},
    };

    // after[0] is the original and after[i + 1] the state following step i, so after[i] is what
    // undoing step i must restore.
    std::vector<Contents> after{original};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // DubFromWave reports success as 0, so its step turns that into 1 and one check fits the
        // whole table.
        ASSERT_EQ(step.run(), 1);
        after.push_back(saved());
        // A step that changed nothing would make its undo check pass without proving anything, so
        // two neighbouring states must differ.
        EXPECT_FALSE(sameContents(after.back(), after[after.size() - 2])) << "nothing changed";
        EXPECT_EQ(editor_->IsModified(), 1);
    }
    // The index is compared before it is lowered, so the body sees size - 1 down to 0 and the
    // unsigned value does not wrap inside the loop. With 19 steps it starts at 18.
    for (std::size_t i = steps.size(); i-- > 0;) {
        SCOPED_TRACE(std::string("undo ") + steps[i].name);
        EXPECT_EQ(editor_->Undo(), steps[i].flag);
        EXPECT_TRUE(sameContents(saved(), after[i]));
    }
    EXPECT_EQ(editor_->Undo(), 0u);
    // Taking back the last step must also clear the modified state, although the recording was
    // saved to other files along the way.
    EXPECT_EQ(editor_->IsModified(), 0);
    EXPECT_TRUE(sameContents(saved(), original));
}

TEST_F(EditorTest, InsertingAndPastingWithNoRecordingOpenFailAndChangeNothing) {
    // Copied while a recording is still open: this fills the clipboard and creates the file that
    // two of the cases paste. Closing must then empty the clipboard, or the last case would find
    // something to paste.
    ASSERT_EQ(editor_->CopyToFile(1000, 3000, 1, 1, path("clip.nrf").c_str()), 1);
    ASSERT_EQ(editor_->CloseRecording(0), 1);
    const PasteSource both = pasteSource(path("clip.nrf"), true, true);
    // The file holds both streams, but this source offers just the screen, so that case takes the
    // path for a single stream.
    const PasteSource screenOnly = pasteSource(path("clip.nrf"), false, true);
    struct Case {
        const char* name;
        // A plain function pointer is enough because no case captures anything; instead each is
        // handed the arguments and picks what it needs.
        std::int32_t (*run)(IEditor&, const std::u16string&, const PasteSource&,
                            const PasteSource&);
    };
    const Case cases[] = {
        {"InsertRecording", [](IEditor& e, const std::u16string& p, const PasteSource&,
                               const PasteSource&) { return e.InsertRecording(0, p.c_str(), 1); }},
        {"InsertScreenFrom",
         [](IEditor& e, const std::u16string& p, const PasteSource&, const PasteSource&) {
             return e.InsertScreenFrom(0, p.c_str(), 1, 1);
         }},
        {"InsertAudioFrom",
         [](IEditor& e, const std::u16string& p, const PasteSource&, const PasteSource&) {
             return e.InsertAudioFrom(0, p.c_str(), 1, 1);
         }},
        {"Paste a file", [](IEditor& e, const std::u16string&, const PasteSource& s,
                            const PasteSource&) { return e.Paste(0, 1, 1, 0, &s); }},
        {"Paste the screen of a file",
         [](IEditor& e, const std::u16string&, const PasteSource&, const PasteSource& s) {
             return e.Paste(0, 0, 1, 0, &s);
         }},
        {"Paste the clipboard", [](IEditor& e, const std::u16string&, const PasteSource&,
                                   const PasteSource&) { return e.Paste(0, 1, 1, 0, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing is reset between the cases, so a failed call that left a length, a segment or an
        // undo step behind would show in the checks that follow.
        EXPECT_EQ(c.run(*editor_, path("insert.nrf"), both, screenOnly), 0);
        EXPECT_EQ(editor_->GetDuration(), 0u);
        EXPECT_EQ(editor_->IsModified(), 0);
        EXPECT_TRUE(spansOf(*editor_->GetSegmentInfo()).empty());
        EXPECT_EQ(editor_->Undo(), 0u);
    }
    EXPECT_TRUE(std::filesystem::exists(dir_.path("clip.nrf")))
        << "the clipboard file stays the caller's";
}

// ---- Saving ----

TEST_F(EditorTest, SavedSegmentsMarkersAndLengthSurviveReopening) {
    const SegmentRecord segment = record(8000, 10000, "Added");
    const SegmentRecord marker = record(2500, 0, "Note");
    ASSERT_EQ(editor_->AddSegment(&segment, 1), 1);
    ASSERT_EQ(editor_->AddMarker(&marker, 1), 1);
    // Removes 1000 ms across the start of segment One. Its start lies inside the cut and moves to
    // 500, its end goes from 4000 to 3000, and what lies behind the cut moves forward by 1000.
    ASSERT_EQ(editor_->DeleteRange(500, 1500), 1);
    const Spans spans = spansOf(*editor_->GetSegmentInfo());
    // The lists are ordered by start and not by when an entry was added: Note, added last, went
    // from 2500 to 1500 and stands before Mark, which went from 5000 to 4000. Two and Added
    // overlap, and both are kept whole.
    EXPECT_EQ(spans, (Spans{{500, 3000, "One"},
                            {5000, 8000, "Two"},
                            {7000, 9000, "Added"},
                            {1500, 0, "Note"},
                            {4000, 0, "Mark"}}));
    const std::uint32_t length = editor_->GetDuration();
    ASSERT_EQ(length, kLength - 1000);
    ASSERT_EQ(editor_->IsModified(), 1);

    const std::u16string file = path("edited.nrf");
    // With 1 the saved file becomes the new clean state, unlike the saves that saved() makes.
    ASSERT_EQ(editor_->SaveRecording(file.c_str(), 1), 1);
    EXPECT_EQ(editor_->IsModified(), 0);
    // The logs went with the save; the flags stay and undo nothing.
    EXPECT_EQ(editor_->Undo(), 17u);
    EXPECT_EQ(editor_->GetDuration(), length);
    EXPECT_EQ(spansOf(*editor_->GetSegmentInfo()), spans);

    ASSERT_EQ(editor_->CloseRecording(0), 1);
    EXPECT_EQ(editor_->GetDuration(), 0u);
    EXPECT_TRUE(spansOf(*editor_->GetSegmentInfo()).empty());
    EXPECT_EQ(editor_->Undo(), 0u);

    ASSERT_EQ(editor_->OpenRecording(file.c_str(), 0), 1);
    EXPECT_EQ(editor_->GetDuration(), length);
    EXPECT_EQ(spansOf(*editor_->GetSegmentInfo()), spans);
    EXPECT_EQ(editor_->IsModified(), 0);
    // Read once more without the engine, so that the segments compared are those in the file and
    // not a list the engine might have kept.
    const Contents reopened = contentsOf(file);
    EXPECT_EQ(reopened.length, length);
    EXPECT_EQ(reopened.spans, spans);
}

TEST_F(EditorTest, OpeningAnotherRecordingCanSaveTheCurrentFirst) {
    t::makeDistributionRecording(mainOptions()).writeTo(dir_.path("copy.nrf"));
    t::makeDistributionRecording(recordingOptions(9, 4000)).writeTo(dir_.path("other.nrf"));
    // Works on a recording of its own, because saving the current recording writes back to the
    // file it was opened from.
    ASSERT_EQ(editor_->OpenRecording(path("copy.nrf").c_str(), 0), 1);
    ASSERT_EQ(editor_->DeleteRange(0, 2000), 1);

    // The 1 saves copy.nrf, now 12000 - 2000 = 10000 long, before other.nrf takes its place. The
    // new recording starts without undo steps.
    ASSERT_EQ(editor_->OpenRecording(path("other.nrf").c_str(), 1), 1);
    EXPECT_EQ(editor_->GetDuration(), 4000u);
    EXPECT_EQ(editor_->Undo(), 0u);
    EXPECT_EQ(contentsOf(path("copy.nrf")).length, kLength - 2000);

    // Without saving the edit is dropped.
    ASSERT_EQ(editor_->DeleteRange(0, 1000), 1);
    // The 0 discards the deletion, so other.nrf keeps its 4000 ms on disk. Opening copy.nrf again
    // then shows the 10000 ms saved earlier.
    ASSERT_EQ(editor_->OpenRecording(path("copy.nrf").c_str(), 0), 1);
    EXPECT_EQ(contentsOf(path("other.nrf")).length, 4000u);
    EXPECT_EQ(editor_->GetDuration(), kLength - 2000);
}

// ---- Clipboard and modification state ----

TEST_F(EditorTest, ClipboardAndModifiedFollowTheOperations) {
    EXPECT_EQ(editor_->HasClipboard(1, 1), 0);
    ASSERT_EQ(editor_->CopyToFile(1000, 2000, 1, 0, path("a.nrf").c_str()), 1);
    EXPECT_EQ(editor_->HasClipboard(1, 0), 1);
    EXPECT_EQ(editor_->HasClipboard(0, 1), 0);
    // Asking for both streams means either of them: the clipboard holds just audio here and the
    // answer is still 1.
    EXPECT_EQ(editor_->HasClipboard(1, 1), 1);
    EXPECT_EQ(editor_->IsModified(), 0) << "copying changes nothing";
    EXPECT_EQ(editor_->Undo(), 0u);

    // A cut replaces the clipboard as a whole, so the audio copied before is no longer offered,
    // though its file a.nrf stays on disk. Unlike the copy, it modifies the recording and leaves
    // an undo step.
    ASSERT_EQ(editor_->CutToFile(1000, 2000, 0, 1, path("b.nrf").c_str()), 1);
    EXPECT_EQ(editor_->HasClipboard(1, 0), 0);
    EXPECT_EQ(editor_->HasClipboard(0, 1), 1);
    EXPECT_EQ(editor_->IsModified(), 1);
    EXPECT_EQ(editor_->Undo(), 1u);
    EXPECT_EQ(editor_->IsModified(), 0);

    // A clipboard file reads back as the stretch it holds.
    CEditFile clip;
    // Clips are opened with OpenWorking and not with the Open used for saved recordings. The
    // stretch from 1000 to 2000 must read back as 1000 ms of audio.
    ASSERT_EQ(clip.OpenWorking(path("a.nrf").c_str()), 1);
    EXPECT_EQ(clip.StreamDuration(kAudioStream), 1000u);

    ASSERT_EQ(editor_->CloseRecording(0), 1);
    EXPECT_EQ(editor_->HasClipboard(1, 1), 0);
    EXPECT_EQ(editor_->IsModified(), 0);
}

} // namespace
