// Start-up of the programs, as users and file managers start them: `norvi info`, `dump` and
// `frame` of a recording of about 1 MB, and the editor's time to a visible main window with
// that recording open, on Qt's offscreen platform and on a virtual X display (Xvfb) when
// there is one. Every figure is wall time from the start of the process, best and median of
// the runs, printed beside its goal.
//
//   bench_startup [--runs N (15)] [--editor-runs N (7)]
//
// The editor counts as visible when Qt first flushes the main window's painted region to
// the screen; the bench reads that from Qt's painting log (QT_LOGGING_RULES), which every
// platform writes at the same point, and stops the editor there.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string programFolder() {
    return fs::canonical("/proc/self/exe").parent_path().string();
}

struct Spawned {
    pid_t pid = -1;
    int errorPipe = -1; // the child's standard error, when asked for
};

// Starts program with args and extra environment entries; its output goes to /dev/null, or
// its standard error to a pipe when readError.
Spawned spawn(const std::string& program, std::vector<std::string> args,
              const std::vector<std::string>& environment, bool readError) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env(environment);
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (readError && pipe2(pipeFds, O_CLOEXEC) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (readError) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    Spawned child;
    const int rc =
        posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (readError) {
        close(pipeFds[1]);
        child.errorPipe = pipeFds[0];
    }
    if (rc != 0) {
        child.pid = -1;
    }
    return child;
}

bool exitedWell(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Seconds of one run of a command that exits by itself; nullopt when it fails.
std::optional<double> timeCommand(const std::string& program,
                                  const std::vector<std::string>& args) {
    const auto start = Clock::now();
    const Spawned child = spawn(program, args, {}, false);
    if (child.pid < 0 || !exitedWell(child.pid)) {
        return std::nullopt;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds from the editor's start to its first flush of the main window; nullopt when it
// shows none within 20 s.
std::optional<double> timeEditor(const std::string& program, const std::string& recording,
                                 const std::vector<std::string>& environment) {
    std::vector<std::string> env(environment);
    env.push_back("QT_LOGGING_RULES=qt.widgets.painting=true");
    env.push_back("NORVI_AUDIO=null");
    const auto start = Clock::now();
    Spawned child = spawn(program, {recording}, env, true);
    if (child.pid < 0) {
        return std::nullopt;
    }
    std::optional<double> shown;
    std::string pending;
    const auto deadline = start + std::chrono::seconds(20);
    while (!shown && Clock::now() < deadline) {
        pollfd fd{child.errorPipe, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (poll(&fd, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) {
            break;
        }
        char buffer[4096];
        const ssize_t n = read(child.errorPipe, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while (!shown && (end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.find("Syncing QRegion") != std::string::npos &&
                line.find("CMainDlg") != std::string::npos) {
                shown = std::chrono::duration<double>(Clock::now() - start).count();
            }
        }
    }
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    close(child.errorPipe);
    return shown;
}

struct Figures {
    double best = 0;
    double median = 0;
    bool ok = false;
};

template <typename Run> Figures measure(int runs, Run run) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const std::optional<double> t = run();
        if (!t) {
            return {};
        }
        times.push_back(*t);
    }
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2], true};
}

void print(const char* what, const Figures& f, double goalMs) {
    if (!f.ok) {
        std::printf("%-44s failed\n", what);
        return;
    }
    std::printf("%-44s %8.1f %8.1f %8.0f  %s\n", what, f.best * 1000, f.median * 1000, goalMs,
                f.median * 1000 <= goalMs ? "met" : "NOT met");
}

// A virtual X display for the editor, stopped when the bench ends.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int fds[2];
        if (access("/usr/bin/Xvfb", X_OK) != 0 || pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        const std::string displayFd = std::to_string(fds[1]);
        std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", displayFd, "-screen", "0",
                                         "1600x1000x24",  "-nolisten",  "tcp"};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]); // kept open in the child
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            pid_ = -1;
            close(fds[0]);
            return;
        }
        // Xvfb writes its display number when it accepts clients.
        std::string number;
        char c;
        pollfd fd{fds[0], POLLIN, 0};
        while (poll(&fd, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) {
            display_ = ":" + number;
        }
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace

int main(int argc, char** argv) {
    int runs = 15;
    int editorRuns = 7;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--editor-runs") == 0) {
            editorRuns = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    const std::string folder = programFolder();
    const std::string norvi = folder + "/norvi";
    const std::string editor = folder + "/norvistudio";

    char scratchTemplate[] = "/tmp/norvi-startup-XXXXXX";
    if (mkdtemp(scratchTemplate) == nullptr) {
        std::perror("bench_startup: scratch folder");
        return 1;
    }
    const fs::path scratch = scratchTemplate;
    const std::string recording = (scratch / "one-megabyte.nrf").string();
    const std::string picture = (scratch / "frame.png").string();
    // Eight seconds of the default desktop work come to about 1 MB.
    if (!timeCommand(norvi, {"make", recording, "--duration", "8", "--seed", "3"})) {
        std::fprintf(stderr, "bench_startup: norvi make failed\n");
        return 1;
    }
    // The editor's sockets and locks go to a runtime folder of the bench's own.
    const fs::path runtime = scratch / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);

    std::printf("recording: %ju bytes; %d runs of each command, %d of the editor\n",
                static_cast<std::uintmax_t>(fs::file_size(recording)), runs, editorRuns);
    std::printf("%-44s %8s %8s %8s\n", "wall time, ms", "best", "median", "goal");
    print("norvi info", measure(runs, [&] { return timeCommand(norvi, {"info", recording}); }), 15);
    print("norvi dump", measure(runs, [&] { return timeCommand(norvi, {"dump", recording}); }), 15);
    print("norvi frame (at 7 s)",
          measure(runs,
                  [&] {
                      return timeCommand(norvi, {"frame", recording, "7000", picture});
                  }),
          40);
    print("norvi thumbnail",
          measure(runs,
                  [&] {
                      return timeCommand(norvi, {"thumbnail", recording, picture});
                  }),
          40);
    // Stopped editors leave their working copies behind: in the scratch folder.
    const std::string runtimeEntry = "XDG_RUNTIME_DIR=" + runtime.string();
    const std::string tempEntry = "TMPDIR=" + scratch.string();
    print("editor to a visible window (offscreen)",
          measure(editorRuns,
                  [&] {
                      return timeEditor(editor, recording,
                                        {runtimeEntry, tempEntry, "QT_QPA_PLATFORM=offscreen"});
                  }),
          400);
    {
        const VirtualDisplay display;
        if (display.display().empty()) {
            std::printf("%-44s no Xvfb\n", "editor to a visible window (Xvfb)");
        } else {
            print("editor to a visible window (Xvfb)",
                  measure(editorRuns,
                          [&] {
                              return timeEditor(editor, recording,
                                                {runtimeEntry, tempEntry, "QT_QPA_PLATFORM=xcb",
                                                 "DISPLAY=" + display.display()});
                          }),
                  400);
        }
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return 0;
}
