// The timeline driven with synthesized mouse events, the engine's own segment list and a
// player that hands out thumbnails and levels.
#include "EditorMediaCtrl.h"

#include "ControlsTestApp.h"
#include "SegmentProcess.h"
#include "platform/Module.h"
#include "platform/Path.h"

#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using norvi::IPlayer;
using norvi::ISegmentInfo;
using norvi::SegmentRecord;
using norvi::editor::CEditorMediaCtrl;
namespace os = norvi::os;

namespace {

// An 80 x 60, 24-bit bitmap file of one colour: the player's thumbnail layout.
std::vector<std::uint8_t> thumbnailFile(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // 54 bytes of headers and 80 * 60 * 3 = 14400 bytes of pixels. A row takes 240 bytes, already
    // a multiple of four, so the rows need no padding.
    std::vector<std::uint8_t> f(14454, 0);
    // Bitmap headers store their numbers with the lowest byte first.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + i] = std::uint8_t(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, 14454);
    // The pixels begin right after the 14-byte file header and the 40-byte information header.
    put32(10, 54);
    put32(14, 40);
    put32(18, 80);
    put32(22, 60);
    f[26] = 1;
    f[28] = 24;
    // Bitmap pixels are stored blue, green, red. Since all are the same colour, the bottom-up
    // order of the rows does not matter.
    for (std::size_t i = 54; i + 2 < f.size(); i += 3) {
        f[i] = b;
        f[i + 1] = g;
        f[i + 2] = r;
    }
    return f;
}

// Playback calls do nothing here. The two queries log what was asked and answer from the public
// fields, which a test sets beforehand. The returned pointers lead into this object's own vectors,
// so a new level request can invalidate the previous answer.
class FakePlayer : public IPlayer {
public:
    void SetNotifyWindow(std::uintptr_t) override {}
    void SetOwnerWindow(std::uintptr_t) override {}
    void SetView(std::uintptr_t, std::uintptr_t) override {}
    std::uintptr_t PlayRange(std::uint32_t, std::uint32_t, std::int32_t, std::int32_t,
                             std::int32_t) override {
        return 0;
    }
    std::uintptr_t PausePlayback() override { return 0; }
    std::uintptr_t StopPlayback(std::int32_t, std::int32_t) override { return 0; }
    std::uintptr_t Spare() override { return 0; }
    std::uintptr_t StepPlayback(std::uint32_t, std::int32_t, std::int32_t) override { return 0; }
    std::uintptr_t ResumePlayback() override { return 0; }
    std::uintptr_t RefreshView() override { return 0; }
    std::uintptr_t SwitchStreams(std::int32_t, std::int32_t) override { return 0; }
    const std::uint8_t* GetThumbnail(std::uint32_t time, std::uint32_t* length) override {
        // Logged before the answer is decided, so a test also counts requests that got nothing.
        thumbnailCalls.push_back(time);
        if (!answer)
            return nullptr;
        *length = std::uint32_t(thumbnail.size());
        return thumbnail.data();
    }
    const std::uint16_t* GetVolumeLevels(std::uint32_t from, std::uint32_t to,
                                         std::uint32_t* length) override {
        levelCalls.emplace_back(from, to);
        if (!answer)
            return nullptr;
        // Without an override the count follows the range: 0..60000 gives 480 levels. levelCount
        // forces another number, which lets a test send more than the control accepts.
        levels.assign(levelCount ? levelCount : (to - from) / 125, level);
        *length = std::uint32_t(levels.size());
        return levels.data();
    }
    void* ConvertToPcm(std::uintptr_t, const void*, std::uintptr_t, std::uint32_t*, std::uint32_t*,
                       std::uint32_t*) override {
        return nullptr;
    }

    bool answer = true;
    std::vector<std::uint8_t> thumbnail = thumbnailFile(255, 0, 0);
    std::uint16_t level = 0;
    std::uint32_t levelCount = 0; // 0: one per 125 ms asked for
    std::vector<std::uint16_t> levels;
    std::vector<std::uint32_t> thumbnailCalls;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> levelCalls;
};

// Uses the real segment list, so the limits and changes under test run against real records. Only
// the player and the state flags are made up.
class Owner : public norvi::editor::ITimelineOwner {
public:
    ISegmentInfo* SegmentInfo() override { return &segments; }
    IPlayer* Player() override { return withPlayer ? &player : nullptr; }
    std::int32_t ModifySegment(SegmentRecord* s, const SegmentRecord* v, std::int32_t) override {
        // Counts the calls, so a test can tell one change on release from a change on every mouse
        // move.
        ++modifications;
        return segments.ModifySegment(s, v, 1);
    }
    std::int32_t ModifyMarker(SegmentRecord* m, const SegmentRecord* v, std::int32_t) override {
        ++modifications;
        return segments.ModifyMarker(m, v, 1);
    }
    bool VideoOn() const override { return video; }
    bool AudioOn() const override { return audio; }
    bool Playing() const override { return playing; }
    bool Paused() const override { return paused; }
    bool CanPaste() const override { return canPaste; }

    SegmentRecord* AddSegment(std::uint32_t start, std::uint32_t end, const char* name) {
        SegmentRecord r;
        // The record is copied field by field from the arguments. The name is cut to the field,
        // but its length is taken from the whole text, so test names have to be short enough to
        // fit.
        r.start = start;
        r.end = end;
        std::strncpy(r.name, name, sizeof(r.name) - 1);
        r.nameLength = std::uint8_t(std::strlen(name));
        // Hands back the list's own record. Tests keep the pointer and watch its times change
        // after a drag.
        return segments.AddSegment(&r, 1);
    }
    SegmentRecord* AddMarker(std::uint32_t time, const char* name) {
        SegmentRecord r;
        // A marker is a single point in time, so only the start is set.
        r.start = time;
        std::strncpy(r.name, name, sizeof(r.name) - 1);
        r.nameLength = std::uint8_t(std::strlen(name));
        return segments.AddMarker(&r, 1);
    }

    norvi::CSegmentProcess segments;
    FakePlayer player;
    bool withPlayer = true;
    bool video = true;
    bool audio = true;
    bool playing = false;
    bool paused = false;
    bool canPaste = false;
    int modifications = 0;
};

os::ResourceModules faceModules() {
    const char* bin = std::getenv("NORVI_BIN_DIR");
    EXPECT_NE(bin, nullptr) << "NORVI_BIN_DIR is not set";
    return os::ResourceModules(
        os::Module::load(os::fromNative(std::string(bin ? bin : "") + "/norviface.so")),
        os::Module());
}

class EditorMediaCtrlTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 408; // 50 s visible

