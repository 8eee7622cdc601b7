// How long norviexportNRAToPCM takes for the speech of a long recording, as the player's
// idle scan converts it for the level envelope: records of 2100 ms, in order, through one
// converter, the library loaded by full path as the player loads it.
//
//   bench_audio [--minutes N]      (default 60)
#include "platform/Module.h"
#include "platform/Path.h"
#include "player/AudioApi.h"
#include "testsupport/AudioPacket.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace norvi;

int main(int argc, char** argv) {
    long minutes = 60;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--minutes") == 0) {
            minutes = std::strtol(argv[i + 1], nullptr, 10);
        }
    }
    if (minutes <= 0) {
        std::fprintf(stderr, "bench_audio: --minutes takes a positive number\n");
        return 2;
    }
    const std::u16string path =
        os::programFolder() + u"/../bin/" + os::libraryFileName(u"NORVIAUDIO");
    const os::Module lib = os::Module::load(path);
    if (!lib) {
        std::fprintf(stderr, "bench_audio: cannot load %s: %s\n", os::toNative(path).c_str(),
                     os::lastModuleError().c_str());
        return 1;
    }
    const auto init = lib.function<audio::ATInitConvertNRAtoPCMFn>("ATInitConvertNRAtoPCM");
    const auto release =
        lib.function<audio::ATReleaseConvertNRAtoPCMFn>("ATReleaseConvertNRAtoPCM");
    const auto toPcm = lib.function<audio::NorviExportNRAToPCMFn>("norviexportNRAToPCM");
    const auto releaseMem = lib.function<audio::ATReleaseMemFn>("ATReleaseMem");

    // 30 s of real speech records, cycled: decoding costs the same for every frame.
    const test::Signal speech = test::Signal::speech(1);
    std::vector<std::vector<std::uint8_t>> records;
    for (std::size_t r = 0; r < 15; ++r) {
        records.push_back(test::speechPayload(speech, r * 70, 7));
    }
    const std::size_t count = static_cast<std::size_t>(minutes) * 60000 / 2100;

    std::uintptr_t converter = 0;
    if (init(&converter) != 0) {
        std::fprintf(stderr, "bench_audio: no converter\n");
        return 1;
    }
    std::uint64_t samples = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        const auto& record = records[i % records.size()];
        std::uint32_t length = 0, value = 8000, rate = 8000;
        void* pcm = toPcm(converter, 2, record.data(), record.size(), &length, &value, &rate);
        if (!pcm) {
            std::fprintf(stderr, "bench_audio: record %zu did not convert\n", i);
            return 1;
        }
        samples += length / 2;
        releaseMem(pcm);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    release(converter);
    std::printf("%-44s %10s %12s\n", "speech to PCM (norviexportNRAToPCM)", "audio", "time");
    std::printf("%-44s %8.1f s %10.3f s  (%.0fx real time)\n", "records of 2100 ms, one converter",
                static_cast<double>(samples) / 8000, seconds,
                static_cast<double>(samples) / 8000 / seconds);
    return 0;
}
