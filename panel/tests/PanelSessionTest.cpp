// The scripting host as a user runs it, on a virtual X display of the test's own: the panel
// opens the player frame and plays, the picture on the screen is the recording's picture of
// that time, and closing the frame (or the author program) ends the host.
#include "XDoTool.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/TempDir.h"
#include "testsupport/TimedRecording.h"
#include "testsupport/XvfbServer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace norvi::panel {

// What a window manager does when the user closes a window (CloseWindow.cpp).
bool closeWindow(const std::string& display, unsigned long window);

namespace {

namespace fs = std::filesystem;
using session::Clock;
using namespace std::chrono_literals;

constexpr char kScreen[] = "1024x768x24";
constexpr std::uint32_t kFrameMs = 250;

std::optional<test::Rgb> pixel(const test::RgbPicture& picture, int x, int y) {
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) {
        return std::nullopt;
    }
    const std::size_t at = (std::size_t(y) * std::size_t(picture.width) + std::size_t(x)) * 3;
    return test::Rgb{picture.rgb[at], picture.rgb[at + 1], picture.rgb[at + 2]};
}

class PanelSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The program folder: the deliverables, a copy of the host (a program finds its
        // companions beside its resolved file) and the test's author program.
        fs::create_directory(program_);
        for (const auto& entry : fs::directory_iterator(NORVI_BIN_DIR_BUILT)) {
            const std::string name = entry.path().filename().string();
            if (name == "norvi-scripthost") {
                fs::copy_file(entry.path(), program_ + "/" + name);
            } else if (name != "norviauthor") {
                fs::create_symlink(entry.path(), program_ + "/" + name);
            }
        }
        fs::create_symlink(NORVI_PANEL_FAKES "/norviauthor", program_ + "/norviauthor");
        fs::create_directories(dir_.path("run"));
        ::chmod(dir_.path("run").c_str(), 0700);
        fs::create_directories(dir_.path("home"));
        std::ofstream(authorLog_).flush();

        const char* path = std::getenv("PATH");
        environment_ = {
            "PATH=" + std::string(path && *path ? path : "/usr/local/bin:/usr/bin:/bin"),
            "LANG=C.UTF-8",
            "HOME=" + dir_.path("home"),
            "XDG_CONFIG_HOME=" + dir_.path("home"),
            "XDG_RUNTIME_DIR=" + dir_.path("run"),
            "NORVI_FAKE_AUTHOR_LOG=" + authorLog_,
        };
        std::string error;
        if (!server_.start(kScreen, environment_, dir_.path("xvfb.log"), Clock::now() + 20s,
                           &error)) {
            GTEST_SKIP() << error;
        }
        tool_ = std::make_unique<session::XDoTool>(server_.display(), environment_, dir_.dir());
    }

    void TearDown() override {
        host_.kill();
        std::ifstream in(authorLog_);
        for (std::string line; std::getline(in, line);) {
            ::kill(std::stoi(line), SIGKILL);
        }
    }

    bool startHost(const std::vector<std::string>& args) {
        session::ChildOptions options;
        options.environment = environment_;
        options.environment.push_back("DISPLAY=" + server_.display());
        options.environment.push_back("QT_QPA_PLATFORM=xcb");
        options.environment.push_back("NORVI_AUDIO=null");
        options.stdoutPath = dir_.path("host.out");
        options.stderrPath = dir_.path("host.err");
        std::string error;
        host_ = session::ChildProcess::start(program_ + "/norvi-scripthost", args, options, &error);
        return static_cast<bool>(host_);
    }

    // The first mapped window of pid titled title, waited for.
    std::optional<session::XWindow> windowOf(int pid, const std::string& title) {
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            for (const session::XWindow& window : tool_->windowsOf(pid)) {
                if (window.name == title) {
                    return window;
                }
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    // The frame of the recording shown at (x, y) of the screen, waited for.
    std::optional<std::uint32_t> frameOnScreen(int x, int y, std::uint32_t after) {
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            const std::string shot = dir_.path("screen.png");
            // Written as 24-bit colour: a screen of few colours would become a palette.
            if (tool_->screenshot("PNG24:" + shot)) {
                if (const auto colour = pixel(test::readPngFile(shot), x, y)) {
                    if (const auto frame = test::timedFrame(*colour); frame && *frame >= after) {
                        return frame;
                    }
                }
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    int authorPid() {
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            std::ifstream in(authorLog_);
            std::string line;
            if (std::getline(in, line) && !line.empty()) {
                return std::stoi(line);
            }
            std::this_thread::sleep_for(50ms);
        }
        return 0;
    }

    test::TempDir dir_;
    std::string program_ = dir_.path("program");
    std::string authorLog_ = dir_.path("author.log");
    std::vector<std::string> environment_;
    session::XvfbServer server_;
    std::unique_ptr<session::XDoTool> tool_;
    session::ChildProcess host_;
};

TEST_F(PanelSessionTest, PlayShowsTheRecordingInThePlayerFrameAndClosingItEndsTheHost) {
    test::TimedRecordingOptions options;
    options.layout = test::Layout::Distribution;
    options.durationMs = 30000;
    options.frameMs = kFrameMs;
    options.width = 320;
    options.height = 240;
    options.bursts.clear();
    const test::BuiltRecording recording = test::makeTimedRecording(options);
    const std::string file = dir_.path("lesson.nrf");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(recording.bytes.data()),
               std::streamsize(recording.bytes.size()));

    ASSERT_TRUE(startHost({"--play", file}));
    const auto frame = windowOf(host_.pid(), "Norvi Player");
    ASSERT_TRUE(frame) << "no player frame";
    const auto geometry = tool_->geometry(frame->id);
    ASSERT_TRUE(geometry);
    const int x = geometry->x + geometry->width / 2;
    const int y = geometry->y + geometry->height / 2;

    // The picture on the screen is one of the recording's, and the same as norvi frame's
    // picture of that time.
    const auto shown = frameOnScreen(x, y, 0);
    ASSERT_TRUE(shown) << "the recording's picture never showed";
    const std::string expected = dir_.path("expected.png");
    const session::ProgramOutput made =
        session::runToEnd(std::string(NORVI_BIN_DIR_BUILT) + "/norvi",
                          {"frame", file, std::to_string(*shown * kFrameMs), expected},
                          environment_, dir_.dir(), 30s);
    ASSERT_EQ(made.status, 0) << made.err;
    const test::RgbPicture picture = test::readPngFile(expected);
    ASSERT_EQ(picture.width, 320);
    EXPECT_EQ(pixel(picture, 160, 120), test::timedColour(*shown));
    // It plays: a later picture follows.
    EXPECT_TRUE(frameOnScreen(x, y, *shown + 1));

    ASSERT_TRUE(closeWindow(server_.display(), frame->id));
    ASSERT_TRUE(host_.waitUntil(Clock::now() + 20s)) << "the host did not end";
    EXPECT_EQ(host_.status(), 0);
}

TEST_F(PanelSessionTest, AuthorStartsTheAuthorProgramAndClosingItEndsTheHost) {
    ASSERT_TRUE(startHost({"--author"}));
    const int author = authorPid();
    ASSERT_NE(author, 0) << "the author program did not start";
    const auto window = windowOf(author, "norviauthor");
    ASSERT_TRUE(window);
    EXPECT_TRUE(host_.running()); // it waits while the author's window is there
    ASSERT_TRUE(closeWindow(server_.display(), window->id));
    ASSERT_TRUE(host_.waitUntil(Clock::now() + 20s)) << "the host did not end";
    EXPECT_EQ(host_.status(), 0);
}

} // namespace
} // namespace norvi::panel
