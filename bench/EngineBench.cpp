// Open, save and edits of long recordings against the time `cp` needs for the same file,
// inside the engine and as whole `norvi convert` processes. Every measurement runs in a
// process of its own, so that its peak memory is its own.
//
//   bench_engine [--minutes N] [--runs N] [--shape NAME]... [--norvi PATH] [--file PATH]
//   bench_engine --make PATH [--shape NAME] [--minutes N]  (only writes that recording)
//   bench_engine --loop open|save|working|distribution --file PATH [--runs N]
//                (one step N times in this process, nothing else: for a profiler)
//
// Each row shows the median and the best of --runs (5) runs, each into a new file. Open
// (conversion, index and equalising) and the conversion into the working layout are
// measured against `cp` of the same file; save and both conversions, which make the file
// they write durable (open's working copy is a temporary file and is not), also against
// `cp` followed by fsync of the copy. The runs of cp, cp + fsync and the operations take
// turns, and a ratio is the median of the ratios of runs measured one after the other.
//
// Without --file and --shape, recordings of N minutes (default 60) of every shape are
// generated and measured in turn (see kShapes), then summed up in one table; the edits are
// timed on the first shape and on --file.
#include "EditFile.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "recording/Conversion.h"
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

// Deterministic pseudo-random numbers and bytes.
struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::vector<std::uint8_t> bytes(std::size_t size) {
        std::vector<std::uint8_t> payload(size);
        for (std::size_t k = 0; k < size; k += 8) {
            const std::uint64_t v = next();
            std::memcpy(payload.data() + k, &v, std::min<std::size_t>(8, size - k));
        }
        return payload;
    }
};

// Speech cycles through a few seconds of real packets.
struct Speech {
    std::vector<std::vector<std::uint8_t>> packets;
    std::size_t at = 0;
    explicit Speech(int framesPerPacket = 10) {
        const t::Signal speech = t::Signal::speech(1);
        for (int p = 0; p < 40; ++p) {
            packets.push_back(
                t::speechPayload(speech, static_cast<std::size_t>(p) * 10, 1, framesPerPacket));
        }
    }
    std::vector<std::uint8_t> next() { return packets[at++ % packets.size()]; }
};

t::RecordingPlan newPlan() {
    t::RecordingPlan plan;
    plan.layout = t::Layout::Distribution;
    plan.segments = {{60000, 120000, "Intro"}};
    plan.markers = {{90000, "Note"}};
    return plan;
}

t::Chunk screenChunk(bool key, std::vector<t::Record> records) {
    return key ? t::keyChunk(std::move(records), 1280, 800)
               : t::continuationChunk(std::move(records), 1280, 800);
}

// Many small chunks: a chunk a second, updates every 100 ms of up to 6 KB, a key chunk
// every 5 s, 300 ms speech records.
t::RecordingPlan smallChunks(std::uint32_t minutes) {
    Random random;
    Speech speech;
    t::RecordingPlan plan = newPlan();
    for (std::uint32_t s = 0; s < minutes * 60; ++s) {
        const bool key = s % 5 == 0;
        std::vector<t::Record> records;
        for (int i = 0; i < 10; ++i) {
            std::size_t size = key && i == 0 ? 20000 + random.next() % 40000 : random.next() % 6000;
            if (random.next() % 5 == 0) {
                size = 0;
            }
            records.push_back(t::Record::screen(100, random.bytes(size)));
            if (i % 3 == 2) {
                records.push_back(t::Record::audio(0, speech.next()));
            }
        }
        plan.chunks.push_back(screenChunk(key, std::move(records)));
    }
    return plan;
}

// Chunks of about 75 KB over 4.8 s, a key chunk every two: updates every 100 ms from 21
// bytes up, a large one now and then, 300 ms speech records.
t::RecordingPlan mediumChunks(std::uint32_t minutes) {
    Random random;
    Speech speech;
    t::RecordingPlan plan = newPlan();
    const std::uint32_t chunks = minutes * 60 * 10 / 48;
    for (std::uint32_t c = 0; c < chunks; ++c) {
        const bool key = c % 2 == 0;
        std::vector<t::Record> records;
        for (int i = 0; i < 48; ++i) {
            std::size_t size = 21 + random.next() % 400;
            if (key && i == 0) {
                size = 30000 + random.next() % 30000;
            } else if (random.next() % 16 == 0) {
                size = 2000 + random.next() % 10000;
            }
            records.push_back(t::Record::screen(100, random.bytes(size)));
            if (i % 3 == 2) {
                records.push_back(t::Record::audio(0, speech.next()));
            }
        }
        plan.chunks.push_back(screenChunk(key, std::move(records)));
    }
    return plan;
}

