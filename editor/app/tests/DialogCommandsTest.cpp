// Remove frames, insert file, segments, markers and file information: the main window's
// commands with their dialogs, played by the test, on the real engine.
#include "EditorFileInfo.h"
#include "EditorWindowTest.h"
#include "InsertFileDlg.h"
#include "MarkerDlg.h"
#include "RemoveFrameDlg.h"
#include "SegmentDlg.h"
#include "qtbridge/DialogTemplate.h"
#include "testsupport/FileBytes.h"

#include <QLineEdit>
#include <QRadioButton>
#include <filesystem>
#include <map>

namespace {

using namespace norvi;
using namespace norvi::editor;
using namespace norvi::editor::test;
namespace t = norvi::test;

// Turns the bool of a dialog's OnOK into the code a script hands back, so that an OK the dialog
// refused reaches the command as Rejected.
int result(bool ok) {
    return ok ? QDialog::Accepted : QDialog::Rejected;
}

// The helpers go through window_ on each call, so they stay right when a test replaces the window
// halfway.
class DialogCommands : public EditorWindowTest {
protected:
    IEditor* editor() const { return window_->Editor(); }
    std::int32_t segmentCount() const {
        std::int32_t count = 0;
        editor()->GetSegmentInfo()->GetSegments(&count);
        return count;
    }
    std::int32_t markerCount() const {
        std::int32_t count = 0;
        editor()->GetSegmentInfo()->GetMarkers(&count);
        return count;
    }
    // Gives the engine's own record and not a copy, because the edit and delete commands take no
    // other. An index at or past the count gives null; i must not be negative.
    SegmentRecord* segment(int i) const {
        std::int32_t count = 0;
        SegmentRecord* const* list = editor()->GetSegmentInfo()->GetSegments(&count);
        return i < count ? list[i] : nullptr;
    }
    // Sets the channels by their buttons (the audio button takes one change per 200 ms).
    void channels(bool video, bool audio) {
        // The commands toggle, so each is sent only when its flag differs: sent to a channel that
        // is already right, it would switch that channel the wrong way.
        if (state().videoOn != video)
            window_->Command(cmd::kVideo);
        if (state().audioOn != audio)
            window_->Command(cmd::kAudio);
        // A failed assertion here leaves only this helper; the calling test runs on.
        ASSERT_EQ(state().videoOn, video);
        ASSERT_EQ(state().audioOn, audio);
    }
    // A segment or marker dialog that takes name and OK.
    template <class Dialog> static ScriptedPrompts::DialogScript named(const QString& name) {
        // The name is captured by value because the script runs later, when the command opens its
        // dialog, and the caller's string may be gone by then. A dialog of another type makes the
        // cast throw.
        return [name](QDialog& d) {
            auto& dialog = dynamic_cast<Dialog&>(d);
            dialog.InitDialog();
            dialog.NameBox()->setText(name);
            return result(dialog.OnOK());
        };
    }
};

// Both channels delete the range; one channel removes it from that stream only, which the
// engine fills so that the length stays; no channel changes nothing.
TEST_F(DialogCommands, RemoveFramesByChannel) {
    struct Case {
        bool video, audio;
        bool modified;
        // The selection of 2000 to 6000 is 4000 ms long, and only a removal from both streams
        // takes that off the total.
        std::uint32_t shorter; // ms
    };
    const Case cases[] = {
        {true, true, true, 4000},
        {true, false, true, 0},
        {false, true, true, 0},
        {false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "video " << c.video << " audio " << c.audio);
        openNew();
        // Just over the 200 ms that the audio button needs between two changes, so that the press
        // in channels() is taken.
        pumpFor(210);
        channels(c.video, c.audio);
        const std::uint32_t total = state().totalLength;
        const std::int32_t screenChunks = editor()->GetScreenChunkCount();
        const std::int32_t audioChunks = editor()->GetAudioChunkCount();
        window_->Timeline().SetSelection(2000, 6000);
        bool single = false;
        prompts_.dialogs.push_back([&](QDialog& d) {
            auto& dialog = dynamic_cast<CRemoveFrameDlg&>(d);
            dialog.InitDialog();
            // Asks for the control's own hidden flag, since isVisible() would also depend on the
            // dialog being on screen. The control is expected whenever the channels are not both
            // on, which includes both off.
            single = !qt::control(&dialog, CRemoveFrameDlg::kGapAtCut)->isHidden();
            return result(dialog.OnOK());
        });
        window_->Command(cmd::kRemoveFrames);
        EXPECT_EQ(single, !(c.video && c.audio));
        EXPECT_EQ(editor()->IsModified() != 0, c.modified);
        // From about 20000 ms, both channels leave about 16000 and the other cases about 20000;
        // 100 ms of difference are allowed.
        EXPECT_NEAR(state().totalLength, total - c.shorter, 100);
        EXPECT_EQ(window_->Timeline().Total(), state().totalLength);
        // The stream that is off is not touched.
        if (!c.video) {
            EXPECT_EQ(editor()->GetScreenChunkCount(), screenChunks);
        }
        if (!c.audio) {
            EXPECT_EQ(editor()->GetAudioChunkCount(), audioChunks);
        }
        // The old window is destroyed first: an assignment alone would build the new one while the
        // old one still holds the engine, which exists once in a process.
        window_.reset();
        window_ = makeWindow();
    }
}

// The selection is 3950 ms long and stops 50 ms before the end, yet 4000 ms must go. The tolerance
// of 20 ms is smaller than those 50, so a removal of just the selection would fail the test.
TEST_F(DialogCommands, RemoveFramesEndingJustBeforeTheEndRemovesToTheEnd) {
    openNew();
    const std::uint32_t total = state().totalLength;
    window_->Timeline().SetSelection(total - 4000, total - 50);
    prompts_.dialogs.push_back([](QDialog& d) {
        auto& dialog = dynamic_cast<CRemoveFrameDlg&>(d);
        return result(dialog.OnOK());
    });
    window_->Command(cmd::kRemoveFrames);
    EXPECT_NEAR(state().totalLength, total - 4000, 20);
}

TEST_F(DialogCommands, CancelledRemoveFramesChangesNothing) {
    openNew();
    window_->Timeline().SetSelection(2000, 6000);
    prompts_.dialogs.push_back([](QDialog&) { return int(QDialog::Rejected); });
    window_->Command(cmd::kRemoveFrames);
    EXPECT_FALSE(editor()->IsModified());
}

TEST_F(DialogCommands, InsertFileAtTheInsertionPoint) {
    openNew();
    const std::uint32_t total = state().totalLength;
    const std::string other = writeRecording("other.nrf");
    window_->Timeline().SetPosition(4000);
    std::uint32_t offered = 0;
    prompts_.files.push_back(t::utf8ToUtf16(other));
    prompts_.dialogs.push_back([&](QDialog& d) {
        auto& dialog = dynamic_cast<CInsertFileDlg&>(d);
        dialog.InitDialog();
        // The field counts in steps of 10 ms: position 4000 shows as 400 and is turned back into
        // 4000 here.
        offered = dialog.PositionField()->GetValue() * 10;
        return result(dialog.OnOK());
    });
    window_->Command(cmd::kInsertFile);
    EXPECT_EQ(offered, 4000u);
    // Two recordings of about 20000 ms give about 40000.
    EXPECT_NEAR(state().totalLength, total + kLength, 100);
    EXPECT_TRUE(prompts_.asked.empty());
}

// Remove Frames is disabled without a selection; its key does nothing then either.
TEST_F(DialogCommands, RemoveFramesNeedsASelection) {
    openNew();
    window_->Timeline().ClearSelection();
    EXPECT_FALSE(window_->MenuItemEnabled(cmd::kRemoveFrames));
    window_->Command(cmd::kRemoveFrames);
    EXPECT_FALSE(editor()->IsModified());
    EXPECT_TRUE(prompts_.asked.empty());
}

TEST_F(DialogCommands, InsertFailureShowsTheOpenMessage) {
    openNew();
    const std::uint32_t total = state().totalLength;
    const std::string garbage = folder_->path("garbage.nrf");
    t::writeFileBytes(garbage, std::vector<std::uint8_t>(2048, 0x11));
    // Kept to show at the end that the failed insertion did not write to the file.
    const std::vector<std::uint8_t> bytes = t::readFileBytes(garbage);
    prompts_.files.push_back(t::utf8ToUtf16(garbage));
    prompts_.dialogs.push_back(
        [](QDialog& d) { return result(dynamic_cast<CInsertFileDlg&>(d).OnOK()); });
    window_->Command(cmd::kInsertFile);
    // The open failure's message for the engine's error code; where the code has none, the
    // file is no recording (it exists) or cannot be opened.
    const std::int32_t error = editor()->GetEditError();
    const std::map<std::int32_t, std::uint32_t> texts{{1, 57682}, {2, 15079}, {4, 57703}};
    ASSERT_EQ(prompts_.asked.size(), 1u);
    // Only the first 20 characters are compared, because text 15079 holds a %s that the message
    // shown fills with the path. An error code outside the map is taken to show 57682.
    EXPECT_EQ(prompts_.asked[0].text.left(20),
              qt::text(*resources_, texts.contains(error) ? texts.at(error) : 57682).left(20));
    EXPECT_EQ(prompts_.asked[0].buttons, IPrompts::Buttons::Ok);
    EXPECT_EQ(state().totalLength, total);
    EXPECT_EQ(t::readFileBytes(garbage), bytes);
}

TEST_F(DialogCommands, NewSegmentWithoutSelectionRunsToTheEnd) {
    openNew();
    const std::uint32_t total = state().totalLength;
    // The recording's own segments end at 8000 and 15000, so 16000 to the end is free and the new
    // segment comes third, at index 2.
    window_->Timeline().SetPosition(16000);
    prompts_.dialogs.push_back(named<CSegmentDlg>(QStringLiteral("three")));
    window_->Command(cmd::kNewSegment);
    ASSERT_EQ(segmentCount(), 3);
    EXPECT_EQ(segment(2)->start, 16000u);
    EXPECT_NEAR(segment(2)->end, total, 10);
    EXPECT_EQ(window_->Timeline().SelectionStart(), 16000u);
    EXPECT_TRUE(window_->MenuItemEnabled(cmd::kUndo));

    // A position at the end starts the new segment at 0, where it overlaps: refused.
    window_->Timeline().ClearSelection();
    window_->Timeline().SetPosition(total);
    // Starts at 1, which a field in steps of 10 ms can never give, so the 0 expected below must
    // have come from the dialog.
    std::uint32_t start = 1;
    prompts_.dialogs.push_back([&](QDialog& d) {
        auto& dialog = dynamic_cast<CSegmentDlg&>(d);
        dialog.InitDialog();
        start = dialog.StartField()->GetValue() * 10;
        // The script only reads the start and then cancels; it does not try OK.
        return int(QDialog::Rejected);
    });
    window_->Command(cmd::kNewSegment);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(segmentCount(), 3);
}

TEST_F(DialogCommands, EditAndDeleteTakeOnlyTheEnginesRecords) {
    openNew();
    prompts_.dialogs.push_back(named<CSegmentDlg>(QStringLiteral("renamed")));
    window_->Command(cmd::kEditSegment, segment(0));
    ASSERT_EQ(segmentCount(), 2);
    EXPECT_STREQ(segment(0)->name, "renamed");
    EXPECT_EQ(window_->Timeline().SelectionStart(), 5000u);
    EXPECT_EQ(window_->Timeline().SelectionEnd(), 8000u);

    // A record that is not the engine's is not used.
    SegmentRecord stranger = *segment(1);
    window_->Command(cmd::kEditSegment, &stranger);
    window_->Command(cmd::kDeleteSegment, &stranger);
    EXPECT_EQ(segmentCount(), 2);

    window_->Command(cmd::kDeleteSegment, segment(1));
    EXPECT_EQ(segmentCount(), 1);
    // Segment changes are undone with a light refresh.
    window_->Timeline().SetPosition(3000);
    window_->Command(cmd::kUndo);
    EXPECT_EQ(segmentCount(), 2);
    EXPECT_EQ(window_->Timeline().Position(), 3000u);
}

TEST_F(DialogCommands, MarkerNearAnExistingOneEditsIt) {
    openNew();
    window_->Timeline().SetPosition(3000);
    int number = 0;
    prompts_.dialogs.push_back([&](QDialog& d) {
        auto& dialog = dynamic_cast<CMarkerDlg&>(d);
        dialog.InitDialog();
        number = qt::control(&dialog, CMarkerDlg::kNumber) ? 1 : 0;
        dialog.NameBox()->setText(QStringLiteral("mark"));
        return result(dialog.OnOK());
    });
    window_->Command(cmd::kMarker);
    ASSERT_EQ(markerCount(), 1);
    EXPECT_EQ(number, 1);

    // Within a tenth of the step of it: the same marker, deleted from its dialog.
    window_->Timeline().SetSelection(3500, 6000);
    prompts_.dialogs.push_back([](QDialog& d) {
        auto& dialog = dynamic_cast<CMarkerDlg&>(d);
        dialog.InitDialog();
        EXPECT_EQ(dialog.NameBox()->text(), QStringLiteral("mark"));
        dialog.OnDelete();
        // OnDelete closes the dialog by itself, so the script passes on the result it left there.
        return dialog.result();
    });
    window_->Command(cmd::kMarker);
    EXPECT_EQ(markerCount(), 0);
}

TEST_F(DialogCommands, FileInformationShowsTheOpenRecording) {
    const std::string path = openNew("info.nrf");
    prompts_.dialogs.push_back([&](QDialog& d) {
        auto& dialog = dynamic_cast<CEditorFileInfo&>(d);
        EXPECT_EQ(dialog.FileSize(), std::filesystem::file_size(path));
        EXPECT_EQ(dialog.VersionText(), CEditorFileInfo::versionText(editor()->GetVersion()));
        return int(QDialog::Accepted);
    });
    window_->Command(cmd::kFileInfo);
    // An empty queue proves that the script ran; otherwise the expectations inside it could be
    // skipped unnoticed.
    EXPECT_TRUE(prompts_.dialogs.empty());
}

} // namespace
