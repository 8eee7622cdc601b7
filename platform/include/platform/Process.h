// Started programs and their process handles (ShellExecuteExW with a process handle,
// GetExitCodeProcess, TerminateProcess, WaitForSingleObject, CloseHandle), and opening
// links and documents with the desktop's default programs (ShellExecuteW).
//
// Programs are always started with an argument vector, never through a shell: an argument
// reaches the program as it is, whatever characters it holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvi::os {

// GetExitCodeProcess's answer while the process runs (STILL_ACTIVE).
inline constexpr std::uint32_t kStillActive = 259;

class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    // CloseHandle: the program keeps running; it is reaped in the background when it ends.
    ~Process();

    // Starts program (a path, or a bare name looked up in $PATH) with arguments args (not
    // including the program's own name). Empty on failure, *error saying why.
    static Process start(const std::string& program, const std::vector<std::string>& args,
                         std::string* error = nullptr);

    explicit operator bool() const { return pid_ > 0; }
    int pid() const { return pid_; }

    // GetExitCodeProcess: kStillActive while running; then the exit status, 128 + the
    // signal number for a program ended by a signal, or the code given to terminate().
    std::uint32_t exitCode();
    bool running();
    // TerminateProcess: kills the program; its exit code becomes exitCode. False when it
    // has already ended or there is no process.
    bool terminate(std::uint32_t exitCode);
    // Waits up to timeoutMs for the end; true when it has ended.
    bool wait(std::uint32_t timeoutMs);
    // CloseHandle now.
    void close();

private:
    void reap(int status);

    int pid_ = 0;
    bool ended_ = false;
    std::uint32_t exitCode_ = kStillActive;
    bool terminated_ = false;
    std::uint32_t terminateCode_ = 0;
};

// A write past the file size limit (a full quota, RLIMIT_FSIZE) fails with EFBIG instead of
// killing the program, so that it is reported and its partial files are removed as after
// any other failed write. Programs call it once at start.
void failWritesPastFileSizeLimit();

// Schemes openUrl() passes on; anything else could start a program or reach a local
// handler of the desktop.
bool isOpenableUrl(std::string_view url);

// Opens url with the default web browser: each command of $BROWSER (alternatives separated
// by ':', words by blanks, "%s" standing for the link) in turn, else xdg-open. The link is
// always exactly one argument. Only http, https, mailto and file links are accepted.
Process openUrl(std::string_view url, std::string* error = nullptr);

// Opens a document (an absolute path) with the desktop's default program (xdg-open).
Process openDocument(const std::string& path, std::string* error = nullptr);

} // namespace norvi::os