// Few large chunks: a chunk of 3 minutes (several MB), updates every 100 ms.
t::RecordingPlan largeChunks(std::uint32_t minutes) {
    Random random;
    Speech speech;
    t::RecordingPlan plan = newPlan();
    for (std::uint32_t c = 0; c < std::max<std::uint32_t>(1, minutes / 3); ++c) {
        std::vector<t::Record> records;
        for (int i = 0; i < 1800; ++i) {
            std::size_t size = i == 0 ? 60000 : random.next() % 5000;
            records.push_back(t::Record::screen(100, random.bytes(size)));
            if (i % 3 == 2) {
                records.push_back(t::Record::audio(0, speech.next()));
            }
        }
        plan.chunks.push_back(screenChunk(c % 2 == 0, std::move(records)));
    }
    return plan;
}

// Many tiny records: updates every 10 ms of 1 to 60 bytes, 30 ms speech records, a chunk
// every 10 s.
t::RecordingPlan tinyRecords(std::uint32_t minutes) {
    Random random;
    Speech speech(1);
    t::RecordingPlan plan = newPlan();
    for (std::uint32_t c = 0; c < minutes * 6; ++c) {
        std::vector<t::Record> records;
        for (int i = 0; i < 1000; ++i) {
            records.push_back(t::Record::screen(10, random.bytes(1 + random.next() % 60)));
            if (i % 3 == 2) {
                records.push_back(t::Record::audio(0, speech.next()));
            }
        }
        plan.chunks.push_back(screenChunk(c % 6 == 0, std::move(records)));
    }
    return plan;
}

// Long stills: a few seconds of updates, then the screen stands still for one to three
// minutes, half of the time over speech, else over silence (long pauses as extended
// records).
t::RecordingPlan longStills(std::uint32_t minutes) {
    Random random;
    Speech speech;
    t::RecordingPlan plan = newPlan();
    std::uint64_t time = 0;
    for (std::uint32_t c = 0; time < std::uint64_t{minutes} * 60000; ++c) {
        std::vector<t::Record> records;
        for (int i = 0; i < 30; ++i) {
            records.push_back(
                t::Record::screen(100, random.bytes(i == 0 ? 40000 : random.next() % 3000)));
            if (i % 3 == 2) {
                records.push_back(t::Record::audio(0, speech.next()));
            }
        }
        time += 3000;
        const std::uint32_t still = 60000 + static_cast<std::uint32_t>(random.next() % 120000);
        if (c % 2 == 0) {
            for (std::uint32_t s = 0; s < still; s += 300) {
                records.push_back(t::Record::audio(300, speech.next()));
            }
        } else {
            records.push_back(t::Record::extended(still));
        }
        time += still;
        plan.chunks.push_back(screenChunk(true, std::move(records)));
    }
    return plan;
}

// Audio only: 300 ms speech records, a chunk every 10 s, no screen record.
t::RecordingPlan audioOnly(std::uint32_t minutes) {
    Speech speech;
    t::RecordingPlan plan = newPlan();
    for (std::uint32_t c = 0; c < minutes * 6; ++c) {
        std::vector<t::Record> records;
        for (int i = 0; i < 33; ++i) {
            records.push_back(t::Record::audio(300, speech.next()));
        }
        records.push_back(t::Record::audio(100, {}));
        plan.chunks.push_back(t::audioChunk(std::move(records)));
    }
    return plan;
}

struct Shape {
    const char* name;
    const char* what;
    t::RecordingPlan (*plan)(std::uint32_t minutes);
};

