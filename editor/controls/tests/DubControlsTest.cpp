// The narration panel's slider and bitmap toolbar as widgets: what they paint from the
// resource bitmaps, the reports mouse and keyboard give, the delayed tooltip.
#include "AtSliderCtrl.h"
#include "NrvToolBarEx.h"
#include "ResourceImage.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "tests/ControlsTestApp.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>

namespace norvi::editor {
namespace {

const QColor kMagenta(255, 0, 255);

// Helpers that return a value cannot use ASSERT, which returns without one. The checks are
// therefore EXPECT, and a missing variable falls back to an empty folder so that no string is
// built from null.
os::ResourceModules faceModules() {
    const char* bin = std::getenv("NORVI_BIN_DIR");
    EXPECT_NE(bin, nullptr) << "NORVI_BIN_DIR is not set";
    os::Module module =
        os::Module::load(os::fromNative(std::string(bin ? bin : "") + "/norviface.so"));
    // Checked before the move below, which hands the module over to the returned object.
    EXPECT_TRUE(module) << os::lastModuleError();
    return os::ResourceModules(std::move(module), os::Module());
}

QRgb rgb(int r, int g, int b) {
    return qRgb(r, g, b) & RGB_MASK;
}

QRgb at(const QImage& shot, int x, int y) {
    return shot.pixel(x, y) & RGB_MASK;
}

// Pumps events until done() or 5 s passed.
template <typename Done> bool waitUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds costs no wait.
    while (!done() && clock.elapsed() < 5000) {
        // qWait runs the event loop, which lets the widget's own timers fire between two tests of
        // the condition.
        QTest::qWait(20);
    }
    return done();
}

// Turns each recorded signal into a pair of its first two arguments, code and position, so that a
// whole sequence can be compared in one check.
std::vector<std::pair<int, int>> reports(const QSignalSpy& spy) {
    std::vector<std::pair<int, int>> out;
    for (const QList<QVariant>& args : spy) {
        out.push_back({args.at(0).toInt(), args.at(1).toInt()});
    }
    return out;
}

class DubControlsTest : public testing::Test {
protected:
    void SetUp() override { ensureTestApplication(); }
};

// The panel's slider: 114 wide (so x 4..101 spans 0..100 with a 10-pixel thumb).
std::unique_ptr<CAtSliderCtrl> panelSlider(const QImage& thumb) {
    auto slider = std::make_unique<CAtSliderCtrl>();
    slider->resize(114, 28);
    EXPECT_TRUE(slider->setThumbBitmap(thumb));
    // The range message packs the minimum into the low word and the maximum into the high word, so
    // 100 << 16 means 0..100.
    slider->sendMessage(TBM_SETRANGE, 1, 100 << 16);
    slider->show();
    return slider;
}

QImage thumb10() {
    // The width of 10 matters: together with the slider's 114 pixels it gives the thumb a travel
    // of 97 pixels, from x 4 to 101.
    QImage image(10, 12, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 200));
    image.setPixel(0, 0, kMagenta.rgb());
    return image;
}

