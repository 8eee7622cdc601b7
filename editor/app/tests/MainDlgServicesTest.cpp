// The main window's speaker controls over a described mixer, its help viewer, and its
// menus.
#include "AppFixture.h"
#include "ButtonST.h"
#include "MainDlg.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "qtbridge/DialogTemplate.h"
#include "testsupport/RecordingGenerator.h"

#include <QAbstractButton>
#include <QSlider>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

using namespace norvi;
using namespace norvi::editor;
using namespace norvi::editor::test;
namespace t = norvi::test;
namespace fs = std::filesystem;

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".new";
    std::ofstream(temporary) << text;
    fs::rename(temporary, path);
}

// NORVI_MIXER for the life of the object.
class MixerFile {
public:
    explicit MixerFile(const std::string& text) : path_(scratch().path("mixer.txt")) {
        std::ofstream(path_) << text;
        setenv("NORVI_MIXER", path_.c_str(), 1);
    }
    ~MixerFile() {
        unsetenv("NORVI_MIXER");
        fs::remove(path_);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(MainWindowSpeaker, SliderAndMuteFollowTheMixer) {
    const auto& resources = editorResources();
    MixerFile mixer("volume 0 65535 40000\nmute 0\n");
    CMainDlg window(resources, os::programFolder());
    ASSERT_TRUE(window.Create());
    QSlider* slider = window.VolumeSlider();
    ASSERT_NE(slider, nullptr);
    ASSERT_NE(window.MuteButton(), nullptr);
    // Half units of the mixer's value.
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 32767);
    EXPECT_EQ(slider->value(), 20000);
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_TRUE(window.MuteButton()->button()->isEnabled());
    EXPECT_FALSE(window.MuteButton()->getCheck());
    EXPECT_EQ(window.MuteButton()->button()->toolTip(), QString("Mute the speakers"));

    // Mute: the mixer changes, and its report checks the button.
    window.Command(cmd::kMute);
    EXPECT_NE(readText(mixer.path()).find("mute 1"), std::string::npos);
    EXPECT_TRUE(pumpUntil([&] { return window.MuteButton()->getCheck(); }, 2000));
    EXPECT_EQ(window.MuteButton()->button()->toolTip(), QString("Turn the speakers back on"));
    window.Command(cmd::kMute);
    EXPECT_TRUE(pumpUntil([&] { return !window.MuteButton()->getCheck(); }, 2000));

    // Dragging the slider sets twice its position.
    slider->setSliderDown(true);
    slider->setSliderPosition(10000);
    slider->setSliderDown(false);
    EXPECT_NE(readText(mixer.path()).find("volume 0 65535 20000"), std::string::npos)
        << readText(mixer.path());

    // A change made by someone else moves the slider.
    writeText(mixer.path(), "volume 0 65535 30000\nmute 0\n");
    EXPECT_TRUE(pumpUntil([&] { return slider->value() == 15000; }, 3000)) << slider->value();
}

TEST(MainWindowSpeaker, WithoutAMuteControlTheControlsStayInert) {
    const auto& resources = editorResources();
    MixerFile mixer("volume 0 100 50\n");
    CMainDlg window(resources, os::programFolder());
    ASSERT_TRUE(window.Create());
    window.Command(cmd::kMute);
    window.VolumeSlider()->setSliderDown(true);
    window.VolumeSlider()->setSliderPosition(10);
    window.VolumeSlider()->setSliderDown(false);
    pumpFor(50);
    // The volume is looked up only after the mute control: neither is used.
    EXPECT_EQ(readText(mixer.path()), "volume 0 100 50\n");
    // And neither looks usable.
    EXPECT_FALSE(window.VolumeSlider()->isEnabled());
    EXPECT_FALSE(window.MuteButton()->button()->isEnabled());
}

TEST(MainWindowSpeaker, WithoutAMixerTheControlsAreDisabled) {
    const auto& resources = editorResources();
    MixerFile mixer("");
    // A mixer file that cannot be read: no mixer.
    fs::remove(mixer.path());
    CMainDlg window(resources, os::programFolder());
    ASSERT_TRUE(window.Create());
    ASSERT_NE(window.VolumeSlider(), nullptr);
    EXPECT_FALSE(window.VolumeSlider()->isEnabled());
    EXPECT_FALSE(window.MuteButton()->button()->isEnabled());
}

// A viewer that records its argument and stays until it is ended.
class FakeViewer {
public:
    FakeViewer() : folder_(scratch().path("viewer")) {
        fs::create_directories(folder_);
        const std::string script = folder_ + "/xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << folder_
                              << "/argument'\nexec sleep 30\n";
        fs::permissions(script, fs::perms::owner_all);
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (folder_ + ":" + oldPath_).c_str(), 1);
    }
    ~FakeViewer() { setenv("PATH", oldPath_.c_str(), 1); }
    std::string argument() const { return readText(folder_ + "/argument"); }

private:
    std::string folder_;
    std::string oldPath_;
};

