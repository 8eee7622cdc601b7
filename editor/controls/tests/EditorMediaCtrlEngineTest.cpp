// The timeline over the real engine: thumbnails and levels from the preview player of an
// opened recording, and a segment edge moved through the engine's own edit.
#include "ControlsTestApp.h"
#include "EditorMediaCtrl.h"
#include "engine/IEditor.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "testsupport/TempDir.h"
#include "testsupport/TimedRecording.h"

#include <QElapsedTimer>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

using norvi::SegmentRecord;
using norvi::editor::CEditorMediaCtrl;
namespace os = norvi::os;
namespace t = norvi::test;

namespace {

// The two function pointers lead into the loaded module, so they are valid only while it stays
// loaded.
struct EngineLibrary {
    os::Module module;
    norvi::ATNewInstanceFn create = nullptr;
    norvi::ATDeleteInstanceFn destroy = nullptr;
};

// Loaded once and kept: the audio library allocates when it loads.
EngineLibrary& engineLibrary() {
    // The object lives on the heap behind a static reference, so no destructor runs at exit and
    // the library is not unloaded by it.
    static EngineLibrary& library = *[] {
        auto* l = new EngineLibrary;
        l->module = os::Module::load(os::programFolder() + u"/" + os::libraryFileName(u"norvicut"));
        // A failed lookup is not reported here; SetUp checks both pointers before it uses them.
        l->create = l->module.function<norvi::ATNewInstanceFn>("ATNewInstance");
        l->destroy = l->module.function<norvi::ATDeleteInstanceFn>("ATDeleteInstance");
        return l;
    }();
    return library;
}

// The main window's part: the engine's lists and player, both channels on, not playing.
class EngineOwner : public norvi::editor::ITimelineOwner {
public:
    // Only borrows the engine: the fixture creates and destroys it, and this object must not be
    // used after that.
    explicit EngineOwner(norvi::IEditor* editor) : editor_(editor) {}
    norvi::ISegmentInfo* SegmentInfo() override { return editor_->GetSegmentInfo(); }
    norvi::IPlayer* Player() override { return editor_->GetPlayer(); }
    std::int32_t ModifySegment(SegmentRecord* s, const SegmentRecord* v,
                               std::int32_t undoable) override {
        return editor_->ModifySegment(s, v, undoable);
    }
    std::int32_t ModifyMarker(SegmentRecord* m, const SegmentRecord* v,
                              std::int32_t undoable) override {
        return editor_->ModifyMarker(m, v, undoable);
    }
    bool VideoOn() const override { return true; }
    bool AudioOn() const override { return true; }
    bool Playing() const override { return false; }
    bool Paused() const override { return false; }
    bool CanPaste() const override { return false; }

private:
    norvi::IEditor* editor_;
};

os::ResourceModules faceModules() {
    return os::ResourceModules(os::Module::load(os::programFolder() + u"/norviface.so"),
                               os::Module());
}

class EditorMediaCtrlEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument 0 keeps a value that the environment already has. It is set before the
        // engine library is first loaded.
        setenv("NORVI_AUDIO", "null", 0);
        norvi::editor::ensureTestApplication();
        EngineLibrary& library = engineLibrary();
        // A fatal failure here skips the test body, but TearDown still runs and must cope with an
        // engine that was never created.
        ASSERT_TRUE(library.create != nullptr && library.destroy != nullptr)
            << "norvicut not loaded: " << os::lastModuleError();
        editor_ = library.create();
        ASSERT_NE(editor_, nullptr);
    }
    void TearDown() override {
        // The control goes first because it works on the engine that is destroyed next.
        ctrl_.reset();
        if (editor_ != nullptr)
            engineLibrary().destroy();
    }

    os::ResourceModules modules_ = faceModules();
    norvi::IEditor* editor_ = nullptr;
    std::unique_ptr<CEditorMediaCtrl> ctrl_;
    t::TempDir dir_;
};

