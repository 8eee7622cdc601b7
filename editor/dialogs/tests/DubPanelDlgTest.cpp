// The narration panel: its layout as painted, the narration it drives through the engine's
// calls and the recorder's reports, the meter switch, the time line, the device choice and
// the volume slider over the mixer of NORVI_MIXER with the per-user store.
#include "DubPanelDlg.h"

#include "DialogsTestSupport.h"
#include "platform/UserStore.h"
#include "platform/Window.h"
#include "qtbridge/WindowTarget.h"
#include "testsupport/TempDir.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

namespace norvi::editor {
namespace {

using test::faceModules;

// An environment variable set for one test and restored after it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Pumps events until done() or the deadline.
template <typename Done> bool waitUntil(Done done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QTest::qWait(20);
    return done();
}

struct Calls {
    std::vector<std::string> log;
    os::WindowHandle panel = 0;
    std::uint32_t start = 0, end = 0;
};

class DubPanelTest : public testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        qt::installMessagePump();
        mixerPath_ = dir_.path("mixer.txt");
        writeMixer("volume 0 65535 100\ncapture 0 65535 65535\nmic 0 65535 32768\n");
    }

    void writeMixer(const std::string& text) { std::ofstream(mixerPath_) << text; }
    std::string readMixer() {
        std::ifstream in(mixerPath_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::unique_ptr<CDubPanelDlg> open(std::uint32_t start, std::uint32_t end,
                                       std::vector<std::u16string> inputs = {u"wave input"}) {
        CDubPanelDlg::Narration n;
        n.start = [this](os::WindowHandle panel, std::uint32_t s, std::uint32_t e) {
            calls_.log.push_back("start");
            calls_.panel = panel;
            calls_.start = s;
            calls_.end = e;
        };
        n.pause = [this] { calls_.log.push_back("pause"); };
        n.resume = [this] { calls_.log.push_back("resume"); };
        n.stop = [this] { calls_.log.push_back("stop"); };
        auto panel = std::make_unique<CDubPanelDlg>(
            faceModules(), n, start, end, nullptr,
            [this](std::uint32_t text, std::uint32_t caption, const QString&) {
                shown_.push_back({text, caption});
            },
            [inputs](bool input) {
                return input ? inputs : std::vector<std::u16string>{u"wave output"};
            });
        panel->show();
        return panel;
    }

    norvi::test::TempDir dir_;
    ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path("config")};
    std::string mixerPath_;
    ScopedEnv mixer_{"NORVI_MIXER", dir_.path("mixer.txt")};
    Calls calls_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shown_;
};

QRgb at(const QImage& shot, QPoint p) {
    return shot.pixel(p) & RGB_MASK;
}

// The panel as painted: every element inside its rectangle of the 129 by 99 layout, the
// background colour between them.
TEST_F(DubPanelTest, PaintsItsElementsInTheirRectangles) {
    auto panel = open(10000, 20000);
    QString error;
    ASSERT_TRUE(panel->isComplete(&error)) << error.toStdString();
    EXPECT_EQ(panel->size(), QSize(129, 99));
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Narration"));
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(CDubPanelDlg::TransportRect().contains(panel->Transport()->geometry()));
    EXPECT_EQ(panel->Transport()->geometry().topLeft(), QPoint(4, 3));
    EXPECT_EQ(panel->Slider()->geometry(), QRect(QPoint(27, 47), QPoint(100, 74)));
    // The switch's picture (inside a 2-pixel frame) fills 11,32 .. 25,48.
    EXPECT_EQ(panel->MeterSwitchBar()->geometry().adjusted(2, 2, -2, -2),
              QRect(QPoint(11, 32), QPoint(24, 47)));
    EXPECT_TRUE(panel->MeterSwitchBar()->isButtonChecked(CDubPanelDlg::kMeterSwitch));

    // A narration 30 % through with the level at 8000: the bar and the lit meter show.
    panel->OnCommand(CDubPanelDlg::kRecord);
    panel->Message(CDubPanelDlg::kMsgDubData, 3000, 8000);
    const QImage shot = panel->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(129, 99));
    const QRgb background = qRgb(0xE7, 0xE7, 0xE7) & RGB_MASK;
    EXPECT_EQ(at(shot, {2, 1}), background);
    EXPECT_EQ(at(shot, {126, 40}), background);
    // The meter: a black frame, lit bars at the bottom, dark ones above the level.
    const QRect meter = CDubPanelDlg::MeterRect();
    EXPECT_EQ(meter, QRect(QPoint(107, 34), QPoint(117, 72)));
    EXPECT_EQ(at(shot, meter.topLeft()), 0u);
    EXPECT_EQ(at(shot, meter.bottomRight()), 0u);
    EXPECT_EQ(at(shot, meter.bottomLeft() + QPoint(3, -2)), qRgb(0, 255, 0) & RGB_MASK);
    EXPECT_EQ(at(shot, meter.topLeft() + QPoint(3, 5)), qRgb(0, 0x82, 0) & RGB_MASK);
    // The icon holds a picture.
    int iconPixels = 0;
    const QRect icon = CDubPanelDlg::IconRect();
    for (int y = icon.top(); y <= icon.bottom(); ++y)
        for (int x = icon.left(); x <= icon.right(); ++x)
            iconPixels += at(shot, {x, y}) != background;
    EXPECT_GT(iconPixels, 20);
    EXPECT_EQ(at(shot, icon.topLeft() - QPoint(2, 0)), background);
    // The time line: the bar from the left covers 30 % of it, the rest is text on the
    // background.
    const QRect line = CDubPanelDlg::TimeLineRect();
    EXPECT_EQ(line, QRect(QPoint(6, 82), QPoint(124, 95)));
    EXPECT_EQ(at(shot, {line.left(), line.top()}), qRgb(0, 255, 0) & RGB_MASK);
    EXPECT_EQ(at(shot, {line.left() + line.width() * 3 / 10 - 2, line.top()}),
              qRgb(0, 255, 0) & RGB_MASK);
    EXPECT_EQ(at(shot, {line.left() + line.width() * 3 / 10 + 2, line.top()}), background);
    int text = 0;
    for (int x = line.left() + line.width() / 2; x <= line.right(); ++x)
        for (int y = line.top(); y <= line.bottom(); ++y)
            text += at(shot, {x, y}) != background;
    EXPECT_GT(text, 30);
    // Nothing of the time line below it.
    for (int x = 0; x < 129; ++x)
        EXPECT_EQ(at(shot, {x, 98}), background) << x;
    panel->OnCommand(CDubPanelDlg::kCancel);
}