TEST_F(DubControlsTest, SliderPaintsChannelThumbAndBackground) {
    const os::ResourceModules modules = faceModules();
    CAtSliderCtrl slider;
    slider.resize(102, 28);
    ASSERT_TRUE(slider.setThumbBitmap(modules, 8135));
    EXPECT_EQ(slider.model().thumbWidth(), 9);
    EXPECT_EQ(slider.model().thumbHeight(), 17);
    // The slider takes its background from a larger picture. Its top at 47 less the picture's top
    // at 25 gives row 22, so slider pixel (50, 1) must equal picture pixel (77, 23).
    const QImage background = resourceBitmap(modules, 8130);
    ASSERT_FALSE(background.isNull());
    // As in the panel: the slider at (27, 47) over a background drawn at (0, 25).
    slider.setBackgroundBitmap(background, QRect(27, 22, 102, 28));
    // The maximum is set first, and the position then goes to it. That parks the thumb at the
    // right end, away from the channel's left end where the colours are sampled.
    slider.SetMax(100);
    slider.SetPos(100, true);
    const QImage shot = slider.grab().toImage();
    // The sample points come from the model's rectangle, so they follow the geometry instead of
    // repeating it.
    const SliderRect channel = slider.model().channelRect();
    // Frame, black inner line, channel colour.
    EXPECT_EQ(at(shot, channel.left, channel.top + 2), rgb(160, 160, 160));
    EXPECT_EQ(at(shot, channel.left + 1, channel.top + 2), rgb(0, 0, 0));
    EXPECT_EQ(at(shot, channel.left + 5, channel.top + 2), rgb(63, 63, 63));
    // The background picture shows where nothing else is drawn; no magenta anywhere.
    EXPECT_EQ(at(shot, 50, 1), background.pixel(27 + 50, 22 + 1) & RGB_MASK);
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            // ASSERT ends the test at the first magenta pixel, where EXPECT could report
            // thousands.
            ASSERT_NE(at(shot, x, y), kMagenta.rgb() & RGB_MASK) << x << "," << y;
        }
    }
    // At the maximum the thumb sits at the right end.
    EXPECT_EQ(slider.model().thumbRect().right, channel.right - 1);
    // The same channel point that was 63 grey must turn 128 grey when the slider is disabled.
    slider.setEnabled(false);
    EXPECT_EQ(at(slider.grab().toImage(), channel.left + 5, channel.top + 2), rgb(128, 128, 128));
}

TEST_F(DubControlsTest, SliderDragReportsTrackThenPositionThenEnd) {
    auto slider = panelSlider(thumb10());
    // The spy starts after the slider is set up, so only reports from the drag are recorded.
    QSignalSpy spy(slider.get(), &CAtSliderCtrl::hScroll);
    const SliderRect thumb = slider->model().thumbRect();
    ASSERT_EQ(thumb.left, 4);
    // The press at x 5 grips the thumb one pixel right of its left edge, and that offset is kept.
    // Moving to 50 puts the edge at 49, and (49 - 4) * 100 / 97 gives 46. Moving to 102 puts it at
    // 101, which gives 100.
    QTest::mousePress(slider.get(), Qt::LeftButton, {}, QPoint(5, thumb.top + 2));
    QTest::mouseMove(slider.get(), QPoint(50, thumb.top + 2));
    QTest::mouseMove(slider.get(), QPoint(102, thumb.top + 2));
    QTest::mouseRelease(slider.get(), Qt::LeftButton, {}, QPoint(102, thumb.top + 2));
    // Each move reports a track. The release then reports the final position and the end of the
    // drag, in that order.
    const std::vector<std::pair<int, int>> expected = {
        {TB_THUMBTRACK, 46}, {TB_THUMBTRACK, 100}, {TB_THUMBPOSITION, 100}, {TB_ENDTRACK, 100}};
    EXPECT_EQ(reports(spy), expected);
    EXPECT_EQ(slider->GetPos(), 100);
}

TEST_F(DubControlsTest, SliderClickInTheChannelMovesOnRelease) {
    auto slider = panelSlider(thumb10());
    QSignalSpy spy(slider.get(), &CAtSliderCtrl::hScroll);
    // This row is inside the channel, and x 60 is well clear of the thumb, which covers 4..13 at
    // position 0.
    const int y = slider->model().channelRect().top + 1;
    QTest::mousePress(slider.get(), Qt::LeftButton, {}, QPoint(60, y));
    EXPECT_EQ(slider->GetPos(), 0);
    EXPECT_TRUE(spy.isEmpty());
    QTest::mouseRelease(slider.get(), Qt::LeftButton, {}, QPoint(60, y));
    // The thumb is centred on the click: 60 less half of its 10 pixels is 55.
    EXPECT_EQ(slider->GetPos(), slider->model().positionFromX(55));
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy[0][0].toInt(), TB_THUMBPOSITION);
    // Disabled: nothing.
    slider->setEnabled(false);
    QTest::mouseClick(slider.get(), Qt::LeftButton, {}, QPoint(100, y));
    EXPECT_EQ(spy.size(), 1);
}

