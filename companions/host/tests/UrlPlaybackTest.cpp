// Recordings named by a URL, as the control panel hands them to the host: fetched from a
// local HTTP server that the test runs, played while they arrive, and every way a download
// can go wrong.
#include "host/HostApi.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Window.h"
#include "player/NqtCommands.h"
#include "testsupport/FileBytes.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace norvi::test {
namespace {

using namespace norvi::nqt;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 320;
constexpr int kHeight = 200;

// Standard error into a file while it lives, readable at any time.
class StderrTap {
public:
    explicit StderrTap(const std::string& path) : path_(path) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrTap() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    std::string text() const {
        std::fflush(stderr);
        const auto bytes = readFileBytes(path_);
        return std::string(bytes.begin(), bytes.end());
    }

private:
    std::string path_;
    int saved_ = -1;
};

struct Shown {
    std::uint32_t position = 0;
    Clock::time_point when;
    std::vector<std::uint8_t> rgb; // the view's surface then; empty between pictures
};

class UrlPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("NORVI_AUDIO", "null", 1);
        // The host's temporary files land here, where the test can count them.
        std::filesystem::create_directory(dir_.path("tmp"));
        const char* tmp = std::getenv("TMPDIR");
        oldTmp_ = tmp != nullptr ? tmp : "";
        ::setenv("TMPDIR", dir_.path("tmp").c_str(), 1);

        host_ = os::Module::load(os::programFolder() + u"/" + os::libraryFileName(u"norvihost"));
        ASSERT_TRUE(host_) << os::lastModuleError();
        create_ = host_.function<host::ATNewInstanceFn>("ATNewInstance");
        destroy_ = host_.function<host::ATDeleteInstanceFn>("ATDeleteInstance");
        call_ = host_.function<host::ApNQTCallNorviPlayerFn>("ApNQTCallNorviPlayer");
        playback_ = host_.function<host::ApNorviPlaybackFn>("ApNorviPlayback");
        ASSERT_TRUE(create_ && destroy_ && call_ && playback_);

        view_ = os::createWindow([](std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; });
        os::setWindowSurface(view_, kWidth, kHeight);
        notify_ =
            os::createWindow([this](std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
                if (message == NQTMSG_STARTED) {
                    started_ = true;
                } else if (message == NQTMSG_STOPPED) {
                    stopped_ = true;
                } else if (message == NQTMSG_POSITION) {
                    // Pictures only every 250 ms of position, and copied as they are: the
                    // reports come every tick, and a handler that falls behind them would
                    // take pictures of later times.
                    const auto position = static_cast<std::uint32_t>(wParam);
                    Shown shown{position, Clock::now(), {}};
                    if (position >= nextPicture_) {
                        shown.rgb = surface();
                        nextPicture_ = position + 250;
                    }
                    shown_.push_back(std::move(shown));
                }
                return std::intptr_t{0};
            });
        // As the control panel's player frame: the instance is made for the view.
        instance_ = create_(view_);
        ASSERT_NE(instance_, 0u);
        std::uintptr_t result = 0;
        call_(instance_, NQTCMD_SET_NOTIFY_WINDOW, notify_, 0, 0, 0, &result);
    }
    void TearDown() override {
        closeInstance();
        os::destroyWindow(notify_);
        os::destroyWindow(view_);
        ::unsetenv("NORVI_AUDIO");
        if (oldTmp_.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        }
    }

    void closeInstance() {
        if (instance_ != 0) {
            destroy_(instance_);
            instance_ = 0;
        }
    }

    // The view's surface as it is (rows of BGRX or BGR, kWidth wide).
    std::vector<std::uint8_t> surface() const {
        std::vector<std::uint8_t> bytes;
        os::withWindowSurface(view_, [&](const os::Bitmap& b) {
            bytesPerPixel_ = b.bitsPerPixel() / 8;
            bytes.resize(static_cast<std::size_t>(b.width() * bytesPerPixel_ * b.height()));
            const std::size_t row = static_cast<std::size_t>(b.width() * bytesPerPixel_);
            for (int y = 0; y < b.height(); ++y) {
                std::memcpy(bytes.data() + row * static_cast<std::size_t>(y), b.row(y), row);
            }
        });
        return bytes;
    }
    // A surface copy as RGB, top row first.
    std::vector<std::uint8_t> rgbOf(const std::vector<std::uint8_t>& bytes) const {
        std::vector<std::uint8_t> rgb;
        for (std::size_t p = 0; p + 2 < bytes.size();
             p += static_cast<std::size_t>(bytesPerPixel_)) {
            rgb.insert(rgb.end(), {bytes[p + 2], bytes[p + 1], bytes[p]});
        }
        return rgb;
    }

    std::int32_t play(const std::u16string& item) { return playback_(instance_, 1, item.c_str()); }

    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() >= end) {
                return done();
            }
            os::waitMessages(20);
        }
        return true;
    }

    // Temporary files the host left in its temporary folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path("tmp"))) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::string makeRecording() {
        const std::string file = dir_.path("desk.nrf");
        const ProgramRun made = runProgram(buildProgram("norvi"),
                                           {"make", file, "--duration", "6", "--size", "320x200",
                                            "--key-interval", "2", "--seed", "3"},
                                           dir_.dir());
        EXPECT_EQ(made.status, 0) << made.err;
        return file;
    }

    TempDir dir_;
    std::string oldTmp_;
    os::Module host_;
    host::ATNewInstanceFn create_ = nullptr;
    host::ATDeleteInstanceFn destroy_ = nullptr;
    host::ApNQTCallNorviPlayerFn call_ = nullptr;
    host::ApNorviPlaybackFn playback_ = nullptr;
    os::WindowHandle view_ = 0;
    os::WindowHandle notify_ = 0;
    host::Instance instance_ = 0;
    bool started_ = false;
    bool stopped_ = false;
    std::vector<Shown> shown_;
    std::uint32_t nextPicture_ = 0;
    mutable int bytesPerPixel_ = 4;
    LocalHttpServer server_;
};

