// Playback through the player host and the idle scan of a long recording, measured as the
// editor drives them: CPU of playing a 1280 × 800 desktop recording, and the time until the
// thumbnails and the level envelope of a one-hour recording are complete.
//
//   bench_player [--play-seconds N (20)] [--scan-minutes N (60)]
//
// Recordings are made with `norvi make` (a synthetic 1280 × 800 desktop with speech) in a
// temporary folder. Audio plays on the null device, which keeps real-time pace. The program
// runs among links to the deliverables: the player finds the audio library beside the running
// program.
#include "EditFile.h"
#include "host/HostApi.h"
#include "platform/Clock.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Window.h"
#include "player/INrvRPMedia.h"
#include "player/NqtCommands.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
std::atomic<std::uint64_t> scanSleeps{0};
}

// Counts the player's 20 ms sleeps: the scan sleeps so after every thumbnail and before
// every batch of levels. The program exports this definition, which the loaded libraries
// then call instead of the platform's (a measuring device of this benchmark only).
namespace norvi::os {
void sleepMs(std::uint32_t ms) {
    if (ms == 20) {
        scanSleeps.fetch_add(1, std::memory_order_relaxed);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
} // namespace norvi::os

namespace {

using namespace norvi;
using Clock = std::chrono::steady_clock;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool makeRecording(const std::string& path, std::uint32_t seconds) {
    const std::string norvi = os::toNative(os::programFolder()) + "/norvi";
    std::vector<std::string> args = {norvi, "make", path, "--duration", std::to_string(seconds)};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, norvi.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One host instance with a notify window and a view window of this thread.
class Session {
public:
    Session(int viewWidth, int viewHeight) {
        view_ = os::createWindow([](std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; });
        if (viewWidth > 0) {
            os::setWindowSurface(view_, viewWidth, viewHeight);
        }
        notify_ = os::createWindow([this](std::uint32_t m, std::uintptr_t, std::intptr_t) {
            stopped_ = stopped_ || m == nqt::NQTMSG_STOPPED;
            return std::intptr_t{0};
        });
        host_ = os::Module::load(os::programFolder() + u"/" + os::libraryFileName(u"norvihost"));
        const auto create = host_.function<host::ATNewInstanceFn>("ATNewInstance");
        call_ = host_.function<host::ApNQTCallNorviPlayerFn>("ApNQTCallNorviPlayer");
        destroy_ = host_.function<host::ATDeleteInstanceFn>("ATDeleteInstance");
        instance_ = create != nullptr ? create(notify_) : 0;
    }
    ~Session() {
        if (instance_ != 0) {
            destroy_(instance_);
        }
        os::destroyWindow(notify_);
        os::destroyWindow(view_);
    }
    bool ok() const { return instance_ != 0 && call_ != nullptr; }
    std::uintptr_t send(std::uint32_t c, std::uintptr_t a = 0, std::uintptr_t b = 0) {
        std::uintptr_t result = 0;
        call_(instance_, c, a, b, 0, 0, &result);
        return result;
    }
    void attach(IReadFile* reader) {
        send(nqt::NQTCMD_SET_NOTIFY_WINDOW, notify_);
        send(nqt::NQTCMD_SET_VIEW, view_, 0);
        send(nqt::NQTCMD_ATTACH, reinterpret_cast<std::uintptr_t>(reader));
    }
    bool stopped() const { return stopped_; }

private:
    os::Module host_;
    host::Instance instance_ = 0;
    host::ApNQTCallNorviPlayerFn call_ = nullptr;
    host::ATDeleteInstanceFn destroy_ = nullptr;
    os::WindowHandle notify_ = 0;
    os::WindowHandle view_ = 0;
    bool stopped_ = false;
};

struct PlayFigure {
    double wall = 0;
    double cpu = 0;
};

// Plays the whole recording into a view of the given size; CPU of the whole process
// (player timer thread, audio device thread and this thread's message handling).
bool play(const std::u16string& path, int viewWidth, int viewHeight, PlayFigure* figure) {
    CEditFile edit;
    if (edit.Open(path.c_str()) != 1) {
        return false;
    }
    Session session(viewWidth, viewHeight);
    if (!session.ok()) {
        return false;
    }
    session.attach(&edit);
    session.send(nqt::NQTCMD_SET_NOTIFY, 1);
    session.send(nqt::NQTCMD_SET_STREAMS, 1, 1);
    const double cpu = cpuSeconds();
    const auto start = Clock::now();
    session.send(nqt::NQTCMD_PLAY, 0, 0);
    const double limit = edit.GetLength() / 1000.0 + 30;
    while (!session.stopped() && since(start) < limit) {
        os::waitMessages(100);
    }
    figure->wall = since(start);
    figure->cpu = cpuSeconds() - cpu;
    return session.stopped();
}

struct ScanFigure {
    double open = 0;
    double wall = 0;
    double cpu = 0;
    std::uint32_t thumbnails = 0;
    std::uint32_t slots = 0;
    std::uint64_t levelsMs = 0;
    std::uint64_t audioMs = 0;
    std::uint64_t sleeps = 0;
};

// Attaches with notifications off and the idle scan on, and polls the media interface as
// the editor's timeline does until every thumbnail slot and the whole envelope are there.
bool scan(const std::u16string& path, ScanFigure* figure) {
    auto start = Clock::now();
    CEditFile edit;
    if (edit.Open(path.c_str()) != 1) {
        return false;
    }
    figure->open = since(start);
    const std::uint32_t duration = edit.GetLength();
    figure->audioMs = std::min<std::uint64_t>(duration, edit.StreamDuration(kAudioStream));
    figure->slots = (duration - 1) / 10000 + 1;
    Session session(0, 0);
    if (!session.ok()) {
        return false;
    }
    auto* media = reinterpret_cast<nqt::INrvRPMedia*>(session.send(nqt::NQTCMD_GET_MEDIA));
    std::vector<bool> have(figure->slots, false);
    const double cpu = cpuSeconds();
    scanSleeps = 0;
    start = Clock::now();
    session.attach(&edit);
    session.send(nqt::NQTCMD_SET_IDLE_SCAN, 1);
    auto lastProgress = Clock::now();
    for (;;) {
        os::waitMessages(20);
        bool progress = false;
        for (std::uint32_t slot = 0; slot < figure->slots; ++slot) {
            std::uint32_t size = 0;
            if (!have[slot] && media->GetThumbnail(slot * 10000, &size) != nullptr) {
                have[slot] = true;
                ++figure->thumbnails;
                progress = true;
            }
        }
        for (;;) {
            std::uint32_t count = 0;
            if (media->GetVolumeLevels(std::uint32_t(figure->levelsMs), duration, &count) ==
                    nullptr ||
                count == 0) {
                break;
            }
            figure->levelsMs += count * 125ull;
            progress = true;
        }
        if (figure->thumbnails == figure->slots && figure->levelsMs + 125 >= figure->audioMs) {
            break;
        }
        if (progress) {
            lastProgress = Clock::now();
        } else if (since(lastProgress) > 10) {
            break; // the scan stopped short
        }
    }
    figure->wall = since(start);
    figure->cpu = cpuSeconds() - cpu;
    figure->sleeps = scanSleeps.load();
    session.send(nqt::NQTCMD_SET_IDLE_SCAN, 0);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::uint32_t playSeconds = 20;
    std::uint32_t scanMinutes = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--play-seconds") == 0) {
            playSeconds = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--scan-minutes") == 0) {
            scanMinutes = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
        }
    }
    if (playSeconds == 0 || scanMinutes == 0) {
        std::fprintf(stderr, "usage: bench_player [--play-seconds N] [--scan-minutes N]\n");
        return 2;
    }
    ::setenv("NORVI_AUDIO", "null", 1);
    std::string pattern =
        (std::filesystem::temp_directory_path() / "norvi-bench-player-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "bench_player: no temporary folder: %s\n", std::strerror(errno));
        return 1;
    }
    const std::filesystem::path folder = pattern;
    const std::string playFile = (folder / "play.nrf").string();
    const std::string scanFile = (folder / "scan.nrf").string();

    std::printf("making a %u s and a %u min 1280 x 800 recording with norvi make ...\n",
                playSeconds, scanMinutes);
    std::fflush(stdout);
    if (!makeRecording(playFile, playSeconds) || !makeRecording(scanFile, scanMinutes * 60)) {
        std::fprintf(stderr, "bench_player: norvi make failed\n");
        std::filesystem::remove_all(folder);
        return 1;
    }

    std::printf("\n%-44s %9s %9s %11s %8s\n", "playback (1280 x 800, null audio device)", "wall s",
                "CPU s", "% of a core", "target");
    struct View {
        const char* name;
        int width;
        int height;
    };
    for (const View v : {View{"  view 1280 x 800 (unscaled)", 1280, 800},
                         View{"  view 800 x 500 (scaled, as a preview)", 800, 500}}) {
        PlayFigure figure;
        if (!play(os::fromNative(playFile), v.width, v.height, &figure)) {
            std::printf("%-44s failed\n", v.name);
            continue;
        }
        std::printf("%-44s %9.2f %9.2f %10.1f%% %8s\n", v.name, figure.wall, figure.cpu,
                    100.0 * figure.cpu / figure.wall, "<= 10%");
    }

    ScanFigure figure;
    const bool scanned = scan(os::fromNative(scanFile), &figure);
    const std::string scanTitle =
        "idle scan of a " + std::to_string(scanMinutes) + "-minute recording";
    std::printf("\n%-44s %9s %9s %11s %8s\n", scanTitle.c_str(), "wall s", "CPU s", "", "target");
    if (!scanned) {
        std::printf("  failed\n");
    } else {
        std::printf("%-44s %9.2f\n", "  opening (working copy, not counted)", figure.open);
        std::printf("%-44s %9.2f %9.2f %11s %8s\n", "  thumbnails and envelope complete",
                    figure.wall, figure.cpu, "", scanMinutes == 60 ? "<= 15 s" : "");
        std::printf("%-44s %9.2f %9s   (%llu sleeps of 20 ms)\n", "  of which the mandated sleeps",
                    figure.sleeps * 0.02, "", static_cast<unsigned long long>(figure.sleeps));
        std::printf("%-44s %9.2f\n", "  without the sleeps", figure.wall - figure.sleeps * 0.02);
        std::printf("  thumbnails %u of %u, levels cover %llu of %llu ms\n", figure.thumbnails,
                    figure.slots, static_cast<unsigned long long>(figure.levelsMs),
                    static_cast<unsigned long long>(figure.audioMs));
    }
    std::filesystem::remove_all(folder);
    return scanned ? 0 : 1;
}
