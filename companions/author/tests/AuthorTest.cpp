// The recording program's window on Qt's offscreen platform (no display to capture), its
// command line and the settings it keeps.
#include "AuthorSettings.h"
#include "AuthorWindow.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"
#include "testsupport/XvfbServer.h"

#include <QApplication>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

// Tests command-line parsing, dated file names, the saved settings and the recording window. The
// Author fixture points the configuration at a temporary folder and clears the display variables,
// so each of its tests starts without saved settings or a display. One window test keeps that
// state and expects recording to be refused. The other starts a virtual X server, names it in
// DISPLAY, records for a while and reads the file back with the norvi program.
extern char** environ;
#include <gtest/gtest.h>

namespace norvi::author {
namespace {

// A row with ok false leaves panel and target at their defaults, since the loop compares those two
// only for accepted command lines.
struct CommandCase {
    std::vector<std::string> args;
    bool ok;
    bool panel = false;
    std::string target = {};
};

TEST(AuthorCommand, PanelStartWithAndWithoutItem) {
    const CommandCase cases[] = {
        {{}, true},
        {{"/p"}, true, true},
        {{"/p", "/home/u/Videos/talk.nrf"}, true, true, "/home/u/Videos/talk.nrf"},
        {{"/P", "talk.nrf"}, true, true, "talk.nrf"},
        {{"talk.nrf"}, true, false, "talk.nrf"},
        {{"/x"}, false},
        {{"--frobnicate"}, false},
        {{"a.nrf", "b.nrf"}, false},
    };
    for (const CommandCase& c : cases) {
        std::string error;
        const auto parsed = parseAuthorCommand(c.args, &error);
        // Fatal, so a wrong verdict stops the test before the branch below compares fields that
        // have no expected value.
        ASSERT_EQ(parsed.has_value(), c.ok) << testing::PrintToString(c.args);
        if (parsed) {
            EXPECT_EQ(parsed->panel, c.panel) << testing::PrintToString(c.args);
            EXPECT_EQ(parsed->target, c.target) << testing::PrintToString(c.args);
        } else {
            // Two file names count as an unknown argument too: the row with a.nrf and b.nrf must
            // give this same message.
            EXPECT_NE(error.find("unknown argument"), std::string::npos);
        }
    }
}

TEST(AuthorCommand, DatedNamesSortByTime) {
    // The two times lie 61 seconds apart, so they fall in different minutes and the names differ
    // even where only hours and minutes are shown.
    const std::string a = datedRecordingName("/v", 1'700'000'000);
    const std::string b = datedRecordingName("/v", 1'700'000'061);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(a.rfind("/v/Recording ", 0), 0u) << a;
    EXPECT_EQ(a.substr(a.size() - 4), ".nrf");
    EXPECT_LT(a, b);
}

class Author : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so a DISPLAY set by one test is removed here
    // before the next one runs.
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", config_.dir().c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("XDG_SESSION_TYPE");
    }
    test::TempDir config_;
    test::TempDir videos_;
};

TEST_F(Author, SettingsAreKeptBetweenRuns) {
    // The configuration folder is still empty here, so this checks the default and not a saved
    // value.
    EXPECT_EQ(AuthorSettings::load().mode, AreaMode::FullScreen);
    AuthorSettings s;
    s.mode = AreaMode::Rectangle;
    s.framesPerSecond = 15;
    s.audio = false;
    // A value with a colon and a comma shows that such characters survive saving and loading.
    s.device = "wav:,in.wav";
    s.folder = videos_.dir();
    ASSERT_TRUE(s.save());
    const AuthorSettings back = AuthorSettings::load();
    EXPECT_EQ(back.mode, AreaMode::Rectangle);
    EXPECT_EQ(back.framesPerSecond, 15u);
    EXPECT_FALSE(back.audio);
    EXPECT_EQ(back.device, "wav:,in.wav");
    EXPECT_EQ(back.folder, videos_.dir());
}

TEST_F(Author, RecordWithoutDisplaySaysWhyAndLeavesNoFile) {
    // QApplication keeps a reference to argc and uses argv for its whole life, so these locals are
    // declared before it and outlive it.
    int argc = 1;
    char name[] = "author_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const std::string target = videos_.path("talk.nrf");
    AuthorWindow window(target);
    EXPECT_EQ(window.objectName(), kAuthorWindowClass);
    // Constructing the window is not enough to be found by class; that begins with show() and ends
    // with hide().
    EXPECT_FALSE(os::windowClassExists(kAuthorWindowClass));
    window.show();
    // The control panel finds the window by its class while it is shown.
    EXPECT_TRUE(os::windowClassExists(kAuthorWindowClass));
    auto* record = window.findChild<QPushButton*>();
    ASSERT_NE(record, nullptr);
    // SetUp removed DISPLAY, so this attempt must fail, name the variable in problem() and leave
    // nothing at the target path.
    window.record();
    EXPECT_FALSE(window.recording());
    EXPECT_TRUE(window.problem().contains("DISPLAY")) << window.problem().toStdString();
    EXPECT_FALSE(std::filesystem::exists(target));
    window.stop(false); // nothing to stop: no question, no change
    EXPECT_FALSE(window.recording());
    window.hide();
    EXPECT_FALSE(os::windowClassExists(kAuthorWindowClass));
}

// The window records a display (its own is offscreen; the screen is a virtual X display):
// record, a marker, pause, stop, and the file holds all of it.
TEST_F(Author, RecordsTheDisplayWithAMarker) {
    using Clock = std::chrono::steady_clock;
    // Copied before DISPLAY is set below, so the server is started with an environment that names
    // no display.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    session::XvfbServer x;
    std::string error;
    ASSERT_TRUE(x.start("640x480x24", env, videos_.path("xvfb.log"),
                        Clock::now() + std::chrono::seconds(20), &error))
        << error;
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::setenv("NORVI_AUDIO", "null", 1);
    int argc = 1;
    char name[] = "author_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const std::string target = videos_.path("talk.nrf");
    AuthorWindow window(target);
    window.show();
    window.record();
    ASSERT_TRUE(window.recording()) << window.problem().toStdString();
    // Waits for recording time, not wall time, and gives up after 20 seconds, so a stalled
    // recording returns false instead of hanging the test.
    const auto until = [&](std::uint64_t ms) {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (window.elapsedMs() < ms && Clock::now() < deadline) {
            // The test never enters the application's event loop, so Qt's events are handled only
            // by this call.
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return window.elapsedMs() >= ms;
    };
    ASSERT_TRUE(until(800));
    window.addMarker();
    ASSERT_TRUE(until(1500));
    window.stop(false);
    ::unsetenv("DISPLAY");
    EXPECT_FALSE(window.recording());
    EXPECT_EQ(window.problem(), "");
    // The file is read by a separate program, so the check covers what reached the disk and not
    // the window's own state.
    const test::ProgramRun info =
        test::runProgram(test::buildProgram("norvi"), {"info", target, "--json"}, videos_.dir());
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"text\":\"Marker 1\""), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"audio_ms\":"), std::string::npos) << info.out;
    // The settings used are kept.
    EXPECT_TRUE(AuthorSettings::load().audio);
}

} // namespace
} // namespace norvi::author
