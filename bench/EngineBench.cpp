// Open, save and edits of a long recording against the time `cp` needs for the same file.
// Every measurement runs in a child process of its own, so that its peak memory is its own.
//
//   bench_engine [--minutes N] [--runs N] [--file PATH]
//   bench_engine --make PATH [--minutes N]     (only writes the generated recording)
//
// Each row is the best of --runs (3) runs.
// Open is measured against `cp` of the same file; save, which makes the file it writes
// durable, also against `cp` followed by fsync of the copy.
//
// Without --file a recording of N minutes (default 60) is generated first: screen updates
// every 100 ms of varied sizes, a key chunk every 5 s, 300 ms speech records.
#include "EditFile.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "recording/OldPlayFile.h"
#include "testsupport/AudioPacket.h"
#include "testsupport/RecordingBuilder.h"
#include "testsupport/TempDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace norvi;
namespace t = norvi::test;
using Clock = std::chrono::steady_clock;

// Deterministic sizes and bytes; speech cycles through a few seconds of real packets.
void generate(const std::string& path, std::uint32_t minutes) {
    const t::Signal speech = t::Signal::speech(1);
    std::vector<std::vector<std::uint8_t>> packets;
    for (int p = 0; p < 40; ++p) {
        packets.push_back(t::speechPayload(speech, static_cast<std::size_t>(p) * 10, 1));
    }
    t::RecordingPlan plan;
    plan.layout = t::Layout::Distribution;
    plan.segments = {{60000, 120000, "Intro"}};
    plan.markers = {{90000, "Note"}};
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const std::uint32_t seconds = minutes * 60;
    std::size_t packet = 0;
    for (std::uint32_t s = 0; s < seconds; ++s) {
        const bool key = s % 5 == 0;
        std::vector<t::Record> records;
        for (int i = 0; i < 10; ++i) {
            std::size_t size = key && i == 0 ? 20000 + next() % 40000 : next() % 6000;
            if (next() % 5 == 0) {
                size = 0;
            }
            std::vector<std::uint8_t> payload(size);
            for (std::size_t k = 0; k < size; k += 8) {
                const std::uint64_t v = next();
                std::memcpy(payload.data() + k, &v, std::min<std::size_t>(8, size - k));
            }
            records.push_back(t::Record::screen(100, std::move(payload)));
            if (i % 3 == 2) {
                records.push_back(t::Record::audio(0, packets[packet++ % packets.size()]));
            }
        }
        plan.chunks.push_back(key ? t::keyChunk(std::move(records), 1280, 800)
                                  : t::continuationChunk(std::move(records), 1280, 800));
    }
    t::buildRecording(plan).writeTo(path);
}

struct Result {
    double ms = 0;
    long peakKb = 0;
    bool ok = false;
};

// Runs setup + measured in a child; the child reports the measured time through a pipe.
Result onceInChild(const std::function<void(CEditFile&)>& setup,
                   const std::function<bool(CEditFile&)>& measured) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        double ms = -1;
        {
            CEditFile file;
            setup(file);
            // What earlier steps left to write back would compete with this one's writes.
            ::sync();
            const auto start = Clock::now();
            const bool ok = measured(file);
            ms = ok ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1;
        }
        (void)!::write(fds[1], &ms, sizeof ms);
        ::_exit(0);
    }
    ::close(fds[1]);
    Result r;
    double ms = -1;
    const bool got = ::read(fds[0], &ms, sizeof ms) == sizeof ms;
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    r.ok = got && ms >= 0 && WIFEXITED(status);
    r.ms = ms;
    r.peakKb = usage.ru_maxrss;
    return r;
}

// durable: the copy is made durable too (fsync), as a save makes the file it writes.
// The best of `runs` children: what is left of earlier runs (write-back of their files
// above all) slows a single run by chance, as it does a single cp.
Result inChild(const std::function<void(CEditFile&)>& setup,
               const std::function<bool(CEditFile&)>& measured, int runs) {
    Result best;
    for (int i = 0; i < runs; ++i) {
        const Result r = onceInChild(setup, measured);
        if (!r.ok) {
            return r;
        }
        best.ms = i == 0 ? r.ms : std::min(best.ms, r.ms);
        best.peakKb = std::max(best.peakKb, r.peakKb);
        best.ok = true;
    }
    return best;
}

