// Random sequences of edits on generated recordings: undoing every group gives back the
// recording as opened, and a save opened afresh reads as the edited streams did.
#include "EditFile.h"
#include "SegmentProcess.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/StreamRecords.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace norvi;
namespace t = norvi::test;

// Derives the recording's shape from the seed. Seeds 1 to 6 give keyEvery 2, 3, 4, 1, 2, 3, and
// odd seeds start the audio at 700 ms. Adding 100 to a seed, as the test does for the recording it
// inserts, changes the seed but leaves both of these the same, since 100 is a multiple of 4 and
// even.
t::RecordingOptions options(std::uint32_t seed, std::uint32_t durationMs) {
    t::RecordingOptions o;
    o.durationMs = durationMs;
    o.screenIntervalMs = 130;
    o.chunkSpanMs = 900;
    o.keyEvery = 1 + seed % 4;
    o.audioStartMs = seed % 2 ? 700 : 0;
    o.largeRecordBytes = 0;
    o.seed = seed;
    o.segments = {{1000, 4000, "One"}, {6000, 9000, "Two"}};
    o.markers = {{5000, "Mark"}};
    return o;
}

// Runs one user-level operation the way the editor groups it: the first change that
// happens starts the group.
class Editor {
public:
    Editor(CEditFile& file, std::mt19937& random, const std::u16string& insert,
           const std::u16string& clip)
        : file_(file), random_(random), insert_(insert), clip_(clip) {}

    // Draws one edit, applies it to both or one of the streams and returns a short text of it for
    // the failure messages. Expectations in here are EXPECT_, since gtest's ASSERT_ macros need a
    // function that returns void.
    std::string step() {
        const std::uint32_t total = static_cast<std::uint32_t>(file_.TotalDuration());
        // The upper limit is included, so a position can also be the very end. A limit of 0 gives
        // 0 without drawing from the generator.
        const auto pick = [&](std::uint32_t limit) {
            return limit == 0 ? 0u
                              : std::uniform_int_distribution<std::uint32_t>(0, limit)(random_);
        };
        const std::uint32_t a = pick(total);
        // At least 1 ms and at most a quarter of the length plus 1, cut off at the end. With a
        // total of 12000 and a = 11000, a draw of 2500 gives 13501, so b is 12000. Only a == total
        // leaves the range empty.
        const std::uint32_t b = std::min(total, a + 1 + pick(total / 4));
        std::uint32_t g = 1;
        // Gives the group argument for the second call: 0 to join when the first call moved the
        // change counter, otherwise still 1. If the first call changed nothing and the second
        // passed 0, its change would be joined to the group of an earlier step.
        const auto next = [&](std::uint32_t before) {
            return file_.ChangeCounter() != before ? 0u : g;
        };
        const std::uint32_t before = file_.ChangeCounter();
        // Draws 0 to 6, and both 5 and 6 land in the default case, so an insertion is twice as
        // likely as each other operation.
        switch (pick(6)) {
        case 0: // delete both streams
            file_.DeleteScreen(a, b, g);
            g = next(before);
            file_.DeleteAudio(a, b, g);
            return "delete " + range(a, b);
        case 1: // remove the screen, keeping the length with a still period
            file_.DeleteScreen(a, b, g);
            g = next(before);
            // The still goes in 1 ms before the cut. At a = 0 the position stays 0, as the
            // unsigned subtraction would wrap around.
            file_.InsertGap(kScreenStream, a > 0 ? a - 1 : 0, b - a, g);
            return "remove screen " + range(a, b);
        case 2: // remove the audio, keeping the length with silence
            file_.DeleteAudio(a, b, g);
            g = next(before);
            file_.InsertGap(kAudioStream, a, b - a, g);
            return "remove audio " + range(a, b);
        case 3: { // copy and paste both streams from the clipboard
            // Emptied first, so that the paste holds this step's range and nothing copied by an
            // earlier step.
            file_.ClearClipboard(kScreenStream);
            file_.ClearClipboard(kAudioStream);
            file_.CopyScreen(a, b);
            file_.CopyAudio(a, b);
            // Drawn apart from the range, so the paste can land before, inside or after what was
            // copied.
            const std::uint32_t at = pick(total);
            file_.PasteClipboard(at, true, true, false);
            return "paste " + range(a, b) + " at " + std::to_string(at);
        }
        case 4: { // copy to a clipboard file, paste the file
            file_.ClearClipboard(kScreenStream);
            file_.ClearClipboard(kAudioStream);
            file_.CopyScreen(a, b);
            file_.CopyAudio(a, b);
            // A new file each time: a pasted clipboard file stays in use until close.
            const std::u16string clip = clip_ + std::u16string(1, u'a' + clips_++);
            EXPECT_EQ(file_.WriteClipboard(clip.c_str()), 1);
            PasteSource source;
            source.hasAudio = 1;
            source.hasScreen = 1;
            std::copy(clip.begin(), clip.end(), source.path);
            const std::uint32_t at = pick(total);
            file_.PasteFile(at, true, true, source);
            return "paste file " + range(a, b) + " at " + std::to_string(at);
        }
        default: {
            const std::uint32_t at = pick(total);
            EXPECT_EQ(file_.InsertRecordingFile(at, insert_.c_str(), true), 1);
            return "insert at " + std::to_string(at);
        }
        }
    }

private:
    // Written half-open, as the edits take it: b is the first millisecond that stays.
    static std::string range(std::uint32_t a, std::uint32_t b) {
        return "[" + std::to_string(a) + ", " + std::to_string(b) + ")";
    }
    // Both are references, so the file and the generator must outlive the editor, and its draws
    // advance the caller's generator.
    CEditFile& file_;
    std::mt19937& random_;
    std::u16string insert_;
    std::u16string clip_;
    // Number of clipboard files written so far; it picks the letter put after the path, 'a' for
    // the first and 'b' for the next.
    int clips_ = 0;
};

