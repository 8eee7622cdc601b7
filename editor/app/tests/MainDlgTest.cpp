// The main window driven through its commands, keys and the preview player's messages,
// with the real engine, host and player on the null audio device.
#include "MainDlg.h"

#include "AppFixture.h"
#include "PlayWnd.h"
#include "PlayerTimeCtrl.h"
#include "platform/Module.h"
#include "platform/Window.h"
#include "testsupport/FileBytes.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/TimedRecording.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace norvi;
using namespace norvi::editor;
using namespace norvi::editor::test;
namespace t = norvi::test;

// The length asked for, in ms. The opened file may report slightly less, so tests that need the
// exact end use totalLength from the window's state instead.
constexpr std::uint32_t kLength = 30000;

// 30 s with segments 5-8 s and 15-20 s.
const std::string& recordingPath() {
    // Built on the first call and kept for the rest of the process, so the tests share one file. A
    // test that wants a different name or content must write its own, as the command line test
    // does with its copy.
    static const std::string path = [] {
        t::RecordingOptions options;
        options.durationMs = kLength;
        options.segments = {{5000, 8000, "one"}, {15000, 20000, "two"}};
        const std::string p = scratch().path("talk.nrf");
        t::writeFileBytes(p, t::makeDistributionRecording(options).bytes);
        return p;
    }();
    return path;
}

// SetUp constructs the window but does not create it. That leaves a test free to pass a path to
// create(), or to replace window_ altogether, before anything is on screen.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        resources_ = &editorResources();
        window_ = std::make_unique<CMainDlg>(*resources_, os::programFolder());
    }
    // The window goes first, then the event loop runs briefly so that messages still queued are
    // handled before the next test builds its own window.
    void TearDown() override {
        window_.reset();
        pumpFor(20);
    }

    // An ASSERT that fails here returns from this helper and not from the calling test, which
    // carries on with its next statement. An empty path creates the window with no file open.
    void create(const std::u16string& path = {}) {
        ASSERT_TRUE(window_->Create(path));
        window_->resize(1024, 768);
        window_->show();
        pumpFor(20);
    }
    void openRecording() {
        create();
        ASSERT_TRUE(window_->OpenRecording(t::utf8ToUtf16(recordingPath())));
        ASSERT_EQ(state().totalLength, window_->Editor()->GetDuration());
        // The recording may come out up to 100 ms short of the request, so 29900 is the lowest
        // length accepted. Fixed positions in the tests stay well below that.
        ASSERT_GE(state().totalLength, kLength - 100);
    }
    const CMainDlg::State& state() const { return window_->GetState(); }
    CEditorMediaCtrl& timeline() { return window_->Timeline(); }
    // Sends a press with no release. sendEvent returns after the key has been handled, so a test
    // can check the position on the very next line.
    void key(int k) {
        // Delivered as the window system delivers it: to the focus widget.
        QWidget* target = QApplication::focusWidget();
        // With no focus widget, or with the focus in some other window, the key goes to the main
        // window itself.
        if (!target || !window_->isAncestorOf(target))
            target = window_.get();
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
    }

    // Not owned: it points at the resources the tests share. It is a pointer because it is set in
    // SetUp, after the fixture has been constructed.
    const os::ResourceModules* resources_ = nullptr;
    std::unique_ptr<CMainDlg> window_;
};

TEST_F(MainWindow, StartsEmptyAndMarkedAsEditor) {
    create();
    EXPECT_FALSE(state().fileOpen);
    EXPECT_EQ(window_->TimeDisplay()->windowTitle(), QString(kEditorWindowName));
    EXPECT_EQ(window_->Editor(), nullptr) << "the engine is bound on the first open only";
    for (int id : {cmd::kPlay, cmd::kPause, cmd::kStop, cmd::kBack, cmd::kForward})
        EXPECT_FALSE(window_->ToolbarButton(id).enabled) << id;
    // Without a file the transport commands do nothing.
    window_->Command(cmd::kPlay);
    EXPECT_FALSE(state().playing);
}

TEST_F(MainWindow, CommandLinePathOpensAtStart) {
    const std::string upper = scratch().path("TALK-COPY.NRF");
    // Overwriting lets the copy succeed when a file of that name is already there.
    std::filesystem::copy_file(recordingPath(), upper,
                               std::filesystem::copy_options::overwrite_existing);
    create(t::utf8ToUtf16(upper));
    EXPECT_TRUE(state().fileOpen);
    // The display name drops the folder and keeps the case of the file name. The upper-case
    // extension does not stop the file from opening.
    EXPECT_EQ(state().displayName, u"TALK-COPY.NRF");
    EXPECT_NE(window_->Player(), nullptr);
    EXPECT_TRUE(window_->ToolbarButton(cmd::kPlay).enabled);
}