TEST_F(DubPanelTest, RecordPauseResumeAndStop) {
    auto panel = open(10000, 20000);
    CNrvToolBarEx* bar = panel->Transport();
    EXPECT_TRUE(bar->isButtonEnabled(CDubPanelDlg::kRecord));
    EXPECT_FALSE(bar->isButtonEnabled(CDubPanelDlg::kPause));
    EXPECT_TRUE(bar->isButtonEnabled(CDubPanelDlg::kStop));
    EXPECT_EQ(panel->Length(), 1000u);

    // Record by a click on its button: the engine gets the panel's window and the stretch,
    // the panel goes to the bottom right corner.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->buttonRect(CDubPanelDlg::kRecord).center());
    ASSERT_EQ(calls_.log, std::vector<std::string>{"start"});
    EXPECT_EQ(calls_.panel, panel->Handle());
    EXPECT_NE(calls_.panel, 0u);
    EXPECT_EQ(calls_.start, 10000u);
    EXPECT_EQ(calls_.end, 20000u);
    EXPECT_TRUE(panel->Started());
    EXPECT_FALSE(bar->isButtonEnabled(CDubPanelDlg::kRecord));
    EXPECT_TRUE(bar->isButtonEnabled(CDubPanelDlg::kPause));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(panel->frameGeometry().bottomRight(), screen.bottomRight());

    // Reports arrive as posted messages of the panel's window.
    os::postMessage(panel->Handle(), CDubPanelDlg::kMsgDubData, 2100, 9000);
    os::postMessage(panel->Handle(), CDubPanelDlg::kMsgDubData, 2100, 7000);
    ASSERT_TRUE(waitUntil([&] { return panel->Elapsed() == 4200; }));
    EXPECT_EQ(panel->Level(), 7000u);

    // The pause button, then the recorder's toggle, each flip pause.
    panel->OnCommand(CDubPanelDlg::kPause);
    EXPECT_TRUE(panel->Paused());
    EXPECT_TRUE(bar->isButtonChecked(CDubPanelDlg::kPause));
    EXPECT_FALSE(bar->isButtonEnabled(CDubPanelDlg::kStop));
    // Stop is off while paused: its command does nothing.
    panel->OnCommand(CDubPanelDlg::kStop);
    EXPECT_TRUE(panel->isVisible());
    os::postMessage(panel->Handle(), CDubPanelDlg::kMsgDubPause, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return !panel->Paused(); }));
    EXPECT_TRUE(bar->isButtonEnabled(CDubPanelDlg::kStop));
    EXPECT_FALSE(bar->isButtonChecked(CDubPanelDlg::kPause));
    EXPECT_EQ(calls_.log, (std::vector<std::string>{"start", "pause", "resume"}));

    panel->OnCommand(CDubPanelDlg::kStop);
    EXPECT_EQ(calls_.log.back(), "stop");
    EXPECT_EQ(panel->result(), QDialog::Accepted);
    EXPECT_TRUE(panel->ResultFlag());
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], std::make_pair(15147u, 15073u));
}