class EditProperties : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(EditProperties, UndoingEverythingGivesBackTheRecordingAndSavesReadBack) {
    const std::uint32_t seed = GetParam();
    t::TempDir dir;
    const t::BuiltRecording source = t::makeDistributionRecording(options(seed, 12000));
    source.writeTo(dir.path("in.nrf"));
    t::makeDistributionRecording(options(seed + 100, 3000)).writeTo(dir.path("insert.nrf"));

    // Declared before the file that is given its address, so it is destroyed after it.
    CSegmentProcess segments;
    CEditFile file;
    file.SetSegmentList(&segments);
    ASSERT_EQ(file.Open(dir.wpath("in.nrf").c_str()), 1);
    // The expected records come from the built recording and not from a read of the file, so a
    // reading error shows as a difference too.
    const t::StreamRecords screen = t::builtStreamRecords(source, t::kScreenStream);
    const t::StreamRecords audio = t::builtStreamRecords(source, t::kAudioStream);
    ASSERT_TRUE(t::sameStream(t::readWholeStream(file, kScreenStream), screen));

    // The seed fixes the whole series of edits, so a failing case repeats with the same standard
    // library.
    std::mt19937 random(seed);
    Editor editor(file, random, dir.wpath("insert.nrf"), dir.wpath("clip.nrf"));
    std::string history;
    for (int i = 0; i < 10; ++i) {
        // The history is put in every later failure message, which then lists the edits that led
        // there.
        history += editor.step() + "; ";
        // What is edited saves and reads back the same.
        if (i % 4 == 3) {
            const std::u16string saved = dir.wpath("saved" + std::to_string(i) + ".nrf");
            // Runs after steps 4 and 8. Passing false keeps the change counter and the undo log,
            // which the undoing at the end relies on.
            ASSERT_EQ(file.Save(saved.c_str(), false), 1) << history;
            CEditFile reopened;
            ASSERT_EQ(reopened.Open(saved.c_str()), 1) << history;
            for (std::int32_t kind : {kScreenStream, kAudioStream}) {
                EXPECT_TRUE(t::sameStream(t::readWholeStream(reopened, kind),
                                          t::readWholeStream(file, kind)))
                    << (kind == kScreenStream ? "screen" : "audio") << " after " << history;
            }
            EXPECT_EQ(reopened.GetLength(), file.GetLength()) << history;
        }
    }
    EXPECT_GT(file.ChangeCounter(), 10u) << history;
    // Guards the final comparison: had the edits left the screen as it was, the undo check would
    // pass without proving anything.
    EXPECT_FALSE(t::sameStream(t::readWholeStream(file, kScreenStream), screen)) << history;
    // Undoes one group per call until a call returns something other than 1.
    while (file.UndoGroup() == 1) {
    }
    EXPECT_EQ(file.ChangeCounter(), 0u);
    EXPECT_TRUE(t::sameStream(t::readWholeStream(file, kScreenStream), screen)) << history;
    EXPECT_TRUE(t::sameStream(t::readWholeStream(file, kAudioStream), audio)) << history;
}

INSTANTIATE_TEST_SUITE_P(Seeds, EditProperties, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

} // namespace
