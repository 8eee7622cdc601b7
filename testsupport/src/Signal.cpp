/*
 * Computes test audio, a tone, a speech-like sound or silence, as 16-bit samples. Each sample is
 * worked out from the signal's fields and its absolute index, with no state carried over, so a
 * range asked for in pieces equals the same range asked for at once.
 */
#include "testsupport/Signal.h"

#include "Mix.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace norvi::test {
namespace {

using detail::hash3;
using detail::unit;

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kSyllableSeconds = 0.25;

// Rounds and limits before the cast, which would otherwise wrap loud peaks: 40000 becomes 32767.
int16_t clampSample(double v) {
    return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

// Voiced syllables: three formant-like sines gated by a pulse train at the pitch rate,
// under a syllable envelope; some syllables are pauses; a low noise floor throughout.
double speechSample(const Signal& s, size_t i) {
    const double t = static_cast<double>(i) / kSampleRate;
    // At t = 0.6 s the syllable is number 2 and u, the position within it, is 0.4.
    const uint64_t syllable = static_cast<uint64_t>(t / kSyllableSeconds);
    const double u = t / kSyllableSeconds - static_cast<double>(syllable);
    const uint64_t h = hash3(s.seed, syllable, 0x5EED);

    const double noise = unit(hash3(s.seed, i, 0xA015E)) * 2.0 - 1.0;
    double v = 0.02 * noise;
    const bool pause = unit(h) < 0.2;
    if (!pause) {
        // Zero at both ends of the syllable, so the formants can jump to new values at the border
        // without a click.
        const double envelope = std::pow(std::sin(std::numbers::pi * u), 2.0);
        // The base pitch hashes the seed alone and so holds for the whole signal, while the
        // formants below are drawn anew for each syllable.
        const double pitch = 100.0 + 60.0 * unit(hash3(s.seed, 1)) + 15.0 * std::sin(kTwoPi * t);
        // The fourth power narrows the raised cosine to a short pulse per pitch period: 1 at the
        // peak, 0.0625 a quarter period later.
        const double glottal = std::pow(0.5 + 0.5 * std::cos(kTwoPi * pitch * t), 4.0);
        const double f1 = 300.0 + 500.0 * unit(hash3(s.seed, syllable, 1));
        const double f2 = 900.0 + 1300.0 * unit(hash3(s.seed, syllable, 2));
        const double f3 = 2400.0 + 600.0 * unit(hash3(s.seed, syllable, 3));
        const double voiced = 0.6 * std::sin(kTwoPi * f1 * t) + 0.3 * std::sin(kTwoPi * f2 * t) +
                              0.1 * std::sin(kTwoPi * f3 * t);
        const bool fricative = unit(hash3(s.seed, syllable, 4)) < 0.25;
        v += envelope * (fricative ? 0.3 * noise + 0.5 * voiced * glottal : voiced * glottal);
    }
    return v * s.amplitude;
}

} // namespace

std::vector<int16_t> signalSamples(const Signal& signal, size_t first, size_t count) {
    std::vector<int16_t> out(count, 0);
    for (size_t k = 0; k < count; ++k) {
        const size_t i = first + k;
        switch (signal.kind) {
        case SignalKind::Tone:
            out[k] = clampSample(signal.amplitude * std::sin(kTwoPi * signal.frequencyHz *
                                                             static_cast<double>(i) / kSampleRate));
            break;
        case SignalKind::Speech:
            out[k] = clampSample(speechSample(signal, i));
            break;
        // The buffer was filled with zeros, which already is silence.
        case SignalKind::Silence:
            break;
        }
    }
    return out;
}

} // namespace norvi::test
