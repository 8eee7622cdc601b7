// The scripting host as a user runs it, on a virtual X display of the test's own: the panel
// opens the player frame and plays a file or a URL of the test's own HTTP server, the picture
// on the screen is the recording's picture of that time, and closing the frame (or the author
// program, the test's or the real one) ends the host.
#include "XDoTool.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/TempDir.h"
#include "testsupport/TimedRecording.h"
#include "testsupport/XvfbServer.h"

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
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
        // companions beside its resolved file) and the author program.
        fs::create_directory(program_);
        for (const auto& entry : fs::directory_iterator(NORVI_BIN_DIR_BUILT)) {
            const std::string name = entry.path().filename().string();
            if (name == "norvi-scripthost") {
                fs::copy_file(entry.path(), program_ + "/" + name);
            } else if (name != "norviauthor") {
                fs::create_symlink(entry.path(), program_ + "/" + name);
            }
        }
        fs::create_symlink(authorProgram(), program_ + "/norviauthor");
        fs::create_directories(dir_.path("run"));
        fs::create_directories(dir_.path("tmp"));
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
            "TMPDIR=" + dir_.path("tmp"),
            "NORVI_FAKE_AUTHOR_LOG=" + authorLog_,
        };
        std::string error;
        if (!server_.start(kScreen, environment_, dir_.path("xvfb.log"), Clock::now() + 20s,
                           &error)) {
            FAIL() << "no virtual display: " << error;
        }
        tool_ = std::make_unique<session::XDoTool>(server_.display(), environment_, dir_.dir());
    }

    // The test's author program, which logs its process number; the real one in a fixture
    // of its own.
    virtual std::string authorProgram() const { return NORVI_PANEL_FAKES "/norviauthor"; }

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

    // A recording of 30 s, one colour per 250 ms picture, written to the test's folder.
    std::string writeRecording() {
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
        return file;
    }

    // Plays item (file or its URL) with --play: the frame shows the pictures of file that
    // norvi frame finds at their times, a later one follows, and closing the frame ends the
    // host with status 0.
    void playsInTheFrameUntilClosed(const std::string& item, const std::string& file) {
        ASSERT_TRUE(startHost({"--play", item}));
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

    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path("tmp"))) {
            names.push_back(entry.path().filename().string());
        }
        return names;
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
    const std::string file = writeRecording();
    playsInTheFrameUntilClosed(file, file);
}

// The same recording from the test's own HTTP server, arriving in pieces over a few seconds:
// the same pictures, and the download leaves nothing behind once the host has ended.
TEST_F(PanelSessionTest, PlayOfAUrlShowsTheSamePicturesAndClosingItEndsTheHost) {
    const std::string file = writeRecording();
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    test::LocalHttpServer http;
    http.serve("/lesson.nrf", {.bytes = bytes, .piece = bytes.size() / 40 + 1, .every = 50ms});
    playsInTheFrameUntilClosed(http.url("/lesson.nrf"), file);
    EXPECT_EQ(http.requests("/lesson.nrf"), 1);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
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

// The real author program (it logs nothing): started by the host as the panel starts it, its
// window appears, and closing it ends the host with status 0.
class PanelSessionRealAuthorTest : public PanelSessionTest {
protected:
    std::string authorProgram() const override { return NORVI_BIN_DIR_BUILT "/norviauthor"; }

    void TearDown() override {
        PanelSessionTest::TearDown();
        if (author_ > 0) {
            ::kill(author_, SIGKILL);
        }
    }

    // The host's child named norviauthor, waited for.
    int childAuthorPid() {
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            for (const auto& entry : fs::directory_iterator("/proc")) {
                std::ifstream stat(entry.path() / "stat");
                std::string line;
                if (!std::getline(stat, line)) {
                    continue;
                }
                // pid (comm) state ppid ...
                const auto open = line.find('(');
                const auto close = line.rfind(')');
                if (open == std::string::npos || close == std::string::npos) {
                    continue;
                }
                std::istringstream rest(line.substr(close + 2));
                std::string state;
                int parent = 0;
                rest >> state >> parent;
                if (parent == host_.pid() &&
                    line.substr(open + 1, close - open - 1) == "norviauthor") {
                    author_ = std::stoi(line.substr(0, open));
                    return author_;
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        return 0;
    }

    int author_ = 0;
};

TEST_F(PanelSessionRealAuthorTest, AuthorStartsItAndClosingItEndsTheHost) {
    ASSERT_TRUE(startHost({"--author"}));
    const int author = childAuthorPid();
    ASSERT_NE(author, 0) << "the author program did not start";
    const auto window = windowOf(author, "Norvi Recorder");
    ASSERT_TRUE(window) << "no author window";
    EXPECT_TRUE(host_.running());
    ASSERT_TRUE(closeWindow(server_.display(), window->id));
    ASSERT_TRUE(host_.waitUntil(Clock::now() + 20s)) << "the host did not end";
    EXPECT_EQ(host_.status(), 0);
}

} // namespace
} // namespace norvi::panel
