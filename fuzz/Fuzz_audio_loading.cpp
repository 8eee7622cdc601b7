// Audio files come from users (speech for a recording, dubbing, a narration's input): the
// wave reader and the loader must refuse or read any bytes without crashing, and what they
// read must stay within the loader's limits.
#include "FuzzInput.h"
#include "platform/Path.h"
#include "speechcodec/LoadAudio.h"
#include "speechcodec/Wave.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// A minute of speech: enough to reach every part of a file without decoding for long.
constexpr std::uint64_t kWantedSamples = 60 * norvi::speech::kSampleRate;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    norvi::fuzz::MemoryFile file(data, size);
    if (!file.ok()) {
        return 0;
    }
    const std::string path = norvi::os::toNative(file.path());

    norvi::speech::Wave wave;
    if (norvi::speech::readWave(path, &wave).empty() &&
        (wave.rate < norvi::speech::kMinInputRate || wave.rate > norvi::speech::kMaxInputRate ||
         wave.channels <= 0 || wave.samples.size() % static_cast<std::size_t>(wave.channels))) {
        std::abort();
    }

    norvi::speech::Pcm pcm;
    const std::string problem = norvi::speech::loadAudio(path, &pcm, kWantedSamples);
    if ((problem.empty() && pcm.empty()) || (!problem.empty() && !pcm.empty()) ||
        pcm.size() > kWantedSamples) {
        std::abort();
    }
    return 0;
}