TEST_F(DubPanelTest, EndReportAndCancel) {
    struct Case {
        const char* label;
        bool record;
        std::uint32_t ending; // a report, or 0 for Cancel
        int result;
        std::vector<std::string> calls;
        std::size_t messages;
    };
    const Case cases[] = {
        {"EndOfStretch", true, CDubPanelDlg::kMsgDubStopped, QDialog::Accepted, {"start"}, 1},
        {"CancelBeforeRecording", false, 0, QDialog::Rejected, {}, 0},
        // A running narration is stopped: nothing records for a panel that is gone.
        {"CancelWhileRecording", true, 0, QDialog::Rejected, {"start", "stop"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        calls_ = {};
        shown_.clear();
        auto panel = open(0, 5000);
        if (c.record)
            panel->OnCommand(CDubPanelDlg::kRecord);
        if (c.ending != 0) {
            os::postMessage(panel->Handle(), c.ending, 0, 0);
            ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
        } else {
            QTest::keyClick(panel.get(), Qt::Key_Escape);
        }
        EXPECT_FALSE(panel->isVisible());
        EXPECT_EQ(panel->result(), c.result);
        EXPECT_EQ(panel->ResultFlag(), c.result == QDialog::Accepted);
        EXPECT_EQ(calls_.log, c.calls);
        EXPECT_EQ(shown_.size(), c.messages);
    }
    // Closing the window is not a way out.
    auto panel = open(0, 5000);
    panel->close();
    EXPECT_TRUE(panel->isVisible());
    panel->OnCommand(CDubPanelDlg::kCancel);
}

TEST_F(DubPanelTest, MeterSwitchOffFreezesMeterAndTime) {
    auto panel = open(0, 60000);
    panel->OnCommand(CDubPanelDlg::kRecord);
    panel->Message(CDubPanelDlg::kMsgDubData, 2100, 5000);
    QTest::mouseClick(panel->MeterSwitchBar(), Qt::LeftButton, {},
                      panel->MeterSwitchBar()->buttonRect(CDubPanelDlg::kMeterSwitch).center());
    EXPECT_EQ(panel->MeterSwitch(), 2);
    EXPECT_FALSE(panel->MeterSwitchBar()->isButtonChecked(CDubPanelDlg::kMeterSwitch));
    EXPECT_EQ(panel->Level(), 0u);
    const QImage before = panel->grab().toImage();
    for (int i = 0; i < 5; ++i)
        panel->Message(CDubPanelDlg::kMsgDubData, 2100, 20000);
    EXPECT_EQ(panel->Elapsed(), 2100u);
    EXPECT_EQ(panel->Level(), 0u);
    EXPECT_EQ(panel->grab().toImage(), before);
    // Recording went on: the engine was never told otherwise.
    EXPECT_EQ(calls_.log, std::vector<std::string>{"start"});
    // On again, reports count again.
    panel->OnCommand(CDubPanelDlg::kMeterSwitch);
    panel->Message(CDubPanelDlg::kMsgDubData, 900, 100);
    EXPECT_EQ(panel->Elapsed(), 3000u);
    EXPECT_EQ(panel->Level(), 100u);
    panel->OnCommand(CDubPanelDlg::kCancel);

    // A stored "IsRecordAudio" other than 1 starts with the switch off.
    ASSERT_TRUE(os::writeUserNumber(CDubPanelDlg::kConfigKey, "IsRecordAudio", 0));
    auto off = open(0, 60000);
    EXPECT_EQ(off->MeterSwitch(), 2);
    EXPECT_FALSE(off->MeterSwitchBar()->isButtonChecked(CDubPanelDlg::kMeterSwitch));
    off->OnCommand(CDubPanelDlg::kCancel);
}

TEST(DubPanelTimeLine, TextBarAndMeter) {
    struct Case {
        std::uint32_t elapsedMs, lengthHundredths;
        const char* text;
        int bar; // of 100
    };
    const Case cases[] = {
        {0, 1000, "00:00:00.0 / 00:00:10.0", 0},
        {3050, 1000, "00:00:03.0 / 00:00:10.0", 30},
        {9790, 1000, "00:00:09.7 / 00:00:10.0", 97},
        // Fewer than 20 hundredths left: the whole width.
        {9810, 1000, "00:00:09.8 / 00:00:10.0", 100},
        {12000, 1000, "00:00:12.0 / 00:00:10.0", 100},
        // 1 h 2 min.
        {3720000, 372000, "01:02:00.0 / 01:02:00.0", 100},
        {3725400, 400000, "01:02:05.4 / 01:06:40.0", 93},
        {1000, 0, "00:00:01.0 / 00:00:00.0", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CDubPanelDlg::TimeText(c.elapsedMs, c.lengthHundredths).toStdString(), c.text);
        EXPECT_EQ(CDubPanelDlg::BarWidth(c.elapsedMs, c.lengthHundredths, 100), c.bar) << c.text;
    }
    // 37 pixels: 7 bars of 4 with gaps; the line at height × (level + 2000) × 4 / 65535.
    EXPECT_EQ(CDubPanelDlg::MeterBars(37, 0), std::vector<bool>(7, false));
    // Any level lights the lowest bar.
    EXPECT_EQ(CDubPanelDlg::MeterBars(37, 1),
              (std::vector<bool>{true, false, false, false, false, false, false}));
    EXPECT_EQ(CDubPanelDlg::MeterBars(37, 6000),
              (std::vector<bool>{true, true, true, false, false, false, false}));
    EXPECT_EQ(CDubPanelDlg::MeterBars(37, 32767), std::vector<bool>(7, true));
}

TEST(DubPanelDevices, StoredNamesPickTheDevice) {
    const std::vector<std::u16string> names = {u"HDA Intel PCH: ALC892 Analog (hw:0,0)",
                                               u"USB Mic: Audio (hw:2,0)", u"default"};
    EXPECT_EQ(CDubPanelDlg::ChooseDevice(names, std::nullopt), 0u);
    EXPECT_EQ(CDubPanelDlg::ChooseDevice(names, u"usb mic: audio (hw:2,0)"), 1u);
    // The stored name may run on past the device's name (names were once cut short).
    EXPECT_EQ(CDubPanelDlg::ChooseDevice(names, u"DEFAULT device of the session"), 2u);
    EXPECT_EQ(CDubPanelDlg::ChooseDevice(names, u"USB"), 0u);
    EXPECT_EQ(CDubPanelDlg::ChooseDevice(names, u"gone"), 0u);
    EXPECT_EQ(CDubPanelDlg::ChooseDevice({}, u"gone"), 0u);
    EXPECT_EQ(CDubPanelDlg::MixerDeviceFor(names[0]), 0u);
    EXPECT_EQ(CDubPanelDlg::MixerDeviceFor(names[1]), 2u);
    EXPECT_EQ(CDubPanelDlg::MixerDeviceFor(u"default"), 0u);
    EXPECT_EQ(CDubPanelDlg::MixerDeviceFor(u"odd (hw:x,0)"), 0u);
}

// The slider over the mixer: it shows the level, the keyboard sets the mixer and the
// stored volume, and a change made elsewhere moves it.
TEST_F(DubPanelTest, SliderFollowsAndSetsTheMixer) {
    ASSERT_TRUE(os::writeUserText(CDubPanelDlg::kDeviceKey, "Record.Device", u"Wave Input"));
    auto panel = open(0, 5000, {u"other", u"wave input"});
    EXPECT_EQ(panel->InputDevice(), 1u);
    CAtSliderCtrl* slider = panel->Slider();
    ASSERT_TRUE(slider->isEnabled());
    // The product of full and half, truncated.
    EXPECT_EQ(slider->GetPos(), 49);
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(slider->GetPos(), 59);
    // Destination at full: the microphone carries the level.
    EXPECT_EQ(readMixer(), "volume 0 65535 100\ncapture 0 65535 65535\nmic 0 65535 38666\n");
    EXPECT_EQ(os::readUserText(CDubPanelDlg::kDeviceKey, "Record.Volume"), u"59");
    // The mixer reports the change back, read as 58: the slider stays at 59.
    ASSERT_TRUE(waitUntil([&] { return panel->MixerReports() > 0; }));
    EXPECT_EQ(slider->GetPos(), 59);
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(slider, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(slider->GetPos(), 100);
    EXPECT_EQ(os::readUserText(CDubPanelDlg::kDeviceKey, "Record.Volume"), u"100");
    // Another program sets the microphone to a quarter.
    writeMixer("volume 0 65535 100\ncapture 0 65535 65535\nmic 0 65535 16384\n");
    ASSERT_TRUE(waitUntil([&] { return slider->GetPos() == 24; })) << slider->GetPos();
    panel->OnCommand(CDubPanelDlg::kCancel);
}

TEST_F(DubPanelTest, WithoutMixerTheSliderIsOffAndRecordingWorks) {
    ScopedEnv none("NORVI_MIXER", dir_.path("absent.txt"));
    auto panel = open(0, 5000);
    EXPECT_FALSE(panel->Slider()->isEnabled());
    QTest::keyClick(panel->Slider(), Qt::Key_Up, Qt::ControlModifier);
    EXPECT_FALSE(os::readUserText(CDubPanelDlg::kDeviceKey, "Record.Volume"));
    panel->OnCommand(CDubPanelDlg::kRecord);
    EXPECT_EQ(calls_.log, std::vector<std::string>{"start"});
    panel->OnCommand(CDubPanelDlg::kStop);
    EXPECT_TRUE(panel->ResultFlag());
}

} // namespace
} // namespace norvi::editor
