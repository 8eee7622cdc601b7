/*
 * Starts a child process with posix_spawn, sends its output to files and tracks it until it has
 * been reaped. start() hands back an object that owns the pid; running(), waitUntil(), stop(),
 * kill() and signal() learn the child's state through reap(), which keeps the outcome in ended_
 * and status_. A signal goes out only after reap() has found the child not yet collected, because
 * the system may reuse a collected pid. The destructor and move assignment kill a child that still
 * runs. runToEnd() joins these steps into one call with a time limit.
 */
#include "testsupport/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace norvi::session {

namespace {

// The first matching entry wins, and this process's own environment is asked only when the list
// has none. The "=" in the prefix keeps a search for PATH from matching PATHEXT=x.
std::string environmentValue(const std::vector<std::string>& environment, const std::string& name) {
    const std::string prefix = name + "=";
    for (const std::string& entry : environment)
        if (entry.compare(0, prefix.size(), prefix) == 0)
            return entry.substr(prefix.size());
    const char* own = std::getenv(name.c_str());
    return own ? own : "";
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::string findInPath(const std::string& name, const std::string& path) {
    std::size_t at = 0;
    // With <= the text after the last colon is looked at too: for "a:b" at takes 0 and 2, then 4
    // ends the loop.
    while (at <= path.size()) {
        std::size_t end = path.find(':', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string folder = path.substr(at, end - at);
        // An empty entry is skipped, not read as the current directory.
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + name;
            struct stat info {};
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        at = end + 1;
    }
    return {};
}

// Goes through the assignment, whose kill() reads this object's own pid_ and ended_, so the
// members need starting values first.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
    *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far would lose its owner here, so it is killed and reaped first.
        kill();
        pid_ = std::exchange(other.pid_, 0);
        ended_ = std::exchange(other.ended_, false);
        status_ = std::exchange(other.status_, -1);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    kill();
}

// On failure an empty object comes back with the reason in *error, which must therefore point to a
// string. PATH is searched only for a name without a slash.
ChildProcess ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                                 const ChildOptions& options, std::string* error) {
    std::string file = program;
    if (program.find('/') == std::string::npos)
        file = findInPath(program, environmentValue(options.environment, "PATH"));
    if (file.empty()) {
        *error = program + " was not found in PATH";
        return {};
    }
    // argv and envp hold pointers into these strings, so each store is complete before its first
    // pointer is taken and outlives the spawn call.
    std::vector<std::string> argStorage{program};
    argStorage.insert(argStorage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStorage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStorage = options.environment;
    std::vector<char*> envp;
    for (std::string& e : envStorage)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child carries out the actions in the order added, so the dup2 comes after the three
    // standard streams are set up.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, options.stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, options.stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // dup2 onto another number clears close-on-exec there.
    if (options.inheritFd >= 0 && options.inheritedAs >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.inheritFd, options.inheritedAs);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, file.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the text is made from rc and not from errno.
    if (rc != 0) {
        *error = "cannot start " + file + ": " + std::strerror(rc);
        return {};
    }
    ChildProcess child;
    child.pid_ = pid;
    return child;
}

// Returns true once nothing is left to wait for, which includes an object without a child.
bool ChildProcess::reap(bool block) {
    if (pid_ <= 0 || ended_)
        return true;
    int wstatus = 0;
    pid_t rc = 0;
    do {
        rc = ::waitpid(pid_, &wstatus, block ? 0 : WNOHANG);
    } while (rc < 0 && errno == EINTR);
    // Zero comes only with WNOHANG and means the child still runs.
    if (rc == 0)
        return false;
    // A failed wait ends the tracking too, with status_ left as it was. An exit code is kept
    // unchanged; death by SIGKILL, signal 9, gives 128 + 9 = 137.
    ended_ = true;
    if (rc == pid_)
        status_ = WIFEXITED(wstatus)     ? WEXITSTATUS(wstatus)
                  : WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus)
                                         : -1;
    return true;
}

bool ChildProcess::running() {
    return pid_ > 0 && !reap(false);
}

bool ChildProcess::waitUntil(Clock::time_point deadline) {
    while (running()) {
        // The child is checked before the clock, so one that has ended counts as finished even
        // past the deadline.
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!running())
        return;
    // Not reaped yet, so the pid still names our child.
    ::kill(pid_, SIGTERM);
    if (!waitUntil(Clock::now() + grace))
        kill();
}

void ChildProcess::kill() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        // Collects the killed child so that no zombie stays behind and status_ gets its value.
        reap(true);
    }
}

bool ChildProcess::signal(int sig) {
    // Not reaped yet, so the pid still names our child.
    return running() && ::kill(pid_, sig) == 0;
}

// The output file names are fixed, so runs that overlap need different scratch directories.
ProgramOutput runToEnd(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment, const std::string& scratchDir,
                       std::chrono::milliseconds timeout) {
    ProgramOutput result;
    ChildOptions options;
    options.environment = environment;
    options.stdoutPath = scratchDir + "/.child-stdout";
    options.stderrPath = scratchDir + "/.child-stderr";
    std::string error;
    ChildProcess child = ChildProcess::start(program, args, options, &error);
    if (!child) {
        result.err = error;
        return result;
    }
    result.started = true;
    if (!child.waitUntil(Clock::now() + timeout)) {
        result.timedOut = true;
        child.kill();
    }
    result.status = child.status();
    result.out = readText(options.stdoutPath);
    result.err = readText(options.stderrPath);
    ::unlink(options.stdoutPath.c_str());
    ::unlink(options.stderrPath.c_str());
    return result;
}

} // namespace norvi::session
