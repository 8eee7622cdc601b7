/*
 * Makes repeatable speech for the audio tests and measures how well two sample runs match. Records
 * and input samples come from two differently seeded signals; decoded or captured audio can then
 * be compared by correlation over a range of lags, or by exact search.
 */
#include "AudioFixtures.h"

#include "speechcodec/SpeechDecoder.h"
#include "testsupport/AudioPacket.h"
#include "testsupport/Signal.h"

#include <algorithm>
#include <cmath>

namespace norvi::audio::test {
namespace {

const norvi::test::Signal kRecordSpeech = norvi::test::Signal::speech(1);
const norvi::test::Signal kInputSpeech = norvi::test::Signal::speech(7, 12000);

} // namespace

Record speechRecord(std::size_t firstFrame, int packets, int framesPerPacket) {
    return norvi::test::speechPayload(kRecordSpeech, firstFrame, packets, framesPerPacket);
}

speech::Pcm decodeRecords(std::span<const Record> records) {
    // One decoder takes all the records, so its state carries over from each to the next;
    // decodeRecord starts with a new one.
    speech::SpeechDecoder decoder;
    speech::Pcm out;
    for (const Record& r : records) {
        const speech::Pcm pcm = decoder.decode(r);
        out.insert(out.end(), pcm.begin(), pcm.end());
    }
    return out;
}

speech::Pcm decodeRecord(const Record& record) {
    return decodeRecords({&record, 1});
}

speech::Pcm inputSpeech(std::size_t first, std::size_t count) {
    return norvi::test::signalSamples(kInputSpeech, first, count);
}

double correlationAt(std::span<const std::int16_t> a, std::span<const std::int16_t> b,
                     std::size_t lag) {
    // Keeps b.size() - lag from wrapping below zero.
    if (lag >= b.size()) {
        return 0;
    }
    // Only the overlap counts: 100 samples of a against 150 of b at lag 80 compare 70 pairs.
    const std::size_t n = std::min(a.size(), b.size() - lag);
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = a[i];
        const double y = b[i + lag];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    // Dividing by both energies makes the result independent of loudness. A silent side gives 0
    // instead of a division by zero.
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

double bestCorrelation(std::span<const std::int16_t> a, std::span<const std::int16_t> b,
                       std::size_t from, std::size_t to, std::size_t* bestLag) {
    // An empty lag range returns this -1 and leaves *bestLag untouched.
    double best = -1;
    for (std::size_t lag = from; lag < to; ++lag) {
        const double c = correlationAt(a, b, lag);
        // Strictly greater, so the smallest lag wins a tie.
        if (c > best) {
            best = c;
            if (bestLag) {
                *bestLag = lag;
            }
        }
    }
    return best;
}

std::size_t findSamples(std::span<const std::int16_t> hay, std::span<const std::int16_t> needle,
                        std::size_t from) {
    if (from > hay.size()) {
        return hay.size();
    }
    // An empty needle is found at from itself.
    const auto it = std::search(hay.begin() + static_cast<std::ptrdiff_t>(from), hay.end(),
                                needle.begin(), needle.end());
    return static_cast<std::size_t>(it - hay.begin());
}

bool allSilent(std::span<const std::int16_t> samples) {
    return std::all_of(samples.begin(), samples.end(), [](std::int16_t s) { return s == 0; });
}

} // namespace norvi::audio::test
