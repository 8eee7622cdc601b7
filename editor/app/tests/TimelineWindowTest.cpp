// The main window driven through its timeline: selections made with the mouse feed the edit
// commands, the timeline's commands reach the window, and its rows fill from the player.
#include "EditorWindowTest.h"
#include "RemoveFrameDlg.h"

#include <QApplication>
#include <QMouseEvent>

namespace {

using namespace norvi;
using namespace norvi::editor;
using namespace norvi::editor::test;

// Inside the video row of the timeline.
constexpr int kVideoRowY = 60;

class TimelineWindow : public EditorWindowTest {
protected:
    CEditorMediaCtrl& timeline() { return window_->Timeline(); }

    void mouse(QEvent::Type type, int x, Qt::MouseButtons buttons) {
        const QPointF local(x, kVideoRowY);
        QMouseEvent event(type, local, timeline().mapToGlobal(local), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(&timeline(), &event);
    }
    // A left-button band drag in the video row between two times.
    void drag(std::uint32_t from, std::uint32_t to) {
        const int x0 = timeline().XOf(from);
        const int x1 = timeline().XOf(to);
        mouse(QEvent::MouseButtonPress, x0, Qt::LeftButton);
        mouse(QEvent::MouseMove, (x0 + x1) / 2, Qt::LeftButton);
        mouse(QEvent::MouseMove, x1, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, x1, Qt::NoButton);
    }
};

TEST_F(TimelineWindow, SitsAtTheBottomWithItsLaidOutSize) {
    openNew();
    EXPECT_EQ(timeline().parentWidget(), window_->Client());
    EXPECT_TRUE(timeline().isVisible());
    EXPECT_EQ(timeline().geometry(), window_->LastLayout().timeline);
    EXPECT_EQ(timeline().Total(), state().totalLength);
}

// A dragged selection is what Remove frames and Cut take out; both end with a full refresh
// that leaves the timeline on the new length without a selection.
TEST_F(TimelineWindow, DraggedSelectionIsWhatTheEditsRemove) {
    struct Case {
        const char* name;
        int command;
        bool dialog;
    };
    const Case cases[] = {{"remove frames", cmd::kRemoveFrames, true}, {"cut", cmd::kCut, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openNew();
        const std::uint32_t total = state().totalLength;
        EXPECT_FALSE(window_->MenuItemEnabled(c.command));
        drag(2000, 6000);
        ASSERT_TRUE(timeline().HasSelection());
        EXPECT_EQ(timeline().SelectionStart(), 2000u);
        EXPECT_EQ(timeline().SelectionEnd(), 6000u);
        // The drag told the window to update its buttons and menus.
        EXPECT_TRUE(window_->ToolbarButton(cmd::kCut).enabled);
        EXPECT_TRUE(window_->MenuItemEnabled(c.command));

        std::uint32_t dialogStart = 0, dialogEnd = 0;
        if (c.dialog)
            prompts_.dialogs.push_back([&](QDialog& d) {
                auto& dialog = dynamic_cast<CRemoveFrameDlg&>(d);
                const bool ok = dialog.OnOK();
                dialogStart = dialog.GetStart();
                dialogEnd = dialog.GetEnd();
                return ok ? int(QDialog::Accepted) : int(QDialog::Rejected);
            });
        window_->Command(c.command);
        if (c.dialog) {
            EXPECT_EQ(dialogStart, 2000u);
            EXPECT_EQ(dialogEnd, 6000u);
        }
        EXPECT_NEAR(state().totalLength, total - 4000, 100);
        EXPECT_EQ(timeline().Total(), state().totalLength);
        EXPECT_FALSE(timeline().HasSelection());
        EXPECT_EQ(timeline().Position(), 0u);
        window_.reset();
        window_ = makeWindow();
    }
}

// Commands from the timeline's context menus carry a record pointer: only the engine's own
// records are acted on.
TEST_F(TimelineWindow, ContextDeleteActsOnlyOnTheEnginesRecords) {
    openNew();
    ISegmentInfo* info = window_->Editor()->GetSegmentInfo();
    std::int32_t count = 0;
    SegmentRecord* const* list = info->GetSegments(&count);
    ASSERT_EQ(count, 2);
    SegmentRecord stranger = *list[0];
    emit timeline().command(cmd::kDeleteSegment, quintptr(&stranger));
    info->GetSegments(&count);
    EXPECT_EQ(count, 2);
    emit timeline().command(cmd::kDeleteSegment, quintptr(list[0]));
    info->GetSegments(&count);
    EXPECT_EQ(count, 1);
}

TEST_F(TimelineWindow, ThumbnailsAndLevelsFillFromThePlayer) {
    openNew();
    ASSERT_NE(window_->Player(), nullptr);
    EXPECT_TRUE(pumpUntil([&] { return timeline().CachedThumbnails() > 0; }, 4000));
    EXPECT_TRUE(pumpUntil([&] { return timeline().LevelCount() > 0; }, 4000));
    // Closing lets everything go.
    window_->Command(cmd::kClose);
    EXPECT_EQ(timeline().CachedThumbnails(), 0u);
    EXPECT_EQ(timeline().Total(), 0u);
}

// The playback items of the menus are the timeline's: they follow the open recording.
TEST_F(TimelineWindow, PlaybackMenuItemsFollowTheRecording) {
    for (int id : {cmd::kPlay, cmd::kGoStart, cmd::kGoEnd})
        EXPECT_FALSE(window_->MenuItemEnabled(id)) << id;
    openNew();
    EXPECT_TRUE(window_->MenuItemEnabled(cmd::kPlay));
    EXPECT_TRUE(window_->MenuItemEnabled(cmd::kGoEnd));
    EXPECT_FALSE(window_->MenuItemEnabled(cmd::kGoStart)) << "already at the start";
}

} // namespace