Result timeCp(const std::string& from, const std::string& to, bool durable = false) {
    // Into a new file, as open and save write theirs, with nothing else being written.
    ::unlink(to.c_str());
    ::sync();
    const auto start = Clock::now();
    std::vector<char*> argv = {const_cast<char*>("cp"), const_cast<char*>(from.c_str()),
                               const_cast<char*>(to.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/cp", nullptr, nullptr, argv.data(), environ) != 0) {
        return {};
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    bool synced = true;
    if (durable) {
        const int fd = ::open(to.c_str(), O_RDONLY);
        synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Result r;
    r.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    r.peakKb = usage.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && synced;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    std::uint32_t minutes = 60;
    std::string file;
    std::string make;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
            minutes = static_cast<std::uint32_t>(std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
            file = argv[++i];
        } else if (std::strcmp(argv[i], "--make") == 0 && i + 1 < argc) {
            make = argv[++i];
        } else {
            std::fprintf(
                stderr,
                "usage: bench_engine [--minutes N] [--runs N] [--file PATH | --make PATH]\n");
            return 2;
        }
    }
    if (!make.empty()) {
        generate(make, minutes);
        return 0;
    }
    t::TempDir dir;
    if (file.empty()) {
        file = dir.path("long.nrf");
        const pid_t pid = ::fork();
        if (pid == 0) {
            generate(file, minutes);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    const std::u16string path = os::fromNative(file);
    const std::uint64_t bytes = std::filesystem::file_size(file);

    // Warm the cache, then take the best of the runs, as for every row.
    timeCp(file, dir.path("copy.nrf"));
    Result cp = timeCp(file, dir.path("copy.nrf"));
    Result durableCp = timeCp(file, dir.path("durable.nrf"), true);
    for (int i = 1; i < runs; ++i) {
        const Result again = timeCp(file, dir.path("copy.nrf"));
        cp.ms = std::min(cp.ms, again.ms);
        const Result durableAgain = timeCp(file, dir.path("durable.nrf"), true);
        durableCp.ms = std::min(durableCp.ms, durableAgain.ms);
    }

    const auto open = [&](CEditFile& f) { f.Open(path.c_str()); };
    const auto nothing = [](CEditFile&) {};
    // The header's duration; opening here would raise the peak every child inherits.
    std::uint64_t total = 0;
    {
        rec::COldPlayFile header;
        if (header.Open(path.c_str(), 1)) {
            total = std::uint64_t{rec::getU32(header.header() + rec::fh::kDuration)} * 10;
        }
    }
    const auto mid = static_cast<std::uint32_t>(total / 2);
    const std::u16string saved = os::fromNative(dir.path("saved.nrf"));
    const std::u16string clip = os::fromNative(dir.path("clip.nrf"));

    struct Row {
        const char* name;
        Result result;
    };
    const auto measure = [runs](const std::function<void(CEditFile&)>& setup,
                                const std::function<bool(CEditFile&)>& measured) {
        return inChild(setup, measured, runs);
    };
    // Every save writes a new file, as the first would.
    const auto openAndClear = [&](CEditFile& f) {
        f.Open(path.c_str());
        os::deleteFile(saved);
    };
    std::vector<Row> rows;
    rows.push_back({"cp (same file)", cp});
    rows.push_back({"cp + fsync (a durable copy)", durableCp});
    rows.push_back(
        {"open", measure(nothing, [&](CEditFile& f) { return f.Open(path.c_str()) == 1; })});
    rows.push_back({"save", measure(openAndClear, [&](CEditFile& f) {
                        return f.Save(saved.c_str(), true) == 1;
                    })});
    rows.push_back({"delete 10 s in the middle", measure(open, [&](CEditFile& f) {
                        f.DeleteScreen(mid, mid + 10000, 1);
                        f.DeleteAudio(mid, mid + 10000, 0);
                        return true;
                    })});
    rows.push_back({"cut 10 s in the middle", measure(open, [&](CEditFile& f) {
                        f.CopyScreen(mid, mid + 10000);
                        f.CopyAudio(mid, mid + 10000);
                        f.DeleteScreen(mid, mid + 10000, 1);
                        f.DeleteAudio(mid, mid + 10000, 0);
                        return f.WriteClipboard(clip.c_str()) == 1;
                    })});
    rows.push_back(
        {"paste 10 s in the middle",
         measure(
             [&](CEditFile& f) {
                 f.Open(path.c_str());
                 f.CopyScreen(mid / 2, mid / 2 + 10000);
                 f.CopyAudio(mid / 2, mid / 2 + 10000);
             },
             [&](CEditFile& f) { return f.PasteClipboard(mid, true, true, false).result == 1; })});
    rows.push_back(
        {"undo a delete in the middle", measure(
                                            [&](CEditFile& f) {
                                                f.Open(path.c_str());
                                                f.DeleteScreen(mid, mid + 10000, 1);
                                                f.DeleteAudio(mid, mid + 10000, 0);
                                            },
                                            [&](CEditFile& f) { return f.UndoGroup() == 1; })});

    std::printf("recording: %s, %.1f MB, %.1f min\n\n", file.c_str(), bytes / 1e6, total / 60000.0);
    // A save makes its file durable: the durable copy is its measure as cp is the open's.
    std::printf("%-30s %12s %10s %12s %14s\n", "operation", "time (ms)", "x cp", "x cp+fsync",
                "peak memory");
    for (const Row& row : rows) {
        if (!row.result.ok) {
            std::printf("%-30s %12s\n", row.name, "failed");
            continue;
        }
        std::printf("%-30s %12.2f %10.2f %12.2f %11.1f MB\n", row.name, row.result.ms,
                    row.result.ms / cp.ms, row.result.ms / durableCp.ms,
                    row.result.peakKb / 1024.0);
    }
    return 0;
}
