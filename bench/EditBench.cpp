// `norvi edit` of a long recording with one delete, against what the edit cannot avoid: the
// conversion into the working layout that opening does and the save. The editor's player
// scans in the background meanwhile; waits for it show up as the difference.
//
//   bench_edit [--minutes N (60)] [--runs N (3)]
//
// The recording is made with `norvi make` in a temporary folder; every figure is the best
// of the runs, each into a new output file.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string programFolder() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

// Runs norvi with args; true when it exits with 0. Its output is dropped.
bool norvi(std::vector<std::string> args) {
    const std::string program = programFolder() + "/norvi";
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Seconds of the best run of step (given the run's index), or a negative value on failure.
template <typename Step> double best(int runs, Step step) {
    double fastest = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        if (!step(i)) {
            return -1;
        }
        fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return fastest;
}

} // namespace

int main(int argc, char** argv) {
    int minutes = 60;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--minutes") == 0) {
            minutes = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::atoi(argv[i + 1]);
        }
    }
    if (minutes <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: bench_edit [--minutes N] [--runs N]\n");
        return 2;
    }
    ::setenv("NORVI_AUDIO", "null", 1);
    std::string pattern =
        (std::filesystem::temp_directory_path() / "norvi-bench-edit-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "bench_edit: no temporary folder: %s\n", std::strerror(errno));
        return 1;
    }
    const std::filesystem::path folder = pattern;
    const auto at = [&](const std::string& name) { return (folder / name).string(); };
    const std::string in = at("in.nrf");
    std::printf("making a %d min recording with norvi make ...\n", minutes);
    std::fflush(stdout);
    if (!norvi({"make", in, "--duration", std::to_string(minutes * 60)})) {
        std::fprintf(stderr, "bench_edit: norvi make failed\n");
        std::filesystem::remove_all(folder);
        return 1;
    }
    const std::string middle = std::to_string(minutes * 30000);
    const std::string cut = middle + "-" + std::to_string(minutes * 30000 + 1000);
    const double convert = best(runs, [&](int i) {
        const std::string working = at("w" + std::to_string(i) + ".nrf");
        const bool ok = norvi({"convert", in, working, "--to", "working"}) &&
                        norvi({"convert", working, at("c" + std::to_string(i) + ".nrf"), "--to",
                               "distribution"});
        std::filesystem::remove(working);
        std::filesystem::remove(at("c" + std::to_string(i) + ".nrf"));
        return ok;
    });
    const double edit = best(runs, [&](int i) {
        const std::string out = at("e" + std::to_string(i) + ".nrf");
        const bool ok = norvi({"edit", in, out, "--delete", cut});
        std::filesystem::remove(out);
        return ok;
    });
    std::filesystem::remove_all(folder);
    if (convert < 0 || edit < 0) {
        std::fprintf(stderr, "bench_edit: a norvi run failed\n");
        return 1;
    }
    std::printf("\n%-52s %9s %8s\n", "one delete in a recording (best of runs)", "wall s",
                "target");
    std::printf("%-52s %9.2f\n", "  norvi convert to working, then save (convert back)", convert);
    std::printf("%-52s %9.2f %8s\n", ("  norvi edit --delete " + cut).c_str(), edit, "");
    std::printf("%-52s %9.2f %8s\n", "  edit / convert", edit / convert, "<= 2");
    return 0;
}
