/*
 * Starts programs and tracks them as child processes, and opens links and documents through them.
 * A Process owns the duty of collecting its child's exit status, which the system hands out only
 * once; exitCode() therefore polls, stores the result and answers from it afterwards. The other
 * methods go through exitCode() to learn whether the child still runs, and closing a handle early
 * passes the duty to a background thread. An empty Process has pid 0.
 */
#include "platform/Process.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace norvi::os {
namespace {

void setError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

// A program that returns 3 gives 3; one ended by signal 15 gives 143, the convention of shells.
std::uint32_t codeOf(int status) {
    if (WIFEXITED(status)) {
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    }
    return kStillActive;
}

// A closed handle of a running program: somebody still has to collect its status.
void reapLater(int pid) {
    // Detached because the wait lasts as long as the program runs; without it the ended child
    // would remain a zombie until this process exits.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Splits at spaces and tabs only; quotes and backslashes have no special meaning, so a word cannot
// contain a blank.
std::vector<std::string> splitWords(std::string_view command) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) {
            ++i;
        }
        std::size_t end = i;
        while (end < command.size() && command[end] != ' ' && command[end] != '\t') {
            ++end;
        }
        if (end > i) {
            words.emplace_back(command.substr(i, end - i));
        }
        i = end;
    }
    return words;
}

} // namespace

Process::Process(Process&& other) noexcept {
    *this = std::move(other);
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // Gives up the child held so far, which keeps running and is reaped in the background.
        close();
        pid_ = std::exchange(other.pid_, 0);
        ended_ = std::exchange(other.ended_, false);
        exitCode_ = std::exchange(other.exitCode_, kStillActive);
        terminated_ = std::exchange(other.terminated_, false);
        terminateCode_ = std::exchange(other.terminateCode_, 0);
    }
    return *this;
}

Process::~Process() {
    close();
}

Process Process::start(const std::string& program, const std::vector<std::string>& args,
                       std::string* error) {
    if (program.empty()) {
        setError(error, "no program to start");
        return {};
    }
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once storage is complete, as adding strings later could move them.
    for (std::string& s : storage) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    // A bare name is looked up in $PATH; anything with a slash is taken as it is.
    const bool search = program.find('/') == std::string::npos;
    const int rc =
        search ? ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
               : ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    // The spawn functions return the error number instead of setting errno.
    if (rc != 0) {
        setError(error, program + ": " + std::strerror(rc));
        return {};
    }
    Process process;
    process.pid_ = pid;
    return process;
}

void Process::reap(int status) {
    ended_ = true;
    // The code given to terminate() applies only if the kill is what ended the child; one that
    // finished by itself just before keeps its own code.
    if (terminated_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        exitCode_ = terminateCode_;
    } else {
        exitCode_ = codeOf(status);
    }
}

std::uint32_t Process::exitCode() {
    // An empty object reports 0. A collected status is never asked for again, as the pid may by
    // then belong to another process.
    if (pid_ <= 0 || ended_) {
        return pid_ <= 0 ? 0 : exitCode_;
    }
    int status = 0;
    pid_t rc = 0;
    do {
        // With WNOHANG the call returns 0 while the child runs, which leaves ended_ false.
        rc = ::waitpid(pid_, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == pid_) {
        reap(status);
    } else if (rc < 0) {
        // Collected elsewhere (a SIGCHLD set to be ignored): the status is lost.
        ended_ = true;
        exitCode_ = terminated_ ? terminateCode_ : 0;
    }
    return ended_ ? exitCode_ : kStillActive;
}

bool Process::running() {
    exitCode();
    // ended_ decides rather than the code, because terminate() may have been given kStillActive
    // itself as the code.
    return pid_ > 0 && !ended_;
}

bool Process::terminate(std::uint32_t exitCode) {
    if (pid_ <= 0 || this->exitCode() != kStillActive || ended_) {
        return false;
    }
    // Not yet reaped, so the pid still names our child.
    if (::kill(pid_, SIGKILL) != 0) {
        return false;
    }
    terminated_ = true;
    terminateCode_ = exitCode;
    int status = 0;
    pid_t rc = 0;
    do {
        // Blocks until the child is gone, so on return its status has been collected and running()
        // is false.
        rc = ::waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc == pid_) {
        reap(status);
    } else {
        ended_ = true;
        exitCode_ = exitCode;
    }
    return true;
}

// Polls every 2 ms. The child is checked before the clock, so a timeout of 0 still notices a
// program that has ended. The largest timeout is about 49.7 days, not endless.
bool Process::wait(std::uint32_t timeoutMs) {
    if (pid_ <= 0) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (exitCode() == kStillActive && !ended_) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Lets go of the program without stopping it, and leaves the object empty and reusable.
void Process::close() {
    if (pid_ > 0 && exitCode() == kStillActive && !ended_) {
        reapLater(pid_);
    }
    pid_ = 0;
    ended_ = false;
    exitCode_ = kStillActive;
    terminated_ = false;
}

bool isOpenableUrl(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    for (char c : url) {
        // Control characters have no place in a link and may confuse the receiving program.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    std::string scheme(url.substr(0, colon));
    for (char& c : scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "file";
}

// Tries the commands listed in BROWSER in order, separated by colons, then xdg-open. With "one
// --tab %s:two" it runs "one" with "--tab" and the link, and if that cannot be started, "two" with
// the link. Success means only that a program was started, not that it showed the page.
Process openUrl(std::string_view url, std::string* error) {
    if (!isOpenableUrl(url)) {
        setError(error, "not a link to open: only http, https, mailto and file links are opened");
        return {};
    }
    const std::string link(url);
    std::string lastError = "no web browser";
    if (const char* browser = std::getenv("BROWSER"); browser != nullptr && *browser != '\0') {
        std::string_view rest(browser);
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            std::vector<std::string> words = splitWords(rest.substr(0, colon));
            // Advanced before the words are looked at, so that skipping an empty entry cannot loop
            // forever.
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
            if (words.empty()) {
                continue;
            }
            bool placed = false;
            for (std::size_t i = 1; i < words.size(); ++i) {
                if (const std::size_t at = words[i].find("%s"); at != std::string::npos) {
                    // Replaces the first placeholder in each word. No shell is involved, so the
                    // link stays within one argument whatever characters it holds.
                    words[i].replace(at, 2, link);
                    placed = true;
                }
            }
            if (!placed) {
                words.push_back(link);
            }
            const std::string program = words.front();
            words.erase(words.begin());
            if (Process process = Process::start(program, words, &lastError)) {
                return process;
            }
        }
    }
    if (Process process = Process::start("xdg-open", {link}, &lastError)) {
        return process;
    }
    setError(error, lastError);
    return {};
}

Process openDocument(const std::string& path, std::string* error) {
    // The leading slash also keeps xdg-open from reading the path as an option.
    if (path.empty() || path.front() != '/') {
        setError(error, "not an absolute path: " + path);
        return {};
    }
    return Process::start("xdg-open", {path}, error);
}

void failWritesPastFileSizeLimit() {
    // By default this signal ends the process; once it is ignored, the write fails with EFBIG and
    // the caller can handle it. Programs started afterwards inherit the setting.
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace norvi::os