bool processGone(int pid) {
    return ::kill(pid, 0) != 0;
}

TEST(MainWindowHelp, ViewerIsTrackedAndEndedWithTheWindow) {
    const auto& resources = editorResources();
    FakeViewer viewer;
    auto window = std::make_unique<CMainDlg>(resources, os::programFolder());
    ASSERT_TRUE(window->Create());
    ASSERT_TRUE(window->GetState().helpPresent);
    EXPECT_TRUE(window->MenuItemEnabled(cmd::kHelp));

    window->Command(cmd::kHelp);
    ASSERT_TRUE(window->HelpProcess());
    const int first = window->HelpProcess().pid();
    EXPECT_TRUE(pumpUntil([&] { return !viewer.argument().empty(); }, 3000));
    EXPECT_EQ(viewer.argument(), os::toNative(os::programFolder()) + "/norvihelp.html");

    // A second Help ends the running viewer before starting another.
    window->Command(cmd::kHelp);
    EXPECT_TRUE(processGone(first));
    const int second = window->HelpProcess().pid();
    EXPECT_NE(second, first);

    window.reset();
    EXPECT_TRUE(processGone(second)) << "the viewer ends with the window";
}

// The help document and the About box describe the commands the window offers.
TEST(MainWindowHelp, DescribesWhatTheWindowOffers) {
    const auto& resources = editorResources();
    const std::string help = readText(os::toNative(os::programFolder()) + "/norvihelp.html");
    ASSERT_FALSE(help.empty());
    const QString about = qt::text(resources, 15092);
    ASSERT_FALSE(about.isEmpty());
    for (const char* offered : {"Insert File", "Segment", "Marker", "Undo", "Save As",
                                "Audio Dubbing", "narration", "Export"})
        EXPECT_NE(help.find(offered), std::string::npos) << offered;
    for (const char* offered : {"export", "dub"})
        EXPECT_TRUE(about.contains(QLatin1String(offered), Qt::CaseInsensitive)) << offered;
}

TEST(MainWindowHelp, WithoutTheHelpDocumentHelpStaysDisabled) {
    const auto& resources = editorResources();
    const std::string folder = scratch().path("no-help");
    fs::create_directories(folder);
    CMainDlg window(resources, t::utf8ToUtf16(folder));
    ASSERT_TRUE(window.Create());
    EXPECT_FALSE(window.GetState().helpPresent);
    EXPECT_FALSE(window.MenuItemEnabled(cmd::kHelp));
    window.Command(cmd::kHelp);
    EXPECT_FALSE(window.HelpProcess());
}

TEST(MainWindowMenus, PlayMenuIsTheTimelinesAndFileMenuFollowsTheFile) {
    const auto& resources = editorResources();
    CMainDlg window(resources, os::programFolder());
    ASSERT_TRUE(window.Create());
    // Without a recording the file items that need one are disabled.
    for (int id : {cmd::kSave, cmd::kSaveAs, cmd::kClose, cmd::kExport, cmd::kFileInfo, cmd::kUndo})
        EXPECT_FALSE(window.MenuItemEnabled(id)) << id;
    // Export and audio dubbing are there, disabled without a recording.
    for (int id : {cmd::kExport, cmd::kDubbing}) {
        EXPECT_TRUE(window.MenuItemPresent(id)) << id;
        EXPECT_FALSE(window.MenuItemEnabled(id)) << id;
    }
    EXPECT_TRUE(window.MenuItemPresent(cmd::kFileInfo));
    // Open, Exit and About are always there; the timeline's playback items need a recording.
    for (int id : {cmd::kOpen, cmd::kExitMenu, cmd::kAbout})
        EXPECT_TRUE(window.MenuItemEnabled(id)) << id;
    for (int id : {cmd::kPlay, cmd::kGoStart})
        EXPECT_FALSE(window.MenuItemEnabled(id)) << id;
}

} // namespace
