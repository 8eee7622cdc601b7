// Throughput of the recording readers, writers and layout conversions on a generated
// ten-minute recording (1024x768 screen updates every 100 ms, speech throughout).
#include "recording/Conversion.h"
#include "recording/OldPlayFile.h"
#include "recording/PlayFile.h"
#include "recording/RecordFile.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/TempDir.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <memory>

namespace {

using namespace norvi;

// Times reading, converting and writing recordings, with one generated recording as the common
// input. The first benchmark to call fixture() builds it in both layouts, and later ones share it.
// Each benchmark fetches it before its timing loop, so the building is not timed. The conversions
// write to files of their own in the same folder, which leaves the shared inputs unchanged for the
// benchmarks that follow.
struct Fixture {
    test::TempDir dir;
    // dir must stay declared above the two paths: members are initialised in order of declaration,
    // and both paths are made from it.
    std::u16string distribution = dir.wpath("long.nrf");
    std::u16string working = dir.wpath("long-working.nrf");
    std::uint64_t bytes = 0;

    Fixture() {
        test::RecordingOptions options;
        options.durationMs = 10 * 60 * 1000;
        options.screenIntervalMs = 100;
        options.chunkSpanMs = 1000;
        options.keyEvery = 10;
        options.largeRecordBytes = 200000;
        test::makeDistributionRecording(options).writeTo(dir.path("long.nrf"));
        rec::ConvertToWorking(distribution.c_str(), working.c_str(), false);
        // The size of the distribution file is the byte count for reading and converting either
        // layout, so their throughput figures compare directly.
        bytes = std::filesystem::file_size(dir.path("long.nrf"));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ReadDistribution(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // A new reader per iteration starts again at the first record, so opening the file is part
        // of the measured time.
        rec::COldPlayFile reader;
        reader.Open(f.distribution.c_str(), 0);
        std::uint8_t type;
        const std::uint8_t* data;
        std::uint32_t length, delay;
        std::int32_t chunkEnd;
        std::uint64_t sum = 0;
        // A negative result ends the loop, whether it means the end or an error.
        while (reader.NextRecord(&type, &data, &length, &delay, &chunkEnd) >= 0) {
            sum += length;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

void BM_ReadWorking(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        rec::CPlayFile reader;
        reader.Open(f.working.c_str());
        const std::uint8_t* data;
        std::uint32_t length, delay;
        std::int32_t chunkEnd;
        std::uint64_t sum = 0;
        // Here each stream is read to its end in turn, screen first, while the distribution reader
        // takes the records of both in one pass.
        for (std::int32_t kind : {kScreenStream, kAudioStream}) {
            while (reader.ReadNext(kind, &data, &length, &delay, &chunkEnd) >= 0) {
                sum += length;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

void BM_ConvertToWorking(benchmark::State& state) {
    Fixture& f = fixture();
    const std::u16string out = f.dir.wpath("bench-working.nrf");
    for (auto _ : state) {
        benchmark::DoNotOptimize(rec::ConvertToWorking(f.distribution.c_str(), out.c_str(), false));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

void BM_ConvertToDistribution(benchmark::State& state) {
    Fixture& f = fixture();
    const std::u16string out = f.dir.wpath("bench-distribution.nrf");
    for (auto _ : state) {
        benchmark::DoNotOptimize(rec::ConvertToDistribution(f.working.c_str(), out.c_str()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

// Small records through the working-layout writer: the named mutex is taken per record.
void BM_WriteSmallRecords(benchmark::State& state) {
    Fixture& f = fixture();
    const std::u16string out = f.dir.wpath("bench-small.nrf");
    const std::uint8_t payload[64] = {};
    constexpr int kRecords = 100000;
    for (auto _ : state) {
        rec::CRecordFile writer;
        writer.Create(out.c_str());
        for (int i = 0; i < kRecords; ++i) {
            // Every third record, from i = 0, is audio: 33334 of the 100000, with 66666 for the
            // screen.
            writer.AddRecord(i % 3 ? kScreenStream : kAudioStream, payload, sizeof payload, 10);
            // Flushes after records 100, 200 and so on, 1000 times per iteration, so their cost is
            // spread over the records.
            if (i % 100 == 99) {
                writer.Flush(1);
            }
        }
    }
    // Counts records instead of bytes, so the result reads as records per second.
    state.SetItemsProcessed(state.iterations() * kRecords);
}

} // namespace

BENCHMARK(BM_ReadDistribution)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWorking)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertToWorking)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertToDistribution)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSmallRecords)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
