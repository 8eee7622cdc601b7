// norvi record: the capture core driven from a terminal.
#include "RecordCommand.h"

#include "author/AudioCapture.h"
#include "author/Recorder.h"
#include "author/XcbScreenSource.h"
#include "platform/Module.h"
#include "platform/Path.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace norvi::tool {

namespace {

struct RecordOptions {
    std::string out;
    author::X11Options screen;
    author::RecorderOptions recorder;
    bool audio = true;
    std::string audioDevice;
};

bool parseSeconds(const std::string& text, double low, double high, std::uint64_t* ms) {
    char* end = nullptr;
    errno = 0;
    const double s = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(s) || s < low ||
        s > high) {
        return false;
    }
    *ms = static_cast<std::uint64_t>(std::llround(s * 1000));
    return true;
}

std::string parse(const std::vector<std::string>& args, RecordOptions* o) {
    bool region = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string v;
        const auto value = [&]() {
            if (i + 1 == args.size()) {
                return false;
            }
            v = args[++i];
            return true;
        };
        if (a == "--duration") {
            if (!value() || !parseSeconds(v, 0.1, 24 * 3600, &o->recorder.durationMs)) {
                return "--duration needs seconds (0.1 to 86400)";
            }
        } else if (a == "--region") {
            const auto area = value() ? author::parseArea(v) : std::nullopt;
            if (!area) {
                return "--region needs WxH+X+Y (for example 800x600+100+50)";
            }
            o->screen.area = area;
            region = true;
        } else if (a == "--window") {
            char* end = nullptr;
            const unsigned long id = value() ? std::strtoul(v.c_str(), &end, 0) : 0;
            if (id == 0 || id > 0xFFFFFFFFul || end == nullptr || *end != '\0') {
                return "--window needs a window id (0x1e00007 or 31457287)";
            }
            o->screen.window = static_cast<std::uint32_t>(id);
        } else if (a == "--rate") {
            std::uint64_t n = 0;
            if (!value() || !parseSeconds(v, 1, 60, &n) || n % 1000 != 0) {
                return "--rate needs frames a second (1 to 60)";
            }
            o->recorder.framesPerSecond = static_cast<std::uint32_t>(n / 1000);
        } else if (a == "--key-interval") {
            std::uint64_t ms = 0;
            if (!value() || !parseSeconds(v, 1, 3600, &ms)) {
                return "--key-interval needs seconds (1 to 3600)";
            }
            o->recorder.keyIntervalMs = static_cast<std::uint32_t>(ms);
        } else if (a == "--no-audio") {
            o->audio = false;
        } else if (a == "--audio-device") {
            if (!value() || v.empty()) {
                return "--audio-device needs a device name";
            }
            o->audioDevice = v;
        } else if (a == "--no-pointer") {
            o->screen.pointer = false;
        } else if (!a.empty() && a[0] == '-') {
            return "unknown option " + a;
        } else if (o->out.empty()) {
            o->out = a;
        } else {
            return "one OUT file only";
        }
    }
    if (o->out.empty()) {
        return "OUT is missing";
    }
    if (region && o->screen.window != 0) {
        return "choose --region or --window, not both";
    }
    if (!o->audio && !o->audioDevice.empty()) {
        return "--audio-device and --no-audio exclude each other";
    }
    return {};
}

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

std::string clock(std::uint64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%llu",
                  static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60),
                  static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms / 100 % 10));
    return text;
}

// SIGINT and SIGTERM stay blocked in every thread (the audio library's and the recorder's
// start after this), so that only the main loop takes them, with sigtimedwait, and no
// write or wait of another thread is cut short by them.
class BlockedSignals {
public:
    BlockedSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    }
    ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    // True when one came within ms.
    bool wait(int ms) {
        const timespec wait{ms / 1000, (ms % 1000) * 1000000L};
        return sigtimedwait(&set_, nullptr, &wait) > 0;
    }

private:
    sigset_t set_;
    sigset_t previous_;
};

} // namespace

int runRecord(const std::vector<std::string>& args, std::string* usageError) {
    RecordOptions o;
    *usageError = parse(args, &o);
    if (!usageError->empty()) {
        return 2;
    }
    BlockedSignals signals;
    const auto fail = [](const std::string& reason) {
        std::fprintf(stderr, "norvi: %s\n", reason.c_str());
        return 1;
    };

    std::string error;
    std::unique_ptr<author::ScreenSource> screen = author::openX11Screen(o.screen, &error);
    if (!screen) {
        return fail(error);
    }
    std::unique_ptr<author::AudioCapture> audio;
    if (o.audio) {
        if (!o.audioDevice.empty()) {
            // The audio library takes its device from here when it opens one.
            ::setenv("NORVI_AUDIO", o.audioDevice.c_str(), 1);
        }
        audio = std::make_unique<author::AudioCapture>();
        if (!audio->open(os::programFolder(), &error)) {
            return fail(error);
        }
    }
    const std::uint32_t width = screen->width();
    const std::uint32_t height = screen->height();
    author::Recorder recorder(std::move(screen), std::move(audio), o.recorder);
    if (!recorder.start(os::fromNative(o.out), &error)) {
        return fail(o.out + ": " + error);
    }
    std::printf("recording %s: %ux%u at %u frames a second, %s; Ctrl+C ends it\n", o.out.c_str(),
                width, height, o.recorder.framesPerSecond,
                o.audio ? "with speech" : "without speech");
    std::fflush(stdout);

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    for (;;) {
        if (signals.wait(200)) {
            break;
        }
        const author::RecorderStatus s = recorder.status();
        if (s.ended) {
            break;
        }
        if (terminal) {
            const int bars = static_cast<int>(s.level * 10 / 32768);
            std::fprintf(stderr, "\r%s  %s  level [%.*s%.*s] ", clock(s.elapsedMs).c_str(),
                         megabytes(s.bytes).c_str(), bars, "##########", 10 - bars, "..........");
            std::fflush(stderr);
        }
    }
    const bool ok = recorder.stop(&error);
    if (terminal) {
        std::fputc('\n', stderr);
    }
    const author::RecorderStatus s = recorder.status();
    if (!ok) {
        return fail(o.out + ": " + error);
    }
    std::printf("%s: %s, %s\n", o.out.c_str(), clock(s.elapsedMs).c_str(),
                megabytes(s.bytes).c_str());
    return 0;
}

} // namespace norvi::tool
