#pragma once

// Wave files of 8 kHz µ-law speech, the input of dubbing, and variants of their headers.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace norvi::test {

// G.711 µ-law compression of one 16-bit sample.
uint8_t muLawCompress(int16_t sample);

// The "fmt " chunk of a wave file. The defaults describe 8 kHz mono µ-law with the
// two-byte extension size that most writers add (18 bytes of format).
struct WaveFormat {
    uint16_t tag = 7; // 7 µ-law, 1 PCM
    uint16_t channels = 1;
    uint32_t rate = 8000;
    uint16_t bits = 8;
    uint32_t formatBytes = 18; // 16 without the extension size
};

// "RIFF", size, "WAVE", the format chunk, then a "data" chunk holding data; every size
// as a correct writer puts it.
std::vector<uint8_t> waveFileBytes(const WaveFormat& format, std::span<const uint8_t> data);

// A µ-law wave of pcm.
std::vector<uint8_t> muLawWaveBytes(std::span<const int16_t> pcm);

// A 16-bit PCM wave of pcm.
std::vector<uint8_t> pcm16WaveBytes(std::span<const int16_t> pcm);

// Offsets in a file made by waveFileBytes.
constexpr size_t kRiffSizeOffset = 4;
constexpr size_t kFormatSizeOffset = 16;
inline size_t dataSizeOffset(const WaveFormat& format) {
    return 24 + format.formatBytes;
}
inline size_t dataOffset(const WaveFormat& format) {
    return 28 + format.formatBytes;
}

} // namespace norvi::test
