#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvi::test {

enum class SignalKind { Tone, Speech, Silence };

// A deterministic 8 kHz mono test signal. Sample i depends only on the description and
// on i, so any stretch of it can be generated on its own.
struct Signal {
    SignalKind kind = SignalKind::Speech;
    double frequencyHz = 440.0; // tone only
    int amplitude = 8000;       // peak of the tone; loudest level of speech
    uint32_t seed = 1;          // speech: pitch, formants, pauses and noise

    static Signal tone(double frequencyHz, int amplitude = 8000) {
        return {SignalKind::Tone, frequencyHz, amplitude, 0};
    }
    static Signal speech(uint32_t seed = 1, int amplitude = 8000) {
        return {SignalKind::Speech, 0.0, amplitude, seed};
    }
    static Signal silence() { return {SignalKind::Silence, 0.0, 0, 0}; }

    auto operator<=>(const Signal&) const = default;
};

constexpr int kSampleRate = 8000;

// Samples [first, first + count) of the signal.
std::vector<int16_t> signalSamples(const Signal& signal, size_t first, size_t count);

} // namespace norvi::test