// Opening shows the recording's first picture without waiting for a click, and it stays
// when the window is painted again.
TEST_F(MainWindow, OpeningShowsTheFirstPicture) {
    t::TimedRecordingOptions options;
    options.layout = t::Layout::Distribution;
    options.durationMs = 3000;
    options.frameMs = 500;
    const std::string path = scratch().path("frames.nrf");
    t::makeTimedRecording(options).writeTo(path);
    create();
    ASSERT_TRUE(window_->OpenRecording(t::utf8ToUtf16(path)));
    CPlayWnd* preview = window_->Preview();
    ASSERT_NE(preview, nullptr);
    // Reads the picture back from the screen contents: the colour at the centre of the preview is
    // turned into a frame number. The result is empty when the colour belongs to no frame.
    const auto frameShown = [&]() -> std::optional<std::uint32_t> {
        const QRgb pixel =
            preview->grab().toImage().pixel(preview->width() / 2, preview->height() / 2);
        return t::timedFrame(
            {std::uint8_t(qRed(pixel)), std::uint8_t(qGreen(pixel)), std::uint8_t(qBlue(pixel))});
    };
    // An empty result does not compare equal to 0, so the wait goes on until the first frame is
    // really painted and a blank preview cannot pass.
    EXPECT_TRUE(pumpUntil([&] { return frameShown() == 0u; }, 5000));
    EXPECT_FALSE(state().playing);
    preview->Invalidate();
    pumpFor(50);
    EXPECT_EQ(frameShown(), 0u) << "kept when painted again";
}

TEST_F(MainWindow, PlayRunsWithPositionReportsUntilStop) {
    openRecording();
    window_->Command(cmd::kPlay);
    EXPECT_TRUE(state().playing);
    EXPECT_FALSE(window_->ToolbarButton(cmd::kPlay).enabled);
    for (int id : {cmd::kPause, cmd::kStop, cmd::kBack, cmd::kForward})
        EXPECT_TRUE(window_->ToolbarButton(id).enabled) << id;
    // The player's reports reach the window through its notify handle.
    EXPECT_TRUE(pumpUntil([&] { return window_->DisplayedTime() >= 400; }, 4000));
    // The display shows tenths of a second; the timeline takes steps of 100 ms or more.
    const std::uint32_t position = timeline().Position();
    const std::uint32_t shown = window_->DisplayedTime();
    // Both values are unsigned, so the smaller is taken from the larger. With position 400 and
    // shown 500, a plain 400 - 500 would wrap to a huge number and fail the check.
    EXPECT_LT(position > shown ? position - shown : shown - position, 200u);
    window_->Command(cmd::kStop);
    EXPECT_FALSE(state().playing);
    EXPECT_TRUE(window_->ToolbarButton(cmd::kPlay).enabled);
    EXPECT_FALSE(window_->ToolbarButton(cmd::kStop).enabled);
}

TEST_F(MainWindow, PlayWithBothChannelsOffTurnsBothOn) {
    openRecording();
    window_->Command(cmd::kVideo);
    window_->Command(cmd::kAudio);
    ASSERT_FALSE(state().videoOn);
    ASSERT_FALSE(state().audioOn);
    window_->Command(cmd::kPlay);
    EXPECT_TRUE(state().playing);
    EXPECT_TRUE(state().videoOn);
    EXPECT_TRUE(state().audioOn);
    window_->Command(cmd::kStop);
}

TEST_F(MainWindow, PlayAtTheEndGoesToTheStart) {
    openRecording();
    timeline().SetPosition(state().totalLength);
    window_->Command(cmd::kPlay);
    // At the end Play only rewinds. A second Play would be needed to start a run from 0.
    EXPECT_FALSE(state().playing);
    EXPECT_EQ(timeline().Position(), 0u);
    EXPECT_EQ(window_->DisplayedTime(), 0u);
}

