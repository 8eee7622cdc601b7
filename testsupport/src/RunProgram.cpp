/*
 * Runs a program as a child process and returns its exit status with all it wrote to stdout and
 * stderr. The output goes through two files in scratchDir, read once the child has ended and then
 * removed, so runs at the same time need separate directories.
 */
#include "testsupport/RunProgram.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace norvi::test {

namespace {

// A file that cannot be opened gives an empty string, and a read error ends the text like the end
// of the file.
std::string readAll(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

} // namespace

std::string buildProgram(const std::string& name) {
    const char* binDir = std::getenv("NORVI_BIN_DIR");
    // Without the variable, bin is looked for beside the directory of the running executable:
    // /b/tests/x leads to /b/bin.
    const std::filesystem::path dir =
        binDir
            ? std::filesystem::path(binDir)
            : std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
    return (dir / name).string();
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& scratchDir) {
    // The pointers borrow from program and args, which outlive the spawn; the list must end in a
    // null pointer.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // Files, not pipes: a long output cannot block the program.
    const std::string outPath = scratchDir + "/.run-stdout";
    const std::string errPath = scratchDir + "/.run-stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    ProgramRun run;
    pid_t pid = 0;
    // posix_spawn does not search PATH, and it returns the error code instead of setting errno.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        run.err = "cannot start " + program;
        return run;
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // A child ended by a signal has no exit code and is reported as -1.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.out = readAll(outPath);
    run.err = readAll(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return run;
}

} // namespace norvi::test