constexpr Shape kShapes[] = {
    {"small-chunks", "a chunk a second, updates up to 6 KB", smallChunks},
    {"medium-chunks", "75 KB chunks of 4.8 s, a key chunk every two", mediumChunks},
    {"large-chunks", "a chunk of several MB every 3 minutes", largeChunks},
    {"tiny-records", "updates of 1-60 bytes every 10 ms, 30 ms speech", tinyRecords},
    {"long-stills", "stills of 1-3 minutes over speech or silence", longStills},
    {"audio-only", "speech only, a chunk every 10 s", audioOnly},
};

void generate(const Shape& shape, const std::string& path, std::uint32_t minutes) {
    t::buildRecording(shape.plan(minutes)).writeTo(path);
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

// Runs a program and times it up to its exit; durable: then fsync of `synced` too.
Result timeProgram(std::vector<std::string> args, const std::string& synced, bool durable) {
    ::sync();
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return {};
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (durable) {
        const int fd = ::open(synced.c_str(), O_RDONLY);
        ok = ok && fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Result r;
    r.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    r.peakKb = usage.ru_maxrss;
    r.ok = ok;
    return r;
}

// One run of a program into a new file, as open and save write theirs.
Result runInto(const std::vector<std::string>& args, const std::string& to, bool durable) {
    ::unlink(to.c_str());
    const Result r = timeProgram(args, to, durable);
    ::unlink(to.c_str());
    return r;
}

std::string besideSelf(const char* relative) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(relative)
                 : (self.parent_path() / relative).lexically_normal().string();
}

// The runs of one operation. Run i of every operation is measured right after run i of
// cp and of cp + fsync, so that each ratio compares a pair measured under the same load;
// the table shows the median of the pairs' ratios.
struct Row {
    std::string name;
    std::vector<Result> runs;
    bool ok() const {
        return !runs.empty() &&
               std::all_of(runs.begin(), runs.end(), [](const Result& r) { return r.ok; });
    }
};

double median(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double medianMs(const Row& row) {
    std::vector<double> ms;
    for (const Result& r : row.runs) {
        ms.push_back(r.ms);
    }
    return median(ms);
}

// The median of the runs' ratios to the base's runs; -1 when a run failed.
double medianRatio(const Row& row, const Row& base) {
    if (!row.ok() || !base.ok()) {
        return -1;
    }
    std::vector<double> ratios;
    for (std::size_t i = 0; i < row.runs.size() && i < base.runs.size(); ++i) {
        ratios.push_back(row.runs[i].ms / base.runs[i].ms);
    }
    return median(ratios);
}

void printRows(const std::vector<Row>& rows, const Row& cp, const Row& durable) {
    // A save makes its file durable: the durable copy is its measure as cp is the open's.
    std::printf("%-36s %10s %10s %8s %12s %14s\n", "operation", "median ms", "best ms", "x cp",
                "x cp+fsync", "peak memory");
    for (const Row& row : rows) {
        if (!row.ok()) {
            std::printf("%-36s %10s\n", row.name.c_str(), "failed");
            continue;
        }
        double best = row.runs[0].ms;
        long peak = 0;
        for (const Result& r : row.runs) {
            best = std::min(best, r.ms);
            peak = std::max(peak, r.peakKb);
        }
        std::printf("%-36s %10.2f %10.2f %8.2f %12.2f %11.1f MB\n", row.name.c_str(), medianMs(row),
                    best, medianRatio(row, cp), medianRatio(row, durable), peak / 1024.0);
    }
}

struct Summary {
    std::string shape;
    double mb = 0;
    double open = 0, save = 0, toWorking = 0, toWorkingDurable = 0, toDistribution = 0; // ratios
};

// Open, save and both conversions of one recording; edits too when asked.
Summary measureFile(const std::string& name, const std::string& file, const std::string& norvi,
                    int runs, bool edits, const t::TempDir& dir) {
    const std::u16string path = os::fromNative(file);
    const std::uint64_t bytes = std::filesystem::file_size(file);
    const std::string copy = dir.path("copy.nrf");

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
    // Every save writes a new file, as the first would.
    const auto openAndClear = [&](CEditFile& f) {
        f.Open(path.c_str());
        os::deleteFile(saved);
    };
    const std::string working = dir.path("working.nrf");
    const std::string back = dir.path("back.nrf");
    // The source of the conversion back, made once.
    const std::string workingSource = dir.path("working-source.nrf");
    ::unlink(workingSource.c_str());
    const bool haveWorking = timeProgram({norvi, "convert", file, workingSource, "--to", "working"},
                                         workingSource, false)
                                 .ok;

    // Warms the cache.
    runInto({"/bin/cp", file, copy}, copy, false);
    Row cp{"cp (same file)", {}};
    Row durableCp{"cp + fsync (a durable copy)", {}};
    Row open{"open", {}};
    Row save{"save", {}};
    // The whole programs, as a user runs them.
    Row toWorking{"norvi convert --to working", {}};
    Row toDistribution{"norvi convert --to distribution", {}};
    for (int i = 0; i < runs; ++i) {
        cp.runs.push_back(runInto({"/bin/cp", file, copy}, copy, false));
        durableCp.runs.push_back(runInto({"/bin/cp", file, copy}, copy, true));
        open.runs.push_back(
            onceInChild(nothing, [&](CEditFile& f) { return f.Open(path.c_str()) == 1; }));
        save.runs.push_back(onceInChild(
            openAndClear, [&](CEditFile& f) { return f.Save(saved.c_str(), true) == 1; }));
        toWorking.runs.push_back(
            runInto({norvi, "convert", file, working, "--to", "working"}, working, false));
        toDistribution.runs.push_back(
            haveWorking ? runInto({norvi, "convert", workingSource, back, "--to", "distribution"},
                                  back, false)
                        : Result{});
    }
    ::unlink(workingSource.c_str());
    std::vector<Row> rows{cp, durableCp, open, save, toWorking, toDistribution};
    if (edits) {
        const auto measure = [runs](const char* what, const std::function<void(CEditFile&)>& setup,
                                    const std::function<bool(CEditFile&)>& measured) {
            Row row{what, {}};
            for (int i = 0; i < runs; ++i) {
                row.runs.push_back(onceInChild(setup, measured));
            }
            return row;
        };
        const auto openOnly = [&](CEditFile& f) { f.Open(path.c_str()); };
        rows.push_back(measure("delete 10 s in the middle", openOnly, [&](CEditFile& f) {
            f.DeleteScreen(mid, mid + 10000, 1);
            f.DeleteAudio(mid, mid + 10000, 0);
            return true;
        }));
        rows.push_back(measure("cut 10 s in the middle", openOnly, [&](CEditFile& f) {
            f.CopyScreen(mid, mid + 10000);
            f.CopyAudio(mid, mid + 10000);
            f.DeleteScreen(mid, mid + 10000, 1);
            f.DeleteAudio(mid, mid + 10000, 0);
            return f.WriteClipboard(clip.c_str()) == 1;
        }));
        rows.push_back(measure(
            "paste 10 s in the middle",
            [&](CEditFile& f) {
                f.Open(path.c_str());
                f.CopyScreen(mid / 2, mid / 2 + 10000);
                f.CopyAudio(mid / 2, mid / 2 + 10000);
            },
            [&](CEditFile& f) { return f.PasteClipboard(mid, true, true, false).result == 1; }));
        rows.push_back(measure(
            "undo a delete in the middle",
            [&](CEditFile& f) {
                f.Open(path.c_str());
                f.DeleteScreen(mid, mid + 10000, 1);
                f.DeleteAudio(mid, mid + 10000, 0);
            },
            [&](CEditFile& f) { return f.UndoGroup() == 1; }));
    }
    os::deleteFile(saved);

    std::printf("== %s: %s, %.1f MB, %.1f min\n\n", name.c_str(), file.c_str(), bytes / 1e6,
                total / 60000.0);
    printRows(rows, cp, durableCp);
    std::printf("\n");
    std::fflush(stdout);
    return {name,
            bytes / 1e6,
            medianRatio(open, cp),
            medianRatio(save, durableCp),
            medianRatio(toWorking, cp),
            medianRatio(toWorking, durableCp),
            medianRatio(toDistribution, durableCp)};
}

const Shape* findShape(const std::string& name) {
    for (const Shape& shape : kShapes) {
        if (name == shape.name) {
            return &shape;
        }
    }
    return nullptr;
}

int usage();

// Repeats one step on file in this process.
int loopStep(const std::string& step, const std::string& file, int runs) {
    t::TempDir dir;
    const std::u16string path = os::fromNative(file);
    const std::u16string out = os::fromNative(dir.path("out.nrf"));
    for (int i = 0; i < runs; ++i) {
        bool ok = false;
        const auto start = Clock::now();
        if (step == "open") {
            CEditFile f;
            ok = f.Open(path.c_str()) == 1;
        } else if (step == "save") {
            CEditFile f;
            ok = f.Open(path.c_str()) == 1 && f.Save(out.c_str(), true) == 1;
        } else if (step == "working") {
            ok = rec::ConvertToWorking(path.c_str(), out.c_str(), false) == 1;
        } else if (step == "distribution") {
            CEditFile f;
            ok = f.OpenWorking(path.c_str()) == 1 && f.Save(out.c_str(), false) == 1;
        } else {
            return usage();
        }
        std::printf("%s: %.2f ms%s\n", step.c_str(),
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                    ok ? "" : " (failed)");
        os::deleteFile(out);
    }
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: bench_engine [--minutes N] [--runs N] [--shape NAME]... "
                         "[--norvi PATH] [--file PATH | --make PATH]\n"
                         "       bench_engine --loop open|save|working|distribution --file PATH "
                         "[--runs N]\nshapes:");
    for (const Shape& shape : kShapes) {
        std::fprintf(stderr, " %s", shape.name);
    }
    std::fprintf(stderr, "\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::uint32_t minutes = 60;
    std::string file;
    std::string make;
    std::string norvi = besideSelf("../bin/norvi");
    std::vector<const Shape*> shapes;
    int runs = 5;
    std::string loop;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
            minutes = static_cast<std::uint32_t>(std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
            file = argv[++i];
        } else if (std::strcmp(argv[i], "--loop") == 0 && i + 1 < argc) {
            loop = argv[++i];
        } else if (std::strcmp(argv[i], "--make") == 0 && i + 1 < argc) {
            make = argv[++i];
        } else if (std::strcmp(argv[i], "--norvi") == 0 && i + 1 < argc) {
            norvi = argv[++i];
        } else if (std::strcmp(argv[i], "--shape") == 0 && i + 1 < argc) {
            const Shape* shape = findShape(argv[++i]);
            if (shape == nullptr) {
                return usage();
            }
            shapes.push_back(shape);
        } else {
            return usage();
        }
    }
    if (!loop.empty()) {
        return file.empty() ? usage() : loopStep(loop, file, runs);
    }
    if (!make.empty()) {
        generate(shapes.empty() ? kShapes[0] : *shapes.front(), make, minutes);
        return 0;
    }
    if (shapes.empty() && file.empty()) {
        for (const Shape& shape : kShapes) {
            shapes.push_back(&shape);
        }
    }
    std::printf("load average at the start: ");
    std::fflush(stdout);
    (void)!std::system("cut -d' ' -f1-3 /proc/loadavg");
    std::printf("\n");
    t::TempDir dir;
    std::vector<Summary> summaries;
    if (!file.empty()) {
        summaries.push_back(measureFile("file", file, norvi, runs, true, dir));
    }
    for (const Shape* shape : shapes) {
        const std::string generated = dir.path(std::string(shape->name) + ".nrf");
        // In a child, so that the generator's memory is no child's inheritance.
        const pid_t pid = ::fork();
        if (pid == 0) {
            generate(*shape, generated, minutes);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::printf("shape %s: %s\n", shape->name, shape->what);
        summaries.push_back(
            measureFile(shape->name, generated, norvi, runs, shape == &kShapes[0], dir));
        ::unlink(generated.c_str());
    }
    if (summaries.size() > 1) {
        std::printf("%-14s %7s %10s %16s %21s %26s %28s\n", "shape", "MB", "open x cp",
                    "save x cp+fsync", "convert working x cp", "convert working x cp+fsync",
                    "convert distrib. x cp+fsync");
        for (const Summary& s : summaries) {
            std::printf("%-14s %7.1f %10.2f %16.2f %21.2f %26.2f %28.2f\n", s.shape.c_str(), s.mb,
                        s.open, s.save, s.toWorking, s.toWorkingDurable, s.toDistribution);
        }
    }
    std::printf("load average at the end: ");
    std::fflush(stdout);
    (void)!std::system("cut -d' ' -f1-3 /proc/loadavg");
    return 0;
}
