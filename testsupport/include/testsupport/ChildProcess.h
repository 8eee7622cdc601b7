// A program a test starts: an argument vector, an environment of its own,
// output into files, and a kill when the handle goes while the program still runs.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace norvi::session {

using Clock = std::chrono::steady_clock;

struct ChildOptions {
    // The whole environment of the program ("NAME=value").
    std::vector<std::string> environment;
    std::string stdoutPath = "/dev/null";
    std::string stderrPath = "/dev/null";
    // A descriptor of ours the program gets as inheritedAs (-1: none).
    int inheritFd = -1;
    int inheritedAs = -1;
};

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    // Kills a program that still runs: a failed step never leaves it behind.
    ~ChildProcess();

    // program: a path, or a bare name looked up in the PATH of the options' environment.
    // Empty on failure, *error saying why.
    static ChildProcess start(const std::string& program, const std::vector<std::string>& args,
                              const ChildOptions& options, std::string* error);

    explicit operator bool() const { return pid_ > 0; }
    int pid() const { return pid_; }
    bool running();
    // Waits until the program ends or the deadline passes; true when it ended.
    bool waitUntil(Clock::time_point deadline);
    // The exit status; 128 + the signal for a program ended by a signal; -1 while it runs.
    int status() const { return status_; }
    // SIGTERM, then SIGKILL when it has not ended within grace.
    void stop(std::chrono::milliseconds grace);
    void kill();
    // Sends sig to the program while it runs; false when it has ended.
    bool signal(int sig);

private:
    bool reap(bool block);

    int pid_ = 0;
    bool ended_ = false;
    int status_ = -1;
};

// The PATH entry that holds name, or empty.
std::string findInPath(const std::string& name, const std::string& path);

// Runs a short program to its end and returns what it printed.
struct ProgramOutput {
    bool started = false;
    bool timedOut = false;
    int status = -1;
    std::string out;
    std::string err;
};
ProgramOutput runToEnd(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment, const std::string& scratchDir,
                       std::chrono::milliseconds timeout);

} // namespace norvi::session