// The recording arrives in pieces over about half its playing time. Playback starts before
// the last byte is there, and every picture is the one norvi frame finds at its time (give or
// take one tick of 20 ms, as norvi play paints them). The scheme may be in any case.
TEST_F(UrlPlayback, PlaysWhileArrivingThePicturesOfTheirTime) {
    const std::string file = makeRecording();
    const std::vector<std::uint8_t> bytes = readFileBytes(file);
    server_.serve("/desk.nrf", {.bytes = bytes, .piece = bytes.size() / 120 + 1, .every = 25ms});
    const std::string url = "HTTP://127.0.0.1:" + std::to_string(server_.port()) + "/desk.nrf";
    ASSERT_EQ(play(os::fromNative(url)), 1);
    ASSERT_TRUE(pumpUntil([&] { return stopped_; }, 60s)) << "playback ended";
    EXPECT_TRUE(started_);
    const auto lastByte = server_.finished("/desk.nrf");
    ASSERT_TRUE(lastByte.has_value());

    const std::vector<std::uint8_t> background = [] {
        std::vector<std::uint8_t> rgb;
        for (int i = 0; i < kWidth * kHeight; ++i) {
            rgb.insert(rgb.end(), {0, 128, 128});
        }
        return rgb;
    }();
    const auto firstPicture = std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) {
        return !s.rgb.empty() && rgbOf(s.rgb) != background;
    });
    ASSERT_NE(firstPicture, shown_.end());
    EXPECT_LT(firstPicture->when, *lastByte) << "the first picture came before the last byte";

    int compared = 0;
    for (const Shown& s : shown_) {
        if (s.rgb.empty() || s.position >= 6000) {
            continue;
        }
        const std::vector<std::uint8_t> painted = rgbOf(s.rgb);
        bool same = false;
        // The picture is taken when the report is handled, which may be a tick after it was
        // posted: the picture of 20 ms later is of its time too.
        for (const std::int64_t t : {std::int64_t{s.position}, std::int64_t{s.position} - 20,
                                     std::int64_t{s.position} + 20}) {
            if (t < 0 || same) {
                continue;
            }
            const std::string png = dir_.path("f.png");
            const ProgramRun frame = runProgram(
                buildProgram("norvi"), {"frame", file, std::to_string(t), png}, dir_.dir());
            ASSERT_EQ(frame.status, 0) << frame.err;
            same = readPngFile(png).rgb == painted;
        }
        ++compared;
        EXPECT_TRUE(same) << "the picture shown at " << s.position << " ms is not that of its time";
    }
    EXPECT_GE(compared, 15);
    std::printf("pictures compared %d; the first one %lld ms before the last byte\n", compared,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           *lastByte - firstPicture->when)
                                           .count()));
    closeInstance();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A file path handed over with the URL flag (an item that merely begins with "http") plays