TEST_F(DubControlsTest, SliderKeyboardNeedsCtrl) {
    auto slider = panelSlider(thumb10());
    slider->setFocus();
    // Starting at 5 shows the clamping later on: a step of 10 down would give -5 and must stop at
    // 0.
    slider->SetPos(5);
    QSignalSpy spy(slider.get(), &CAtSliderCtrl::hScroll);
    QTest::keyPress(slider.get(), Qt::Key_Down);
    QTest::keyRelease(slider.get(), Qt::Key_Down);
    EXPECT_EQ(slider->GetPos(), 5);
    EXPECT_TRUE(spy.isEmpty());
    QTest::keyPress(slider.get(), Qt::Key_Down, Qt::ControlModifier);
    QTest::keyRelease(slider.get(), Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(slider->GetPos(), 0);
    // This key is pressed but not released, so the expected list ends with a track report. The
    // position report only comes with the release, as the first Ctrl pair shows.
    QTest::keyPress(slider.get(), Qt::Key_Up, Qt::ControlModifier);
    const std::vector<std::pair<int, int>> expected = {
        {TB_THUMBTRACK, 0}, {TB_THUMBPOSITION, 0}, {TB_THUMBTRACK, 10}};
    EXPECT_EQ(reports(spy), expected);
}

// The panel's transport toolbar: record, pause (disabled), stop.
std::unique_ptr<CNrvToolBarEx> transport(const os::ResourceModules& modules) {
    auto bar = std::make_unique<CNrvToolBarEx>();
    using Strip = CNrvToolBarEx::Strip;
    // Each strip holds its 18-pixel images side by side, and a button's image index selects the
    // same place in every strip.
    EXPECT_TRUE(bar->setImageStrip(Strip::Normal, modules, 8128, 18, kMagenta));
    EXPECT_TRUE(bar->setImageStrip(Strip::Hot, modules, 8127, 18, kMagenta));
    EXPECT_TRUE(bar->setImageStrip(Strip::Pressed, modules, 8125, 18, kMagenta));
    EXPECT_TRUE(bar->setImageStrip(Strip::Checked, modules, 8126, 18, kMagenta));
    EXPECT_TRUE(bar->setDisabledStrip(resourceBitmap(modules, 8129), kMagenta));
    bar->addButton(0, 13976);
    // The 0 creates the pause button disabled; the two other calls leave that argument out and
    // give enabled buttons.
    bar->addButton(1, 13977, 0);
    bar->addButton(2, 13978);
    // Sized before it is shown, so that all three items lie inside the widget and can be hit by
    // the mouse.
    bar->resize(bar->sizeHint());
    bar->show();
    return bar;
}

// Whether the item's picture area shows the strip's image (where it is not magenta).
bool shows(const QImage& shot, const QRect& item, const QImage& strip, int image) {
    for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < 18; ++x) {
            // Image n starts at strip column n * 18, so image 2 begins at 36. In the toolbar the
            // picture starts two pixels in from the item's corner.
            const QRgb want = strip.pixel(image * 18 + x, y) & RGB_MASK;
            // Magenta pixels are skipped because the toolbar shows something else there.
            if (want != (kMagenta.rgb() & RGB_MASK) &&
                at(shot, item.left() + 2 + x, item.top() + 2 + y) != want) {
                return false;
            }
        }
    }
    return true;
}