TEST_F(MainWindow, PlayingASelectionEndsAtItsEnd) {
    openRecording();
    timeline().SetSelection(1000, 1600);
    window_->Command(cmd::kPlay);
    // The run starts at the selection's start, although the position was not set there beforehand.
    EXPECT_EQ(timeline().Position(), 1000u);
    EXPECT_EQ(window_->DisplayedTime(), 1000u);
    ASSERT_TRUE(state().playing);
    // The run ends by itself (message 4027) shortly after the selection's end.
    EXPECT_TRUE(pumpUntil([&] { return !state().playing; }, 5000));
    // The selection ends at 1600, and 200 ms of overshoot is allowed because the run is stopped by
    // a message and not at an exact time.
    EXPECT_LE(window_->DisplayedTime(), 1800u);
    EXPECT_TRUE(window_->ToolbarButton(cmd::kPlay).enabled);
}

TEST_F(MainWindow, BackAndForwardTenSeconds) {
    openRecording();
    struct Case {
        const char* name;
        std::uint32_t from;
        int command;
        bool playing;
        std::uint32_t to;
    };
    // Steps of 10000 ms on a 30 s recording. 9000 - 10000 is cut to 0 and the run goes on from
    // there; 15000 - 10000 gives 5000; 5000 + 10000 gives 15000. 25000 + 10000 lies past the end,
    // so the run stops and the position returns to 0.
    const Case cases[] = {
        {"back from 9 s continues from 0", 9000, cmd::kBack, true, 0},
        {"back from 15 s", 15000, cmd::kBack, true, 5000},
        {"forward from 5 s", 5000, cmd::kForward, true, 15000},
        {"forward in the last 10 s goes to the start", 25000, cmd::kForward, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        timeline().SetPosition(c.from);
        window_->Command(cmd::kPlay);
        ASSERT_TRUE(state().playing);
        window_->Command(c.command);
        // Checked with no pumping since the command, so that position reports from the new run
        // have not yet moved the values away from the exact target.
        EXPECT_EQ(state().playing, c.playing);
        EXPECT_EQ(timeline().Position(), c.to);
        EXPECT_EQ(window_->DisplayedTime(), c.to);
        window_->Command(cmd::kStop);
        // Lets messages left over from the stopped run be handled now, before the next case starts
        // a run they could disturb.
        pumpFor(50);
    }
}

TEST_F(MainWindow, BackResumesAPausedRun) {
    openRecording();
    timeline().SetPosition(12000);
    window_->Command(cmd::kPlay);
    window_->Command(cmd::kPause);
    ASSERT_TRUE(state().paused);
    window_->Command(cmd::kBack);
    EXPECT_TRUE(state().playing);
    EXPECT_FALSE(state().paused);
    // Back takes 12000 to 2000. Waiting for 2300 shows that playback really moves again, beyond
    // the state flags having changed.
    EXPECT_TRUE(pumpUntil([&] { return window_->DisplayedTime() >= 2300; }, 4000));
    window_->Command(cmd::kStop);
}

TEST_F(MainWindow, PositionReportsFarFromTheDisplayAreDropped) {
    openRecording();
    timeline().SetPosition(10000);
    window_->Command(cmd::kPlay);
    window_->Command(cmd::kPause);
    ASSERT_TRUE(state().paused);
    pumpFor(100);
    // Read after the pause has settled, so late reports do not shift the base. It is about 10000,
    // and the reports below are measured from it.
    const std::uint32_t shown = window_->DisplayedTime();
    window_->Message(kMsgPosition, shown + 6000, 0);
    EXPECT_EQ(window_->DisplayedTime(), shown);
    window_->Message(kMsgPosition, shown - 6000, 0);
    EXPECT_EQ(window_->DisplayedTime(), shown);
    // 4000 away is near enough and is shown even while paused, whereas 6000 in either direction
    // was dropped. The distance counts from the time now displayed, so this report also moves the
    // base for the next one.
    window_->Message(kMsgPosition, shown + 4000, 0);
    EXPECT_EQ(window_->DisplayedTime(), shown + 4000);
    EXPECT_EQ(timeline().Position(), shown + 4000);
    // Posted to the window's handle as the player posts it.
    ASSERT_TRUE(os::postMessage(window_->NotifyHandle(), kMsgPosition, shown + 7000, 0));
    // 7000 from the first base would be too far, but the display has since moved on by 4000, which
    // leaves a distance of 3000.
    EXPECT_TRUE(pumpUntil([&] { return window_->DisplayedTime() == shown + 7000; }, 1000));
    // Not playing: reports are not shown.
    window_->Command(cmd::kStop);
    // Just 500 from the display, so distance cannot be the reason it is ignored; the stopped state
    // is.
    window_->Message(kMsgPosition, shown + 7500, 0);
    EXPECT_EQ(window_->DisplayedTime(), shown + 7000);
}

TEST_F(MainWindow, RunEndedAtZeroResetsThePosition) {
    openRecording();
    timeline().SetPosition(3000);
    window_->Command(cmd::kPlay);
    // Handed straight to the window while the run is still playing, so the test need not wait for
    // the player to reach an end.
    window_->Message(kMsgRunEnded, 0, 0);
    EXPECT_FALSE(state().playing);
    EXPECT_EQ(window_->DisplayedTime(), 0u);
    EXPECT_EQ(timeline().Position(), 0u);
    EXPECT_TRUE(window_->ToolbarButton(cmd::kPlay).enabled);
}

TEST_F(MainWindow, ArrowHomeAndEndKeys) {
    openRecording();
    const std::uint32_t total = state().totalLength;
    key(Qt::Key_Left);
    EXPECT_EQ(timeline().Position(), 0u) << "left at 0 does nothing";
    key(Qt::Key_Right);
    EXPECT_EQ(timeline().Position(), 10000u);
    EXPECT_EQ(window_->DisplayedTime(), 10000u);
    key(Qt::Key_Left);
    EXPECT_EQ(timeline().Position(), 0u);
    // 3000 before the end, a full step of 10000 would overshoot by 7000.
    timeline().SetPosition(total - 3000);
    key(Qt::Key_Right);
    EXPECT_EQ(timeline().Position(), total) << "capped at the total length";
    EXPECT_EQ(window_->DisplayedTime(), total);
    key(Qt::Key_Right);
    EXPECT_EQ(timeline().Position(), total) << "right at the end does nothing";
    timeline().SetPosition(4000);
    key(Qt::Key_Left);
    EXPECT_EQ(timeline().Position(), 0u) << "not below 0";
    // Sets a selection so that End can be seen to clear it as well as move the position.
    timeline().SetSelection(2000, 3000);
    key(Qt::Key_End);
    EXPECT_EQ(timeline().Position(), total);
    EXPECT_FALSE(timeline().HasSelection());
    key(Qt::Key_Home);
    EXPECT_EQ(timeline().Position(), 0u);
    EXPECT_EQ(window_->DisplayedTime(), 0u);
}

TEST_F(MainWindow, RecordingShorterThan100Ms) {
    t::RecordingOptions options;
    options.durationMs = 60;
    options.screenIntervalMs = 20;
    options.chunkSpanMs = 60;
    options.audio = false;
    const std::string path = scratch().path("short.nrf");
    t::writeFileBytes(path, t::makeDistributionRecording(options).bytes);
    create();
    ASSERT_TRUE(window_->OpenRecording(t::utf8ToUtf16(path)));
    ASSERT_LT(state().totalLength, 100u);
    EXPECT_FALSE(window_->ToolbarButton(cmd::kPlay).enabled);
    // A position other than 0 is needed here: with 0 the check below would pass even if the
    // command did update the display.
    timeline().SetPosition(40);
    window_->Command(cmd::kShowPosition);
    EXPECT_EQ(window_->DisplayedTime(), 0u) << "show position does nothing";
}

TEST_F(MainWindow, AudioChannelIgnoresChangesWithin200Ms) {
    openRecording();
    ASSERT_TRUE(state().audioOn);
    // Slightly more than the 200 ms limit, so an audio change made while opening cannot block the
    // first command.
    pumpFor(210);
    window_->Command(cmd::kAudio);
    EXPECT_FALSE(state().audioOn);
    window_->Command(cmd::kAudio);
    EXPECT_FALSE(state().audioOn) << "the second change came too soon";
    // The early change is dropped and not postponed: audio is still off after this wait, and it
    // takes another command to turn it on.
    pumpFor(210);
    window_->Command(cmd::kAudio);
    EXPECT_TRUE(state().audioOn);
    // The video channel has no delay.
    window_->Command(cmd::kVideo);
    window_->Command(cmd::kVideo);
    EXPECT_TRUE(state().videoOn);
}

TEST_F(MainWindow, BothChannelsOffPausesAndOneOnResumes) {
    openRecording();
    window_->Command(cmd::kPlay);
    pumpFor(210);
    window_->Command(cmd::kVideo);
    EXPECT_FALSE(state().paused) << "audio still on";
    window_->Command(cmd::kAudio);
    EXPECT_TRUE(state().paused) << "automatic pause";
    EXPECT_TRUE(window_->ToolbarButton(cmd::kPause).pressed);
    // Video is the channel switched back on because an audio command this soon after the last one
    // would be ignored.
    window_->Command(cmd::kVideo);
    EXPECT_FALSE(state().paused) << "automatic resume";
    window_->Command(cmd::kStop);
}

// Segments 5-8 s and 15-20 s. A jump from a paused run starts a new run at the segment and
// pauses it there.
TEST_F(MainWindow, NextSegmentWhilePausedStaysPaused) {
    openRecording();
    window_->Command(cmd::kPlay);
    window_->Command(cmd::kPause);
    window_->Command(cmd::kNextSegmentButton);
    EXPECT_EQ(timeline().Position(), 5000u);
    EXPECT_EQ(window_->DisplayedTime(), 5000u);
    EXPECT_TRUE(state().playing);
    EXPECT_TRUE(state().paused) << "stays paused at the segment start";
    EXPECT_TRUE(window_->ToolbarButton(cmd::kPause).pressed);
    // A run that was not really paused would have moved the display on within this time.
    pumpFor(300);
    EXPECT_EQ(window_->DisplayedTime(), 5000u);
    window_->Command(cmd::kStop);
}

TEST_F(MainWindow, PreviousSegmentAndNoSegmentBeyond) {
    openRecording();
    // Inside the second segment, which starts at 15000.
    timeline().SetPosition(16000);
    window_->Command(cmd::kPlay);
    window_->Command(cmd::kNextSegment);
    EXPECT_EQ(timeline().Position(), 16000u) << "no segment starts after the last start";
    window_->Command(cmd::kPrevSegment);
    // Previous goes to the segment before the current one, not back to the start at 15000 of the
    // segment being played.
    EXPECT_EQ(timeline().Position(), 5000u);
    EXPECT_EQ(window_->DisplayedTime(), 5000u);
    EXPECT_FALSE(state().paused);
    window_->Command(cmd::kStop);
    // Not playing: the commands do nothing.
    window_->Command(cmd::kNextSegment);
    EXPECT_EQ(timeline().Position(), 5000u);
}

TEST_F(MainWindow, LayoutFollowsTheClientSize) {
    openRecording();
    QWidget* preview = window_->Preview();
    for (QSize windowSize : {QSize(1280, 900), QSize(640, 480), QSize(330, 700)}) {
        window_->resize(windowSize);
        pumpFor(20);
        const QSize size = window_->Client()->size();
        const MainLayout& l = window_->LastLayout();
        SCOPED_TRACE(windowSize.width());
        EXPECT_EQ(preview->geometry(), l.preview);
        const int hb = l.editToolbar.height();
        // 30 s fit without a scroll bar only in the wide window.
        const int ht = size.width() - 28 >= 80 * 4 + 8 ? 158 : 176;
        // The limit works out at a client width of 356. A width of 330 leaves 302, less than the
        // 328 needed, and gets the taller timeline; 640 and 1280 get 158.
        EXPECT_EQ(l.timelineHeight, ht);
        int hp = std::max(0, size.height() - (ht + hb + 30));
        // The preview keeps a 4:3 shape. Its height comes from the space left over, unless the
        // matching width exceeds the client; then the width decides, so 330 wide gives 330 * 60 /
        // 80 = 247 after rounding down.
        if (hp * 80 / 60 > size.width())
            hp = size.width() * 60 / 80;
        EXPECT_EQ(l.preview.height(), hp);
        // The timeline starts 23 from the left, and a width 26 less than the client leaves 3 at
        // the right. It ends 2 above the bottom.
        EXPECT_EQ(l.timeline, QRect(23, size.height() - ht - 2, size.width() - 26, ht));
        EXPECT_EQ(window_->Client()->findChild<QWidget*>("audioButton")->geometry(), l.audioButton);
    }
}

TEST_F(MainWindow, WithoutTheEngineOpeningDoesNothing) {
    const std::string empty = scratch().path("no-engine");
    std::filesystem::create_directories(empty);
    // Replaces the window from SetUp, which was given the real program folder, before create() is
    // called.
    window_ = std::make_unique<CMainDlg>(*resources_, t::utf8ToUtf16(empty));
    // Creation must succeed even though the path it is given cannot be opened.
    create(t::utf8ToUtf16(recordingPath()));
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(state().fileOpen);
    EXPECT_EQ(window_->Editor(), nullptr);
    EXPECT_FALSE(window_->OpenRecording(t::utf8ToUtf16(recordingPath())));
    // With no editor bound, these commands have to return without using it.
    window_->Command(cmd::kPlay);
    window_->Command(cmd::kGoEnd);
    EXPECT_FALSE(state().playing);
}

} // namespace
