#include "testsupport/SpeechFrames.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace norvi::test {
namespace {

// One encoder per signal keeps running as more frames are asked for, so frame k is always
// the same bytes however the requests were split.
struct Stream {
    G723Encoder encoder;
    std::vector<G723Frame> frames;
    size_t samplesFed = 0;
};

constexpr size_t kGrowFrames = 100; // 3 s per step

std::mutex cacheMutex;
std::map<Signal, std::unique_ptr<Stream>>& cache() {
    static std::map<Signal, std::unique_ptr<Stream>> streams;
    return streams;
}

} // namespace

std::vector<G723Frame> speechFrames(const Signal& signal, size_t count, size_t first) {
    std::lock_guard lock(cacheMutex);
    auto& slot = cache()[signal];
    if (!slot)
        slot = std::make_unique<Stream>();
    Stream& s = *slot;
    while (s.frames.size() < first + count) {
        const size_t frames = std::max(kGrowFrames, first + count - s.frames.size());
        const auto pcm = signalSamples(signal, s.samplesFed, frames * kG723SamplesPerFrame);
        auto coded = s.encoder.encode(pcm);
        s.samplesFed += pcm.size();
        s.frames.insert(s.frames.end(), std::make_move_iterator(coded.begin()),
                        std::make_move_iterator(coded.end()));
    }
    return {s.frames.begin() + static_cast<std::ptrdiff_t>(first),
            s.frames.begin() + static_cast<std::ptrdiff_t>(first + count)};
}

} // namespace norvi::test