    void SetUp() override {
        norvi::editor::ensureTestApplication();
        ctrl_ = std::make_unique<CEditorMediaCtrl>(modules_);
        // The scroll bar's height is added so that the rows keep their full height when the bar is
        // shown.
        ctrl_->resize(kWidth, CEditorMediaCtrl::kHeight + CEditorMediaCtrl::kScrollBarHeight);
        ctrl_->show();
        ctrl_->Attach(&owner_);
        QObject::connect(ctrl_.get(), &CEditorMediaCtrl::command,
                         [this](int id, quintptr param) { commands_.emplace_back(id, param); });
        // Replaces the confirmation dialog: the text is kept for the test, and answer_ plays the
        // user.
        ctrl_->SetQuestion([this](const QString& text, const QString& caption) {
            questions_.push_back(text);
            EXPECT_FALSE(caption.isEmpty());
            return answer_;
        });
        // Replaces the popup menu, which would block the test. It notes each item's number and
        // whether it is enabled, then returns pick_ as the chosen command. Items without a number
        // are passed over.
        ctrl_->SetMenuTracker([this](QMenu& menu, QPoint) {
            MenuSeen seen;
            for (QAction* a : menu.actions())
                if (a->data().toInt() != 0)
                    seen.items.emplace_back(a->data().toInt(), a->isEnabled());
            menus_.push_back(seen);
            return pick_;
        });
    }
    // The control's callbacks write into vectors declared after it, which would be destroyed
    // before it. Ending the control here makes sure that none of them runs too late.
    void TearDown() override { ctrl_.reset(); }

