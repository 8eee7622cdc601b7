/*
 * Starts a virtual X server as a child process and learns from the server itself which display it
 * chose. start() hands the child the write end of a pipe as descriptor 9, then reads the other end
 * until a whole line has arrived or the deadline passes. The digits on that line become display_,
 * and stop() ends the child and clears the name again.
 */
#include "testsupport/XvfbServer.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace norvi::session {

namespace {

// The descriptor number the server writes its display to.
constexpr int kDisplayFd = 9;

// Both ends closed when the scope ends.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
    }
};

} // namespace

bool XvfbServer::start(const std::string& screen, const std::vector<std::string>& environment,
                       const std::string& logPath, Clock::time_point deadline, std::string* error,
                       const std::vector<std::string>& extraArgs) {
    Pipe pipe;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *error = "cannot make a pipe for Xvfb";
        return false;
    }
    pipe.read = fds[0];
    pipe.write = fds[1];
    // dup2 onto the same number would keep close-on-exec.
    if (pipe.write == kDisplayFd) {
        // Takes the lowest free number from 10 up. The old descriptor is closed by hand because
        // Pipe tracks a single write end.
        pipe.write = ::fcntl(fds[1], F_DUPFD_CLOEXEC, kDisplayFd + 1);
        ::close(fds[1]);
    }
    ChildOptions options;
    options.environment = environment;
    options.stdoutPath = logPath;
    options.stderrPath = logPath + ".err";
    options.inheritFd = pipe.write;
    options.inheritedAs = kDisplayFd;
    std::vector<std::string> args = {
        "-displayfd", std::to_string(kDisplayFd), "-screen", "0", screen, "-nolisten", "tcp"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    server_ = ChildProcess::start("Xvfb", args, options, error);
    if (!server_) {
        *error = "Xvfb could not be started (" + *error + "); install the package xvfb";
        return false;
    }
    ::close(pipe.write);
    // Keeps ~Pipe() from closing the same number twice.
    pipe.write = -1;

    std::string text;
    while (text.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast drops fractions, so 0.9 ms left counts as 0 and ends the wait.
        if (left.count() <= 0) {
            *error = "Xvfb did not report its display in time";
            return false;
        }
        pollfd p{pipe.read, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[32];
        const ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
        if (n <= 0) {
            *error = "Xvfb ended without a display; see " + options.stderrPath;
            return false;
        }
        // The line may arrive in pieces, so they are collected until the newline: "9" then "9\n"
        // gives ":99".
        text.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string number = text.substr(0, text.find('\n'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        *error = "Xvfb reported no display number: " + text;
        return false;
    }
    display_ = ":" + number;
    return true;
}

void XvfbServer::stop() {
    server_.stop(std::chrono::milliseconds(2000));
    display_.clear();
}

} // namespace norvi::session
