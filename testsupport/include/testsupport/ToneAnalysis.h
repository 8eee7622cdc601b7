// Measures for test signals: level and the share of power at one frequency.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace norvi::test {

inline double rms(std::span<const std::int16_t> pcm) {
    double sum = 0;
    for (std::int16_t s : pcm) {
        sum += double(s) * s;
    }
    return pcm.empty() ? 0 : std::sqrt(sum / double(pcm.size()));
}

// Share of the signal's power at hz (Goertzel); about 1 for a pure tone at hz.
inline double powerShareAt(std::span<const std::int16_t> pcm, double hz, int rate = 8000) {
    const double w = 2 * std::numbers::pi * hz / rate;
    double s1 = 0, s2 = 0;
    for (std::int16_t x : pcm) {
        const double s0 = x + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    const double total = rms(pcm) * rms(pcm) * double(pcm.size());
    return total == 0 ? 0 : 2 * power / (double(pcm.size()) * total);
}

inline std::vector<std::int16_t> tone(double hz, int amplitude, std::size_t count,
                                      int rate = 8000) {
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate)));
    }
    return out;
}

} // namespace norvi::test