    // Tests that need a recording start here: the length is set first, then everything is
    // refreshed for it.
    void Open(std::uint32_t total) {
        ctrl_->SetTotal(total);
        ctrl_->Refresh(true);
    }
    int X(std::uint32_t t) const { return ctrl_->XOf(t); }
    void Press(int x, int y) { QTest::mousePress(ctrl_.get(), Qt::LeftButton, {}, QPoint(x, y)); }
    void Move(int x, int y) {
        // Built by hand with the left button held, so the control takes the move as part of a
        // drag.
        QMouseEvent e(QEvent::MouseMove, QPointF(x, y), ctrl_->mapToGlobal(QPointF(x, y)),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(ctrl_.get(), &e);
    }
    void Release(int x, int y) {
        QTest::mouseRelease(ctrl_.get(), Qt::LeftButton, {}, QPoint(x, y));
    }
    void Click(int x, int y) {
        Press(x, y);
        Release(x, y);
    }
    // Two moves are sent, one halfway and one at the target. Tests that expect a single report or
    // change per drag depend on there being more than one move.
    void Drag(int x0, int x1, int y) {
        Press(x0, y);
        Move((x0 + x1) / 2, y);
        Move(x1, y);
        Release(x1, y);
    }
    void RightClick(int x, int y) {
        QTest::mouseClick(ctrl_.get(), Qt::RightButton, {}, QPoint(x, y));
    }
    // Searches every command since the start of the test or the last clear(), in any position.
    bool Sent(int id) const {
        for (const auto& c : commands_)
            if (c.first == id)
                return true;
        return false;
    }
    QImage Grab() { return ctrl_->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // What one opened menu contained: the number of each item and whether it could be chosen.
    struct MenuSeen {
        std::vector<std::pair<int, bool>> items;
        bool has(int id) const {
            for (const auto& i : items)
                if (i.first == id)
                    return true;
            return false;
        }
    };

    os::ResourceModules modules_ = faceModules();
    Owner owner_;
    std::unique_ptr<CEditorMediaCtrl> ctrl_;
    std::vector<std::pair<int, quintptr>> commands_;
    std::vector<QString> questions_;
    std::vector<MenuSeen> menus_;
    bool answer_ = true;
    int pick_ = 0;
};

// ---- scale and geometry --------------------------------------------------------------------

TEST_F(EditorMediaCtrlTest, ContentWidthHasOneCellMoreAndAnotherForAPartialCell) {
    const struct {
        // A width is 8 + 80 * (whole cells + 1, and 1 more for a started cell). 65000 ms are 6
        // whole cells and a started one, so 8 + 80 * 8 = 648. An empty recording still gets one
        // cell, 88.
        std::uint32_t total;
        int width;
    } cases[] = {{0, 88}, {9999, 168}, {10000, 168}, {60000, 568}, {65000, 648}};
    for (const auto& c : cases)
        EXPECT_EQ(CEditorMediaCtrl::ContentWidthFor(c.total), c.width) << c.total;
}

TEST_F(EditorMediaCtrlTest, ScrollBarAppearsOnlyWhenTheContentIsWiderThanTheControl) {
    Open(45000); // 488 wide
    EXPECT_TRUE(ctrl_->ScrollBar()->isVisible());
    // The allowance depends on the width passed in: 408 is too narrow for the content of 488 and
    // costs 18 pixels, while 488 is just enough and costs none.
    EXPECT_EQ(ctrl_->ScrollBarAllowance(kWidth), 18);
    EXPECT_EQ(ctrl_->ScrollBarAllowance(488), 0);
    Open(40000); // 408 wide: fits exactly
    EXPECT_FALSE(ctrl_->ScrollBar()->isVisible());
}

TEST_F(EditorMediaCtrlTest, TimeUnderXIsClampedToTheMarginAndFollowsTheScroll) {
    Open(200000);
    EXPECT_EQ(ctrl_->TimeAt(0), 0u);
    EXPECT_EQ(ctrl_->TimeAt(8), 0u);
    // 80 pixels stand for 10 s, so one pixel is 125 ms and x 9 is the first that differs from
    // zero.
    EXPECT_EQ(ctrl_->TimeAt(9), 125u);
    EXPECT_EQ(ctrl_->TimeAt(88), 10000u);
    ctrl_->SetPosition(120000); // scrolls to a whole cell
    EXPECT_EQ(ctrl_->Scroll(), 120000u);
    EXPECT_EQ(ctrl_->TimeAt(8), 120000u);
    // After the scroll the left margin stands for 120 s, so 130 s is one cell further: 8 + 80 =
    // 88.
    EXPECT_EQ(X(130000), 88);
    // The scroll bar reads back the same scroll.
    EXPECT_EQ(std::uint32_t(ctrl_->ScrollBar()->value()) / 80 * 10000, 120000u);
}

// ---- drawing -------------------------------------------------------------------------------

TEST_F(EditorMediaCtrlTest, RulerHasFullTicksAtCellsAndShortTicksBetween) {
    Open(60000);
    const QImage image = Grab();
    const QRgb black = qRgb(0, 0, 0);
    EXPECT_EQ(image.pixel(88, 5), black);  // cell start: whole ruler height
    // One second takes 8 pixels, so x 96 is the mark one second after the cell start at 88.
    EXPECT_EQ(image.pixel(96, 30), black); // short tick in the strip
    EXPECT_NE(image.pixel(96, 12), black); // not above the strip
    // The left margin is background; the video row is teal from the margin on.
    EXPECT_EQ(image.pixel(3, 60), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(50, 60), qRgb(0, 128, 128));
    // The end of the recording is a blue line two pixels wide at x(total) + 1.
    Open(45000);
    // x(45 s) is 8 + 360 = 368, so the line covers columns 369 and 370.
    const QImage end = Grab();
    EXPECT_EQ(end.pixel(X(45000) + 1, 120), qRgb(0, 0, 255));
    EXPECT_EQ(end.pixel(X(45000) + 2, 120), qRgb(0, 0, 255));
}

TEST_F(EditorMediaCtrlTest, LabelsAreDrawnOnlyWithARecordingAndBeforeTheContentEnd) {
    // Counts the pixels that are not white in the rows where the labels stand. The ranges used
    // below begin three pixels right of a cell's start, so the tick there is not taken for text.
    auto inked = [](const QImage& image, int x0, int x1) {
        int n = 0;
        for (int x = x0; x < x1; ++x)
            for (int y = 2; y < 24; ++y)
                n += image.pixel(x, y) != qRgb(255, 255, 255);
        return n;
    };
    // Without a recording one cell is still laid out, but it must carry no label.
    Open(0);
    EXPECT_EQ(inked(Grab(), 11, 80), 0);
    Open(15000); // content 248 wide: labels at x 8, 88, 168
    const QImage image = Grab();
    EXPECT_GT(inked(image, 11, 80), 0);
    EXPECT_GT(inked(image, 171, 240), 0);
    EXPECT_EQ(inked(image, 251, 320), 0);
}

TEST_F(EditorMediaCtrlTest, IconsSitOnTheIconRowAtTheirTimes) {
    Open(60000);
    // Comparing a picture from before with one from after finds the icons without knowing what
    // they look like.
    const QImage before = Grab();
    owner_.AddSegment(10000, 20000, "one");
    owner_.AddMarker(40000, "mark");
    ctrl_->Refresh(false);
    const QImage after = Grab();
    // An icon is 16 pixels wide and centred on its time, so the range starts 8 pixels to the left.
    // Rows 18..33 are the icon row.
    auto changed = [&](int x0) {
        int n = 0;
        for (int x = x0; x < x0 + 16; ++x)
            for (int y = 18; y < 34; ++y)
                n += before.pixel(x, y) != after.pixel(x, y);
        return n;
    };
    EXPECT_GT(changed(X(10000) - 8), 0);
    EXPECT_GT(changed(X(20000) - 8), 0);
    EXPECT_GT(changed(X(40000) - 8), 0);
    // The middle of the segment stays as it was: only its two ends have icons.
    EXPECT_EQ(changed(X(30000) - 8), 0);
}

// A damaged recording's segment list may reach past what could be read: only what lies
// inside the length is shown.
TEST_F(EditorMediaCtrlTest, ItemsPastTheLengthAreNotShown) {
    Open(20000);
    owner_.AddSegment(5000, 8000, "inside");
    ctrl_->Refresh(false);
    // The segment that fits is part of this first picture, so later differences can only come from
    // the items added next.
    const QImage before = Grab();
    owner_.AddSegment(25000, 30000, "past");
    // Starts inside the recording and ends outside it, the case between fully shown and fully
    // hidden.
    owner_.AddSegment(15000, 24000, "across");
    owner_.AddMarker(35000, "past");
    ctrl_->Refresh(false);
    const QImage after = Grab();
    int changed = 0;
    // The comparison starts at 19 s, to the right of the icon that the segment from 15 s might
    // have at its start.
    for (int x = X(19000); x < kWidth; ++x)
        for (int y = 18; y < 34; ++y)
            changed += before.pixel(x, y) != after.pixel(x, y);
    EXPECT_EQ(changed, 0);
}

TEST_F(EditorMediaCtrlTest, PositionMarkerIsCentredOnThePosition) {
    // Both positions used here lie within the 50 s in view, so nothing scrolls between the two
    // pictures.
    Open(60000);
    ctrl_->SetPosition(20000);
    const QImage before = Grab();
    ctrl_->SetPosition(30000);
    const QImage after = Grab();
    // The marker left x(20 s) and now covers x(30 s) +- 5, nothing else.
    int first = kWidth, last = -1;
    // Looking only from 25 s on leaves out the change at 20 s, where the marker was before.
    for (int x = X(25000); x < kWidth; ++x)
        for (int y = 36; y < 158; ++y)
            if (before.pixel(x, y) != after.pixel(x, y)) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    EXPECT_GE(first, X(30000) - 5);
    EXPECT_LE(last, X(30000) + 5);
    // If nothing had changed, first would still be the full width and last -1, and the two limits
    // above would hold for no reason. This check rules that out.
    EXPECT_GE(last, first);
    EXPECT_NE(before.pixel(X(20000), 60), after.pixel(X(20000), 60));
}

TEST_F(EditorMediaCtrlTest, SelectionInvertsTheRowsOfTheChannelsThatAreOn) {
    // Inverting takes each part from 255: the teal (0, 128, 128) becomes (255, 127, 127).
    const QRgb tealInverted = qRgb(255, 127, 127);
    const QRgb teal = qRgb(0, 128, 128);
    const QRgb white = qRgb(255, 255, 255);
    const QRgb black = qRgb(0, 0, 0);
    const struct {
        bool video, audio;
        // Row 60 is in the video row and row 120 in the audio row; each inverts with its own
        // channel. Row 96 inverts as soon as either is on, and row 157 stays white in every case.
        QRgb at60, at96, at120, at157;
    } cases[] = {
        {true, true, tealInverted, tealInverted, black, white},
        {true, false, tealInverted, teal, white, white},
        {false, true, teal, tealInverted, black, white},
        {false, false, teal, teal, white, white},
    };
    // No timer tick is run by the test, so the rows have their plain colours and no thumbnails or
    // levels.
    Open(60000);
    ctrl_->SetSelection(10000, 20000);
    const int x = X(15000);
    for (const auto& c : cases) {
        owner_.video = c.video;
        owner_.audio = c.audio;
        const QImage image = Grab();
        EXPECT_EQ(image.pixel(x, 60), c.at60) << c.video << c.audio;
        EXPECT_EQ(image.pixel(x, 96), c.at96) << c.video << c.audio;
        EXPECT_EQ(image.pixel(x, 120), c.at120) << c.video << c.audio;
        EXPECT_EQ(image.pixel(x, 157), c.at157) << c.video << c.audio;
        // A point outside the selection keeps its colour whatever the channels are.
        EXPECT_EQ(image.pixel(X(25000), 60), teal);
    }
}

// ---- levels and thumbnails -----------------------------------------------------------------

TEST_F(EditorMediaCtrlTest, LevelAmplitudeIsTheLoudnessBasePlusTheSignedRemainder) {
    // The amplitude does not simply rise with the level. It jumps from 3 to 14 between 2999 and
    // 3000 and from 11 to 17 between 4999 and 5000, yet 3003 gives only 10. The two highest values
    // check that large levels stay within the strip.
    const struct {
        std::uint16_t level;
        int amplitude;
    } cases[] = {{0, 0},     {2996, 0},  {2999, 3},  {3000, 14},   {3003, 10},
                 {4999, 11}, {5000, 17}, {5005, 15}, {0xFFFF, 14}, {0x8000, 14}};
    for (const auto& c : cases)
        EXPECT_EQ(CEditorMediaCtrl::LevelAmplitude(c.level), c.amplitude) << c.level;
}

TEST_F(EditorMediaCtrlTest, LevelStripIsAPolygonOfTheAmplitudeAroundTheAxis) {
    owner_.player.level = 5005; // amplitude 15
    Open(30000);
    // Called directly, so the levels are there at once and the test need not wait for the timer.
    ctrl_->TimerTick();
    const QImage image = Grab();
    // Column 100 is (100 - 8) * 125 = 11500 ms, well inside the 30 s, so the strip has its full
    // height there.
    const int x = 100;
    EXPECT_EQ(image.pixel(x, 128 + 15), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(x, 128 - 15), qRgb(0, 0, 0));
    // With amplitude 15 the shape must end before 17 pixels from the axis, which runs along row
    // 128.
    EXPECT_EQ(image.pixel(x, 128 + 17), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(x, 128 - 17), qRgb(255, 255, 255));
    // Up to the end of the recording's last whole level; after it only the axis.
    EXPECT_EQ(image.pixel(X(30000) + 20, 128 + 10), qRgb(255, 255, 255));
    // 20 pixels past the end are 2.5 s after it, where only the grey axis is left.
    EXPECT_EQ(image.pixel(X(30000) + 20, 128), qRgb(128, 128, 128));
}

TEST_F(EditorMediaCtrlTest, TimerFetchesEachThumbnailOnceAndLevelsOnlyForANewRange) {
    Open(400000);
    ctrl_->TimerTick();
    // The recording has 40 cells, but one tick asks for 30 of them at most, counted from the left
    // of the view.
    EXPECT_EQ(owner_.player.thumbnailCalls.size(), 30u);
    EXPECT_EQ(ctrl_->CachedThumbnails(), 30u);
    ASSERT_EQ(owner_.player.levelCalls.size(), 1u);
    EXPECT_EQ(owner_.player.levelCalls[0], std::make_pair(0u, 300000u));
    // The level range covers the same 30 cells: 300000 / 125 = 2400, which is also the most the
    // control accepts.
    EXPECT_EQ(ctrl_->LevelCount(), 2400u);
    ctrl_->TimerTick();
    // Nothing was scrolled, so the second tick finds everything in place and asks for nothing.
    EXPECT_EQ(owner_.player.thumbnailCalls.size(), 30u);
    EXPECT_EQ(owner_.player.levelCalls.size(), 1u);
    // A thumbnail is drawn at its cell's left edge, top of the video row.
    const QImage image = Grab();
    EXPECT_EQ(image.pixel(8 + 40, 36 + 30), qRgb(255, 0, 0));
    // Scrolling on asks for the cells not yet cached and a new level range; near the end
    // the view starts one cell past end - visible.
    ctrl_->SetPosition(370000);
    // 400 s less the 50 s in view is 350 s, and one cell more makes 360 s.
    EXPECT_EQ(ctrl_->Scroll(), 360000u);
    ctrl_->TimerTick();
    // From 360 s on only the cells 36 to 39 remain, all new, so 30 + 4 = 34.
    EXPECT_EQ(ctrl_->CachedThumbnails(), 34u);
    ASSERT_EQ(owner_.player.levelCalls.size(), 2u);
    EXPECT_EQ(owner_.player.levelCalls[1].first, ctrl_->Scroll());
    // The range is cut at the recording's end, not 300 s after its start.
    EXPECT_EQ(owner_.player.levelCalls[1].second, 400000u);
}

TEST_F(EditorMediaCtrlTest, TimerIgnoresTooManyLevelsAndRetriesUnansweredRequests) {
    Open(60000);
    // One more than the 2400 allowed, so the whole answer is dropped and not cut short.
    owner_.player.levelCount = 2401;
    ctrl_->TimerTick();
    EXPECT_EQ(ctrl_->LevelCount(), 0u);
    // From here the player returns null for every request, as one that has no answer yet.
    owner_.player.answer = false;
    owner_.player.levelCount = 0;
    ctrl_->TimerTick();
    EXPECT_EQ(ctrl_->LevelCount(), 0u);
    owner_.player.answer = true;
    // The failed requests were not remembered as done, so this tick asks again and gets
    // everything.
    ctrl_->TimerTick();
    EXPECT_EQ(ctrl_->LevelCount(), 480u); // 60 s of 125 ms levels
    EXPECT_EQ(ctrl_->CachedThumbnails(), 6u);
    // Nothing happens below 100 ms or without a player.
    const std::size_t calls = owner_.player.thumbnailCalls.size();
    ctrl_->Attach(&owner_);
    Open(99);
    ctrl_->TimerTick();
    // The owner now returns a null player, and the tick has to end without asking.
    owner_.withPlayer = false;
    Open(60000);
    ctrl_->TimerTick();
    EXPECT_EQ(owner_.player.thumbnailCalls.size(), calls);
}

// ---- left button ---------------------------------------------------------------------------

TEST_F(EditorMediaCtrlTest, ClickBeyondTheEndOnlyClearsTheSelection) {
    Open(60000);
    ctrl_->SetPosition(20000);
    ctrl_->SetSelection(10000, 30000);
    // 20 pixels past the end is still inside the control but stands for no time in the recording.
    Click(X(60000) + 20, 60);
    EXPECT_FALSE(ctrl_->HasSelection());
    EXPECT_EQ(ctrl_->Position(), 20000u);
    // 2295 goes out with a changed selection. 2140, which shows the position, does not, because
    // the position stayed at 20 s.
    EXPECT_TRUE(Sent(2295));
    EXPECT_FALSE(Sent(2140));
}

TEST_F(EditorMediaCtrlTest, ClickInARowSelectsOneCellShortenedAtTheEnd) {
    // A click selects the whole cell around it: 25 s gives 20..30 s. The last cell is cut at the
    // end, so 62 s gives 60..65 s, and a click exactly at the end still belongs to that cell.
    const struct {
        std::uint32_t time;
        int y;
        std::uint32_t start, end;
    } cases[] = {{25000, 60, 20000, 30000},
                 {5000, 120, 0, 10000},
                 {62000, 60, 60000, 65000},
                 {65000, 120, 60000, 65000}};
    Open(65000);
    for (const auto& c : cases) {
        // Needed before each click, since a click inside a selection left from the previous row
        // would clear it instead of making a new one.
        ctrl_->ClearSelection();
        // Keeps the position marker away from the clicked points; a press on the marker would drag
        // it.
        ctrl_->SetPosition(0);
        Click(X(c.time), c.y);
        EXPECT_EQ(ctrl_->SelectionStart(), c.start) << c.time;
        EXPECT_EQ(ctrl_->SelectionEnd(), c.end) << c.time;
    }
}

TEST_F(EditorMediaCtrlTest, ClickInsideTheSelectionClearsItAndBothChannelsOffIgnoresTheMouse) {
    Open(60000);
    ctrl_->SetSelection(10000, 30000);
    Click(X(20000), 60);
    EXPECT_FALSE(ctrl_->HasSelection());
    // With neither channel on, the same click that would otherwise select a cell has no effect and
    // sends no command.
    owner_.video = owner_.audio = false;
    commands_.clear();
    Click(X(20000), 60);
    EXPECT_FALSE(ctrl_->HasSelection());
    EXPECT_TRUE(commands_.empty());
}

TEST_F(EditorMediaCtrlTest, BandDragSelectsTheRangeBetweenPressAndCursor) {
    Open(60000);
    // Dragged from right to left on purpose: the earlier time must become the start all the same.
    // Unlike a click, a drag does not round to cells.
    Drag(X(30000), X(12000), 60);
    EXPECT_EQ(ctrl_->SelectionStart(), 12000u);
    EXPECT_EQ(ctrl_->SelectionEnd(), 30000u);
    // Dragging beyond the content end stops at the end of the recording.
    Drag(X(40000), X(60000) + 50, 120);
    EXPECT_EQ(ctrl_->SelectionStart(), 40000u);
    // The cursor went 50 pixels beyond the end, and the selection stops at 60 s.
    EXPECT_EQ(ctrl_->SelectionEnd(), 60000u);
}

TEST_F(EditorMediaCtrlTest, PositionMarkerDragMovesThePositionAndStopsPlayback) {
    Open(60000);
    ctrl_->SetPosition(10000);
    ctrl_->SetSelection(30000, 40000);
    owner_.playing = true;
    // The press lands on the marker, so this moves the position and does not start a selection.
    Drag(X(10000), X(20000), 120);
    EXPECT_EQ(ctrl_->Position(), 20000u);
    EXPECT_FALSE(ctrl_->HasSelection());
    // The drag consists of two moves, yet playback must be stopped only once.
    EXPECT_EQ(
        std::count_if(commands_.begin(), commands_.end(), [](auto& c) { return c.first == 32796; }),
        1);
    EXPECT_TRUE(Sent(2140));
    // Grabbing the marker while playing without moving it neither stops nor shows.
    commands_.clear();
    Click(X(20000), 120);
    EXPECT_FALSE(Sent(32796));
    EXPECT_FALSE(Sent(2140));
}

TEST_F(EditorMediaCtrlTest, RulerClickSelectsTheSegmentUnderTheCursor) {
    Open(60000);
    owner_.AddSegment(10000, 25000, "one");
    // Row 5 is in the ruler, where a click takes the whole segment: 10..25 s and not the cell
    // 10..20 s.
    Click(X(15000), 5);
    EXPECT_EQ(ctrl_->SelectionStart(), 10000u);
    EXPECT_EQ(ctrl_->SelectionEnd(), 25000u);
    EXPECT_TRUE(Sent(2295));
}

TEST_F(EditorMediaCtrlTest, DragOnTheLeftEdgeScrollsBackACell) {
    Open(200000);
    ctrl_->SetPosition(100000);
    const std::uint32_t scroll = ctrl_->Scroll();
    Press(X(110000), 60);
    // A cursor left of the control scrolls back by one cell for this one move.
    Move(-5, 60);
    Release(-5, 60);
    EXPECT_EQ(ctrl_->Scroll(), scroll - 10000);
    // The selection reaches to the new left edge, so it grows with the scrolling.
    EXPECT_EQ(ctrl_->SelectionStart(), scroll - 10000);
}

TEST_F(EditorMediaCtrlTest, DragOnTheRightEdgeScrollsForwardOnlyUntilTheEndIsInView) {
    Open(60000); // the end is in view from scroll 20 s on
    Press(X(5000), 120);
    for (int i = 0; i < 5; ++i)
        Move(kWidth + 3, 120);
    Release(kWidth + 3, 120);
    // The last scroll allowed is 60 s less the 50 s in view, plus one cell.
    EXPECT_EQ(ctrl_->Scroll(), 20000u);
    // The start is kept as a time and not as a pixel, so it stays at 5 s while the view moves
    // beneath it.
    EXPECT_EQ(ctrl_->SelectionStart(), 5000u);
    EXPECT_EQ(ctrl_->SelectionEnd(), 60000u);
}

// ---- ruler drags ---------------------------------------------------------------------------

TEST_F(EditorMediaCtrlTest, SegmentStartDragStopsAtThePreviousEndAndKeepsTenMs) {
    // A start can move between the end of the previous segment and 10 ms before its own end.
    // Aiming at 5 s stops at 10 s, and aiming at 38 s stops at 30000 - 10 = 29990. In the last row
    // the user says no and nothing changes.
    const struct {
        std::uint32_t to;
        bool yes;
        std::uint32_t start;
    } cases[] = {
        {25000, true, 25000}, // plain move
        {5000, true, 10000},  // previous segment ends at 10 s
        {38000, true, 29990}, // beyond its own end: 10 ms are left
        {25000, false, 20000},
    };
    Open(60000);
    for (const auto& c : cases) {
        // The drag changes the records, so each row builds its list anew.
        owner_.segments.Clear();
        owner_.AddSegment(0, 10000, "first");
        SegmentRecord* s = owner_.AddSegment(20000, 30000, "second");
        questions_.clear();
        answer_ = c.yes;
        Drag(X(20000), X(c.to), 25);
        // The question comes once for each drag, also when the target had to be limited, and it
        // names the segment.
        ASSERT_EQ(questions_.size(), 1u) << c.to;
        EXPECT_TRUE(questions_[0].contains("second"));
        EXPECT_EQ(s->start, c.start) << c.to;
        EXPECT_EQ(s->end, 30000u);
    }
}

TEST_F(EditorMediaCtrlTest, SegmentEndDragStopsAtTheNextStartAndAsksOnlyWhenItCanMove) {
    // An end can move between 10 ms after its own start and the start of the next segment. If it
    // is already at the limit in the direction of the drag, nothing could change, so no question
    // is asked.
    const struct {
        std::uint32_t start, end, to;
        bool asked;
        std::uint32_t newEnd;
    } cases[] = {
        {20000, 30000, 33000, true, 33000},
        {20000, 30000, 45000, true, 40000},  // next segment starts at 40 s
        {20000, 30000, 10000, true, 20010},  // keeps 10 ms
        {20000, 20010, 15000, false, 20010}, // already minimal, going left
        {20000, 40000, 45000, false, 40000}, // touching the next one, going right
    };
    Open(60000);
    for (const auto& c : cases) {
        owner_.segments.Clear();
        SegmentRecord* s = owner_.AddSegment(c.start, c.end, "mid");
        owner_.AddSegment(40000, 50000, "next");
        questions_.clear();
        // Press just right of the end so that the end, not the start, is grabbed.
        Drag(X(c.end) + 1, X(c.to) + 1, 25);
        EXPECT_EQ(questions_.size(), c.asked ? 1u : 0u) << c.to;
        EXPECT_EQ(s->end, c.newEnd) << c.to;
    }
}

TEST_F(EditorMediaCtrlTest, SegmentEndAtTheRecordingEndDoesNotMoveRight) {
    Open(60000);
    // Only 50 ms are left up to the end of the recording, and the control treats that as no room
    // to move.
    SegmentRecord* s = owner_.AddSegment(40000, 59950, "last");
    Drag(X(59950), X(60000) + 30, 25);
    EXPECT_TRUE(questions_.empty());
    EXPECT_EQ(s->end, 59950u);
}

TEST_F(EditorMediaCtrlTest, DraggedIconIsDrawnAtItsLimitedTime) {
    // 40 s fit the control exactly, so the end is visible and nothing scrolls during the drag.
    Open(40000);
    SegmentRecord* m = owner_.AddMarker(20000, "m");
    const QImage before = Grab();
    auto changed = [&](const QImage& image, int x0) {
        int n = 0;
        for (int x = x0; x < x0 + 16; ++x)
            for (int y = 18; y < 34; ++y)
                n += image.pixel(x, y) != before.pixel(x, y);
        return n;
    };
    // Beyond the end: shown at the end while dragging, and put there on release.
    Press(X(20000), 25);
    Move(X(40000) + 30, 25);
    // Taken between the move and the release, when the record itself has not been changed yet.
    const QImage during = Grab();
    Release(X(40000) + 30, 25);
    EXPECT_GT(changed(during, X(20000) - 8), 0);
    // The cursor is 30 pixels past the end, but the icon is drawn at the end, where the marker
    // will be put.
    EXPECT_GT(changed(during, X(40000) - 8), 0);
    EXPECT_EQ(changed(during, X(30000) - 8), 0);
    EXPECT_EQ(m->start, 40000u);
}

TEST_F(EditorMediaCtrlTest, MarkerDragMovesWithoutAQuestionWithinTheRecording) {
    Open(60000);
    SegmentRecord* m = owner_.AddMarker(30000, "m");
    Drag(X(30000), X(35000), 25);
    EXPECT_EQ(m->start, 35000u);
    // Unlike a segment's edge, a marker moves without asking.
    EXPECT_TRUE(questions_.empty());
    // One change for the whole drag, although it had two moves: the record is only written on
    // release.
    EXPECT_EQ(owner_.modifications, 1);
    Drag(X(35000), X(60000) + 40, 25);
    // The target past the end is cut to the length of the recording.
    EXPECT_EQ(m->start, 60000u);
}

// ---- double click, context menus, commands ----------------------------------------------

TEST_F(EditorMediaCtrlTest, DoubleClickMovesThePositionAndStopsPlayback) {
    Open(60000);
    ctrl_->SetSelection(0, 10000);
    owner_.playing = true;
    // The point is in the middle of a cell, and the position takes the exact time, not the cell's
    // start.
    QTest::mouseDClick(ctrl_.get(), Qt::LeftButton, {}, QPoint(X(42000), 60));
    EXPECT_EQ(ctrl_->Position(), 42000u);
    EXPECT_FALSE(ctrl_->HasSelection());
    EXPECT_TRUE(Sent(32796));
    EXPECT_TRUE(Sent(2140));
}

TEST_F(EditorMediaCtrlTest, RowMenuOpensOnlyOverARowWhoseChannelIsOn) {
    Open(60000);
    owner_.video = false;
    // The owner switches channels without telling the control, which therefore has to ask for the
    // state at each click.
    RightClick(X(20000), 60); // video row, video off
    EXPECT_TRUE(menus_.empty());
    RightClick(X(20000), 120); // audio row
    ASSERT_EQ(menus_.size(), 1u);
    // Its items are enabled by the timeline's rules before it shows.
    for (const auto& [id, on] : menus_[0].items)
        EXPECT_EQ(on, ctrl_->MenuItemStates().enabled(id)) << id;
    EXPECT_TRUE(menus_[0].has(2141));
    EXPECT_TRUE(menus_[0].has(2154));
    // What the owner does not offer is left out.
    ctrl_->LeaveOut({2154});
    RightClick(X(20000), 120);
    ASSERT_EQ(menus_.size(), 2u);
    EXPECT_FALSE(menus_[1].has(2154));
    // Leaving out one item must not disturb the others.
    EXPECT_TRUE(menus_[1].has(2141));
    RightClick(X(60000) + 30, 120); // beyond the content
    EXPECT_EQ(menus_.size(), 2u);
    // Below 100 ms a recording counts as empty, and the rows offer no menu even inside the
    // content.
    Open(99);
    RightClick(X(0) + 2, 120);
    EXPECT_EQ(menus_.size(), 2u);
}

TEST_F(EditorMediaCtrlTest, ItemMenuForwardsEditWithItsTargetAndGoesToTheEnd) {
    Open(60000);
    SegmentRecord* s = owner_.AddSegment(10000, 30000, "one");
    // The menu tracker will return this number, as if the user had chosen the edit item.
    pick_ = 2126;
    RightClick(X(10000), 25);
    ASSERT_EQ(menus_.size(), 1u);
    EXPECT_TRUE(menus_[0].has(2157));
    ASSERT_TRUE(Sent(2126));
    // The command carries the record's address, so the receiver knows which segment was meant.
    EXPECT_EQ(commands_.back(), std::make_pair(2126, quintptr(s)));
    // Show position at the end of the segment, with the selection hidden meanwhile.
    ctrl_->SetSelection(40000, 50000);
    pick_ = 2140;
    // The selection is hidden only while the command is being handled, so it has to be looked at
    // from inside the handler.
    bool hiddenWhileSent = false;
    QObject::connect(ctrl_.get(), &CEditorMediaCtrl::command, [&](int id, quintptr) {
        if (id == 2140)
            hiddenWhileSent = !ctrl_->HasSelection();
    });
    // Two pixels left of the end still hit its icon, so the position must go to the end itself and
    // not to the time under the cursor.
    RightClick(X(30000) - 2, 25);
    EXPECT_EQ(ctrl_->Position(), 30000u);
    EXPECT_TRUE(hiddenWhileSent);
    // The selection is back with its old start once the command has been handled.
    EXPECT_EQ(ctrl_->SelectionStart(), 40000u);
    // The target is forgotten once the menu is done.
    EXPECT_EQ(ctrl_->ContextTarget(), nullptr);
    // With both channels off the ruler offers no menu.
    owner_.video = owner_.audio = false;
    const std::size_t shown = menus_.size();
    RightClick(X(10000), 25);
    EXPECT_EQ(menus_.size(), shown);
}

TEST_F(EditorMediaCtrlTest, SelectAllAndOtherCommands) {
    Open(60000);
    // This command is carried out by the control itself, which selects the whole recording.
    ctrl_->HandleCommand(2121);
    EXPECT_EQ(ctrl_->SelectionStart(), 0u);
    EXPECT_EQ(ctrl_->SelectionEnd(), 60000u);
    // This one is passed on to the owner, with 0 as its parameter because no item was clicked.
    ctrl_->HandleCommand(2118);
    EXPECT_EQ(commands_.back(), std::make_pair(2118, quintptr(0)));
}

TEST_F(EditorMediaCtrlTest, MenuItemRules) {
    // The position at 25 s lies between the two segments, so both a previous and a next one exist.
    owner_.AddSegment(10000, 20000, "a");
    owner_.AddSegment(30000, 40000, "b");
    Open(60000);
    ctrl_->SetPosition(25000);

    auto states = ctrl_->MenuItemStates();
    EXPECT_TRUE(states.enabled(2141));
    // 32775 and 32776, the steps to the neighbouring segments, are off although both neighbours
    // exist; they appear in the enabled list below once playback runs.
    for (int id : {2142, 32796, 32773, 32777, 32775, 32776, 2140, 2118, 2117, 2120, 2156, 2119})
        EXPECT_FALSE(states.enabled(id)) << id;
    for (int id : {2131, 2121, 32792, 2124, 2154, 2144, 2145})
        EXPECT_TRUE(states.enabled(id)) << id;
    // The text number changes with the paused state: 15019 here, 15020 once the owner is paused.
    EXPECT_EQ(states.pauseText, 15019u);

    // The flags are changed together so that the items which were off come on in one go. Switching
    // the audio off has the opposite effect and disables 2154.
    owner_.playing = true;
    owner_.paused = true;
    owner_.audio = false;
    owner_.canPaste = true;
    ctrl_->SetSelection(30000, 40000);
    states = ctrl_->MenuItemStates();
    EXPECT_FALSE(states.enabled(2141));
    for (int id : {2142, 32796, 32773, 32777, 32775, 32776, 2140, 2118, 2119})
        EXPECT_TRUE(states.enabled(id)) << id;
    EXPECT_FALSE(states.enabled(2154));
    EXPECT_EQ(states.pauseText, 15020u);

    // No previous segment before the first, no next one after the last.
    ctrl_->SetPosition(5000);
    EXPECT_FALSE(ctrl_->MenuItemStates().enabled(32775));
    // After the start of the last segment there is nothing left to step to.
    ctrl_->SetPosition(45000);
    EXPECT_FALSE(ctrl_->MenuItemStates().enabled(32776));
    ctrl_->SetPosition(30000); // selection starts at the position
    EXPECT_FALSE(ctrl_->MenuItemStates().enabled(2140));
    // At the very end of the recording 2145 has nowhere to go.
    ctrl_->SetPosition(60000);
    EXPECT_FALSE(ctrl_->MenuItemStates().enabled(2145));

    Open(99);
    states = ctrl_->MenuItemStates();
    for (int id : {2141, 2142, 2121, 2131, 2144, 2118})
        EXPECT_FALSE(states.enabled(id)) << id;
    // 2119 follows the owner's CanPaste, which is still true, and works even with a recording that
    // is too short for the rest.
    EXPECT_TRUE(states.enabled(2119));

    QMenu menu;
    menu.addAction("x")->setData(2142);
    // The item is found by the number in its data. The owner is still paused, so its text is
    // replaced by the one for resuming.
    ctrl_->UpdateMenu(&menu);
    EXPECT_TRUE(menu.actions()[0]->text().contains("Resume"));
}

TEST_F(EditorMediaCtrlTest, TooltipNamesTheItemUnderTheRuler) {
    Open(60000);
    owner_.AddSegment(10000, 30000, "alpha");
    owner_.AddSegment(35000, 45000, "beta");
    owner_.AddMarker(50000, "pin");
    // Times near an edge still name the edge: 35.5 s is 4 pixels right of the start at 35 s.
    // Segments are numbered from 1, markers have a numbering of their own, and an empty text means
    // no tooltip.
    const struct {
        std::uint32_t time;
        int y;
        const char* text;
    } cases[] = {
        {10000, 10, "Start of segment 1: alpha"},
        {20000, 10, "Segment 1: alpha"},
        {30000, 10, "End of segment 1: alpha"},
        {35500, 30, "Start of segment 2: beta"},
        {50500, 10, "Marker 1: pin"},
        {20000, 60, ""},
        {5000, 10, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ctrl_->TooltipAt(QPoint(X(c.time), c.y)), QString::fromUtf8(c.text)) << c.time;
    // Hovering shows the item's text, not a text of its own.
    const QPoint at(X(50500), 10);
    // Sent directly, as Qt would after the mouse has rested, so the test need not wait for the
    // hover delay.
    QHelpEvent help(QEvent::ToolTip, at, ctrl_->mapToGlobal(at));
    QApplication::sendEvent(ctrl_.get(), &help);
    EXPECT_EQ(QToolTip::text(), QString("Marker 1: pin"));
}

TEST_F(EditorMediaCtrlTest, SegmentNamesInUtf16AreShownAsTheyAre) {
    SegmentRecord r;
    const char16_t wide[] = u"Ab";
    // Two UTF-16 characters take 4 bytes, and the length counts bytes, so it is 4 and not 2.
    std::memcpy(r.name, wide, 4);
    r.nameLength = 4;
    EXPECT_EQ(CEditorMediaCtrl::SegmentName(r), QString("Ab"));
    // The same record now holds a name with one byte per character, which must be read as such.
    std::strcpy(r.name, "plain");
    r.nameLength = 5;
    EXPECT_EQ(CEditorMediaCtrl::SegmentName(r), QString("plain"));
}

// ---- scrolling and following -------------------------------------------------------------

TEST_F(EditorMediaCtrlTest, SetPositionScrollsByCellsAndKeepsTheEndInView) {
    Open(200000); // 50 s visible
    // The rows depend on each other, because the view moves only when the position is out of
    // sight. 50 s is still visible at the right edge, 75 s moves to its own cell, and 195 s stops
    // at 200 - 50 + 10 = 160 s. From there 155 s is to the left and moves back to 150 s.
    const struct {
        std::uint32_t position, scroll;
    } cases[] = {{30000, 0},       {50000, 0},       {75000, 70000},
                 {195000, 160000}, {155000, 150000}, {5000, 0}};
    for (const auto& c : cases) {
        ctrl_->SetPosition(c.position);
        EXPECT_EQ(ctrl_->Scroll(), c.scroll) << c.position;
    }
    // Scrolling to a time without moving the position uses the same rule.
    ctrl_->ScrollTo(195000);
    EXPECT_EQ(ctrl_->Scroll(), 160000u);
    // The position is still the one from the last row.
    EXPECT_EQ(ctrl_->Position(), 5000u);
}

TEST_F(EditorMediaCtrlTest, FollowingMovesInStepsOfAtLeast100MsAndPagesByCells) {
    Open(200000);
    owner_.playing = true;
    ctrl_->FollowPosition(1000);
    EXPECT_EQ(ctrl_->Position(), 1000u);
    // Only 50 ms after the last accepted position, so it is ignored. The next call is measured
    // against 1000 and not 1050, which makes it 100 ms and enough.
    ctrl_->FollowPosition(1050);
    EXPECT_EQ(ctrl_->Position(), 1000u);
    ctrl_->FollowPosition(1100);
    EXPECT_EQ(ctrl_->Position(), 1100u);
    // Still within the first 50 s, so the view stays.
    ctrl_->FollowPosition(49900);
    EXPECT_EQ(ctrl_->Scroll(), 0u);
    ctrl_->FollowPosition(50100); // just passed the right edge
    EXPECT_EQ(ctrl_->Position(), 50100u);
    // Once the edge is passed the view turns a whole page, and the position is near the left side
    // again.
    EXPECT_EQ(ctrl_->Scroll(), 50000u);
    EXPECT_EQ(ctrl_->Scroll() % 10000, 0u);
    // Slightly left of the view: back one cell.
    ctrl_->FollowPosition(45000);
    EXPECT_EQ(ctrl_->Scroll(), 40000u);
    EXPECT_EQ(ctrl_->Position(), 45000u);
}

TEST_F(EditorMediaCtrlTest, SnapToSelectionScrollsBackCellByCell) {
    Open(200000);
    ctrl_->SetPosition(150000);
    ctrl_->SetSelection(42000, 60000);
    ctrl_->SnapToSelection();
    EXPECT_EQ(ctrl_->Position(), 42000u);
    // From 150 s the view goes back cell by cell until 42 s is visible, which first happens at 40
    // s.
    EXPECT_EQ(ctrl_->Scroll(), 40000u);
    ctrl_->ClearSelection();
    // Without a selection there is nothing to snap to, and the position stays.
    ctrl_->SnapToSelection();
    EXPECT_EQ(ctrl_->Position(), 42000u);
}

TEST_F(EditorMediaCtrlTest, ScrollBarMovesTheViewByWholeCells) {
    Open(200000);
    // The scroll bar counts pixels: 250 / 80 gives 3 whole cells, so the view goes to 30 s.
    ctrl_->ScrollBar()->setValue(250);
    EXPECT_EQ(ctrl_->Scroll(), 30000u);
    // A new width changes how much fits, but the view must still begin at the start of a cell.
    ctrl_->resize(600, ctrl_->height());
    EXPECT_EQ(ctrl_->Scroll() % 10000, 0u);
    // The content is 8 + 80 * 21 = 1688 pixels wide and now fits, so the scroll returns to 0 and
    // the bar is hidden.
    ctrl_->resize(2000, ctrl_->height());
    EXPECT_EQ(ctrl_->Scroll(), 0u);
    EXPECT_FALSE(ctrl_->ScrollBar()->isVisible());
}

TEST_F(EditorMediaCtrlTest, ResetForgetsTheRecording) {
    Open(60000);
    ctrl_->SetPosition(30000);
    ctrl_->SetSelection(0, 10000);
    // Fills the thumbnails and levels first, so that finding them empty after the reset proves
    // something.
    ctrl_->TimerTick();
    ctrl_->Reset();
    EXPECT_EQ(ctrl_->Total(), 0u);
    EXPECT_EQ(ctrl_->Position(), 0u);
    EXPECT_FALSE(ctrl_->HasSelection());
    EXPECT_EQ(ctrl_->CachedThumbnails(), 0u);
    EXPECT_EQ(ctrl_->LevelCount(), 0u);
}

} // namespace
