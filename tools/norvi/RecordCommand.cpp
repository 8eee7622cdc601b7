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
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <termios.h>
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

// SIGINT, SIGTERM and SIGHUP (the terminal closed) end the recording; with keys on a
// terminal, SIGTSTP (Ctrl+Z) gives the terminal back before the program stops. They stay
// blocked in every thread (the audio library's and the recorder's start after this), so
// that only the main loop takes them, through a descriptor it polls, and no write or wait
// of another thread is cut short by them.
class BlockedSignals {
public:
    explicit BlockedSignals(bool stops) {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGHUP);
        if (stops) {
            sigaddset(&set_, SIGTSTP);
        }
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
        fd_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~BlockedSignals() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;
    int fd() const { return fd_; }
    // The next signal that came, 0 when none.
    int take() {
        signalfd_siginfo info{};
        if (fd_ >= 0 && ::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            return static_cast<int>(info.ssi_signo);
        }
        return 0;
    }
    // Without a descriptor: waits up to ms for one.
    int wait(int ms) {
        const timespec wait{ms / 1000, (ms % 1000) * 1000000L};
        const int sig = sigtimedwait(&set_, nullptr, &wait);
        return sig > 0 ? sig : 0;
    }

private:
    sigset_t set_;
    sigset_t previous_;
    int fd_ = -1;
};

// Keys from the terminal, each as it is pressed: standard input in raw mode (no line
// editing, no echo; Ctrl+C still signals) while it is a terminal and this program is in
// its foreground. The terminal's own mode comes back on every way out, and before the
// program stops for Ctrl+Z. Anything else on standard input (a pipe, a file) is never read.
class TerminalKeys {
public:
    TerminalKeys() : possible_(::isatty(STDIN_FILENO) == 1) { enter(); }
    ~TerminalKeys() { leave(); }
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    bool possible() const { return possible_; }
    // The descriptor to poll, -1 while keys are off.
    int fd() const { return raw_ ? STDIN_FILENO : -1; }

    // Raw mode, when the program is (again) in the terminal's foreground; a program in the
    // background would be stopped for touching the terminal.
    void enter() {
        if (!possible_ || raw_ || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp() ||
            ::tcgetattr(STDIN_FILENO, &saved_) != 0) {
            return;
        }
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        raw_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    void leave() {
        if (raw_) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
            raw_ = false;
        }
    }
    // The keys pressed since the last call; a terminal that went away turns keys off.
    std::string read() {
        char bytes[64];
        const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (n <= 0) {
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                leave();
                possible_ = false;
            }
            return {};
        }
        // An escape sequence (arrows, function keys) is one key that is none of ours.
        const std::string keys(bytes, static_cast<std::size_t>(n));
        return keys.substr(0, keys.find('\x1b'));
    }

private:
    bool possible_;
    bool raw_ = false;
    termios saved_{};
};

} // namespace

int runRecord(const std::vector<std::string>& args, std::string* usageError) {
    RecordOptions o;
    *usageError = parse(args, &o);
    if (!usageError->empty()) {
        return 2;
    }
    BlockedSignals signals(::isatty(STDIN_FILENO) == 1);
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
    TerminalKeys keys;
    std::printf("recording %s: %ux%u at %u frames a second, %s; %s\n", o.out.c_str(), width, height,
                o.recorder.framesPerSecond, o.audio ? "with speech" : "without speech",
                keys.possible() ? "keys: p or space pauses and resumes, m sets a marker, q ends it"
                                : "Ctrl+C ends it");
    std::fflush(stdout);

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    // A line of its own, over the progress line.
    const auto say = [terminal](const std::string& line) {
        std::fprintf(stderr, terminal ? "\r%s\x1b[K\n" : "%s\n", line.c_str());
        std::fflush(stderr);
    };
    unsigned markers = 0;
    bool end = false;
    while (!end) {
        pollfd waits[2] = {{signals.fd(), POLLIN, 0}, {keys.fd(), POLLIN, 0}};
        ::poll(waits, 2, 200);
        if (signals.fd() < 0) {
            end = signals.wait(0) != 0;
        }
        while (const int sig = signals.take()) {
            if (sig != SIGTSTP) {
                end = true;
                continue;
            }
            // Ctrl+Z: the terminal as it was while stopped, keys again when back in front.
            keys.leave();
            if (terminal) {
                std::fputc('\n', stderr);
            }
            ::kill(::getpid(), SIGSTOP);
            keys.enter();
        }
        if (keys.fd() >= 0 && (waits[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            for (const char key : keys.read()) {
                if (key == 'q') {
                    end = true;
                } else if (key == 'p' || key == ' ') {
                    recorder.pause(!recorder.status().paused);
                } else if (key == 'm') {
                    const std::string text = "Marker " + std::to_string(markers + 1);
                    const std::uint64_t at = recorder.status().elapsedMs;
                    if (recorder.addMarker(text)) {
                        ++markers;
                        say(text + " set at " + clock(at));
                    } else {
                        say("no room for more markers in this recording");
                    }
                }
            }
        } else if (keys.possible() && keys.fd() < 0) {
            keys.enter(); // brought back to the foreground (fg after bg)
        }
        const author::RecorderStatus s = recorder.status();
        if (s.ended) {
            break;
        }
        if (terminal && !end) {
            const int bars = static_cast<int>(s.level * 10 / 32768);
            std::fprintf(stderr, "\r%s  %s  level [%.*s%.*s]%s", clock(s.elapsedMs).c_str(),
                         megabytes(s.bytes).c_str(), bars, "##########", 10 - bars, "..........",
                         s.paused ? "  paused\x1b[K" : "\x1b[K");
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