TEST_F(EditorMediaCtrlEngineTest, ThumbnailsAndLevelsComeFromThePreviewPlayer) {
    t::TimedRecordingOptions options;
    options.layout = t::Layout::Distribution;
    options.durationMs = 25000;
    // A frame every 500 ms puts 20 frames into each 10-second cell, which the frame check further
    // down relies on.
    options.frameMs = 500;
    options.chunkSpanMs = 5000;
    // Sound from 12 s on for 3 s, silence elsewhere. The loudness check samples 13.5 s and 5 s.
    options.bursts = {{12000, 3000}};
    t::makeTimedRecording(options).writeTo(dir_.path("timed.nrf"));
    ASSERT_EQ(editor_->OpenRecording(dir_.wpath("timed.nrf").c_str(), 0), 1);

    EngineOwner owner(editor_);
    ctrl_ = std::make_unique<CEditorMediaCtrl>(modules_);
    // 408 pixels are the 8-pixel margin and five cells of 80, so all 25 s are in view without
    // scrolling.
    ctrl_->resize(408, CEditorMediaCtrl::kHeight);
    ctrl_->show();
    ctrl_->Attach(&owner);
    const std::uint32_t total = editor_->GetDuration();
    ASSERT_GE(total, 25000u);
    ctrl_->SetTotal(total);

    // The timer asks again until the player answers.
    QElapsedTimer timer;
    timer.start();
    // Waiting runs the event loop and with it the control's timer. After 5 s the loop gives up and
    // the checks below fail.
    while ((ctrl_->CachedThumbnails() < 3 || ctrl_->LevelCount() == 0) && timer.elapsed() < 5000)
        QTest::qWait(50);
    // Rounded up to whole cells: 25000 ms need (25000 + 9999) / 10000 = 3 thumbnails.
    ASSERT_EQ(ctrl_->CachedThumbnails(), std::size_t((total + 9999) / 10000));
    EXPECT_EQ(ctrl_->LevelStart(), 0u);
    // One level covers 125 ms, so 25000 ms give 200 of them.
    EXPECT_EQ(ctrl_->LevelCount(), total / 125);

    const QImage image = ctrl_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Each cell shows a picture of its own 10 s of the recording.
    auto frameAt = [&](int x) {
        // The colour in the middle of a thumbnail encodes the frame number; a colour that belongs
        // to no frame gives an empty result.
        const QRgb p = image.pixel(x, 36 + 30);
        return t::timedFrame(
            {std::uint8_t(qRed(p)), std::uint8_t(qGreen(p)), std::uint8_t(qBlue(p))});
    };
    // Cell 1 is read at x 8 + 80 + 40 = 128 and covers 10..20 s, so its frame must be one of
    // 20..39.
    for (int cell = 0; cell < 3; ++cell) {
        const auto frame = frameAt(8 + 80 * cell + 40);
        ASSERT_TRUE(frame.has_value()) << cell;
        EXPECT_GE(*frame, std::uint32_t(cell * 20)) << cell;
        EXPECT_LT(*frame, std::uint32_t(cell * 20 + 20)) << cell;
    }
    // The level strip is loud in the burst and flat in the silence.
    auto ink = [&](int x) {
        // Counts the black pixels of one column of the level strip, which grow with the height of
        // the level drawn there.
        int n = 0;
        for (int y = 100; y < 156; ++y)
            n += image.pixel(x, y) == qRgb(0, 0, 0);
        return n;
    };
    EXPECT_GT(ink(ctrl_->XOf(13500)), ink(ctrl_->XOf(5000)) + 10);
}

TEST_F(EditorMediaCtrlEngineTest, DraggingASegmentEndChangesItInTheEngine) {
    t::TimedRecordingOptions options;
    options.layout = t::Layout::Distribution;
    options.durationMs = 20000;
    options.frameMs = 1000;
    t::makeTimedRecording(options).writeTo(dir_.path("timed.nrf"));
    ASSERT_EQ(editor_->OpenRecording(dir_.wpath("timed.nrf").c_str(), 0), 1);
    SegmentRecord values;
    values.start = 2000;
    values.end = 6000;
    std::strcpy(values.name, "intro");
    // The length is stored apart from the text and has to match it: "intro" has 5 characters.
    values.nameLength = 5;
    ASSERT_NE(editor_->AddSegment(&values, 1), 0);

    EngineOwner owner(editor_);
    ctrl_ = std::make_unique<CEditorMediaCtrl>(modules_);
    ctrl_->resize(408, CEditorMediaCtrl::kHeight);
    ctrl_->show();
    ctrl_->Attach(&owner);
    ctrl_->SetTotal(editor_->GetDuration());
    // Moving a segment edge asks for confirmation. Answering yes at once lets the drag finish
    // without a dialog.
    ctrl_->SetQuestion([](const QString&, const QString&) { return true; });
    // One pixel right of the end, so that the press takes the end. The target has the same extra
    // pixel, so it cancels out and the end lands on 9000 exactly.
    const int from = ctrl_->XOf(6000) + 1;
    const int to = ctrl_->XOf(9000) + 1;
    QTest::mousePress(ctrl_.get(), Qt::LeftButton, {}, QPoint(from, 25));
    // The event names the left button as held, which makes it part of a drag and not a plain
    // hover.
    QMouseEvent move(QEvent::MouseMove, QPointF(to, 25), ctrl_->mapToGlobal(QPointF(to, 25)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(ctrl_.get(), &move);
    QTest::mouseRelease(ctrl_.get(), Qt::LeftButton, {}, QPoint(to, 25));

    std::int32_t count = 0;
    SegmentRecord* const* list = editor_->GetSegmentInfo()->GetSegments(&count);
    // Must stop here if the count is wrong, because the first entry is read next.
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0]->start, 2000u);
    EXPECT_EQ(list[0]->end, 9000u);
}

} // namespace