// at once: the caller sends no auto-play after a URL.
TEST_F(UrlPlayback, AFilePathWithTheUrlFlagPlaysAtOnce) {
    const std::string file = makeRecording();
    ASSERT_EQ(play(os::fromNative(file)), 1);
    EXPECT_TRUE(pumpUntil([&] { return started_; }, 20s));
    EXPECT_EQ(server_.requests("/desk.nrf"), 0);
}

// Only http and https reach libcurl; anything else with a scheme is refused at once.
TEST_F(UrlPlayback, OtherSchemesAreRefused) {
    StderrTap tap(dir_.path("stderr.txt"));
    const std::string port = std::to_string(server_.port());
    for (const std::string& item : std::vector<std::string>{
             "ftp://127.0.0.1:" + port + "/desk.nrf", "file:///etc/passwd",
             "FILE://localhost/etc/passwd", "gopher://127.0.0.1:" + port + "/", "dict://x/y"}) {
        SCOPED_TRACE(item);
        EXPECT_EQ(play(os::fromNative(item)), 0);
    }
    const std::string said = tap.text();
    EXPECT_NE(said.find("only http and https URLs are played, not ftp:"), std::string::npos)
        << said;
    EXPECT_NE(said.find("not file:"), std::string::npos) << said;
    EXPECT_EQ(server_.requests("/desk.nrf"), 0);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

struct BrokenCase {
    const char* name;
    const char* reason; // in the line on standard error
    bool plays = false; // what arrived is played before the download breaks off
};

void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.name;
}

class BrokenDownload : public UrlPlayback, public ::testing::WithParamInterface<BrokenCase> {};

// A missing file, a server that is not there, something that is no recording and a download
// cut short: a clear line on standard error, nothing played that did not arrive, no crash,
// and no temporary file left.
TEST_P(BrokenDownload, SaysWhyAndLeavesNothing) {
    const BrokenCase& c = GetParam();
    StderrTap tap(dir_.path("stderr.txt"));
    std::string url = server_.url("/missing.nrf");
    if (std::string(c.name) == "Refused") {
        url = "http://127.0.0.1:" + std::to_string(LocalHttpServer::closedPort()) + "/a.nrf";
    } else if (std::string(c.name) == "NotARecording") {
        server_.serve("/page.html", {.bytes = std::vector<std::uint8_t>(4000, '<')});
        url = server_.url("/page.html");
    } else if (std::string(c.name) == "CutShort") {
        const std::vector<std::uint8_t> bytes = readFileBytes(makeRecording());
        server_.serve("/desk.nrf",
                      {.bytes = bytes, .piece = 8192, .every = 5ms, .cutAfter = bytes.size() / 2});
        url = server_.url("/desk.nrf");
    }
    ASSERT_EQ(play(os::fromNative(url)), 1) << "taken; the download runs on its own";
    ASSERT_TRUE(pumpUntil([&] { return tap.text().find(c.reason) != std::string::npos; }, 60s))
        << tap.text();
    EXPECT_NE(tap.text().find("norvihost: "), std::string::npos);
    if (c.plays) {
        ASSERT_TRUE(pumpUntil([&] { return stopped_; }, 30s));
        EXPECT_TRUE(started_);
        ASSERT_FALSE(shown_.empty());
        EXPECT_LT(shown_.back().position, 4500u) << "played only as far as it arrived";
    } else {
        pumpUntil([] { return false; }, 200ms); // a start would have been posted by now
        EXPECT_FALSE(started_);
    }
    closeInstance();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenDownload,
                         ::testing::Values(BrokenCase{"NotFound", "the server answered HTTP 404"},
                                           BrokenCase{"Refused", "onnect"},
                                           BrokenCase{"NotARecording", "not a recording"},
                                           BrokenCase{"CutShort", "the download was cut short",
                                                      true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Command 276 of the control panel is answered by the host itself; null texts are allowed.
TEST_F(UrlPlayback, PanelParametersAreTaken) {
    const std::u16string first(600, u'a');
    std::uintptr_t result = 0;
    EXPECT_EQ(
        call_(instance_, 276, reinterpret_cast<std::uintptr_t>(first.c_str()), 0, 0, 0, &result),
        1);
    EXPECT_EQ(result, 1u);
}

} // namespace
} // namespace norvi::test