TEST_F(DubControlsTest, ToolBarPicturesFollowHoverPressCheckAndDisable) {
    const os::ResourceModules modules = faceModules();
    auto bar = transport(modules);
    const QImage normal = resourceBitmap(modules, 8128);
    const QImage hot = resourceBitmap(modules, 8127);
    const QImage pressed = resourceBitmap(modules, 8125);
    const QImage checked = resourceBitmap(modules, 8126);
    const QImage disabled = resourceBitmap(modules, 8129);
    ASSERT_EQ(normal.height(), 18);
    // Three images of 18 pixels need 54 columns; a narrower strip would make shows() read outside
    // the image.
    ASSERT_GE(normal.width(), 54);
    const QRect record = bar->buttonRect(13976);
    const QRect pause = bar->buttonRect(13977);
    const QRect stop = bar->buttonRect(13978);
    // Each item is 18 + 2 * 2 = 22 pixels square, and three of them make 66.
    EXPECT_EQ(bar->sizeHint(), QSize(66, 22));

    QImage shot = bar->grab().toImage();
    EXPECT_TRUE(shows(shot, record, normal, 0));
    EXPECT_TRUE(shows(shot, pause, disabled, 1));
    EXPECT_TRUE(shows(shot, stop, normal, 2));

    QTest::mouseMove(bar.get(), stop.center());
    EXPECT_TRUE(shows(bar->grab().toImage(), stop, hot, 2));
    // The mouse still rests on the stop button, so the record button shows its checked picture
    // without any hover.
    bar->checkButton(13976, true);
    EXPECT_TRUE(bar->isButtonChecked(13976));
    EXPECT_TRUE(shows(bar->grab().toImage(), record, checked, 0));
    // The record button is both checked and pressed now, and the pressed picture must win.
    QTest::mousePress(bar.get(), Qt::LeftButton, {}, record.center());
    // Pressed pictures are drawn one pixel down and right.
    shot = bar->grab().toImage().copy(1, 1, 66, 21);
    // The copy starts at (1, 1), which cancels the shift and lets shows() use the item's normal
    // rectangle.
    EXPECT_TRUE(shows(shot, record, pressed, 0));
    QTest::mouseRelease(bar.get(), Qt::LeftButton, {}, record.center());
}

TEST_F(DubControlsTest, ToolBarClicksReportCommandsOfEnabledItems) {
    auto bar = transport(faceModules());
    QSignalSpy spy(bar.get(), &CNrvToolBarEx::command);
    QTest::mouseClick(bar.get(), Qt::LeftButton, {}, bar->buttonRect(13976).center());
    // The pause button is disabled, so after two clicks there is still only one report.
    QTest::mouseClick(bar.get(), Qt::LeftButton, {}, bar->buttonRect(13977).center());
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy[0][0].toInt(), 13976);
    EXPECT_EQ(spy[0][1].toInt(), 0);
    // Released off the item: nothing.
    QTest::mousePress(bar.get(), Qt::LeftButton, {}, bar->buttonRect(13978).center());
    QTest::mouseMove(bar.get(), bar->buttonRect(13976).center());
    // Press and release land on different enabled items, and neither of them may report.
    QTest::mouseRelease(bar.get(), Qt::LeftButton, {}, bar->buttonRect(13976).center());
    EXPECT_EQ(spy.size(), 1);
    bar->enableButton(13977, true);
    EXPECT_TRUE(bar->isButtonEnabled(13977));
    QTest::mouseClick(bar.get(), Qt::LeftButton, {}, bar->buttonRect(13977).center());
    EXPECT_EQ(spy.size(), 2);
}

TEST_F(DubControlsTest, ToolBarTooltipAfterRestHiddenOnAnotherItem) {
    auto bar = transport(faceModules());
    // Records every question to the provider, so the end of the test can check both which items
    // were asked about and how often.
    std::vector<int> asked;
    bar->setTipProvider([&](int command) {
        asked.push_back(command);
        return command == 13976 ? QStringLiteral("Record") : QStringLiteral("Stop");
    });
    // Started before the move, so the measured time cannot come out shorter than the rest the
    // toolbar waited for.
    QElapsedTimer clock;
    clock.start();
    QTest::mouseMove(bar.get(), bar->buttonRect(13976).center());
    EXPECT_TRUE(bar->shownTip().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !bar->shownTip().isEmpty(); }));
    EXPECT_GE(clock.elapsed(), 1000);
    EXPECT_EQ(bar->shownTip(), "Record");
    // Another item: the tip goes at once, its own comes after its rest.
    QTest::mouseMove(bar.get(), bar->buttonRect(13978).center());
    EXPECT_TRUE(bar->shownTip().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !bar->shownTip().isEmpty(); }));
    EXPECT_EQ(bar->shownTip(), "Stop");
    // A disabled item is never asked.
    QTest::mouseMove(bar.get(), bar->buttonRect(13977).center());
    // Longer than the one-second rest, so a tip for the disabled item would have appeared by now.
    QTest::qWait(1300);
    EXPECT_TRUE(bar->shownTip().isEmpty());
    // Exactly one question for each tip that was shown, and none for the disabled 13977.
    EXPECT_EQ(asked, (std::vector<int>{13976, 13978}));
}

} // namespace
} // namespace norvi::editor
