// 16-bit PCM wave files.
#pragma once

#include "speechcodec/Speech.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace norvi::speech {

inline constexpr std::size_t kWaveHeaderSize = 44;

// The sample formats the system writes: 16-bit PCM, and 8-bit µ-law (what dubbing reads).
enum class WaveFormat { Pcm16, MuLaw8 };

// The head of a wave file: "RIFF", the format chunk, and the head of the "data" chunk of
// dataBytes bytes that follows it. The one place wave headers are made.
std::array<std::uint8_t, kWaveHeaderSize> waveHeader(std::uint32_t rate, std::uint16_t channels,
                                                     std::uint32_t dataBytes,
                                                     WaveFormat format = WaveFormat::Pcm16);

// Writes a 16-bit PCM wave file piece by piece; the sizes in its header are set by close().
class WaveWriter {
public:
    // Samples (of all channels) that one wave file can hold: its sizes are 32-bit.
    static constexpr std::uint64_t kMaxSamples = (0xFFFFFFFFull - 36) / 2;

    WaveWriter() = default;
    ~WaveWriter(); // an unclosed file is closed as it is
    WaveWriter(const WaveWriter&) = delete;
    WaveWriter& operator=(const WaveWriter&) = delete;

    // Creates or truncates path. Empty string on success, else the reason.
    std::string open(const std::filesystem::path& path, int rate = kSampleRate, int channels = 1);
    // Appends samples (interleaved when there are several channels). False on a write
    // error or past kMaxSamples; error() says which.
    bool write(std::span<const std::int16_t> samples);
    // Completes the header and closes. Empty string on success, else the reason.
    std::string close();

    const std::string& error() const { return error_; }

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    int channels_ = 1;
    int rate_ = kSampleRate;
    std::uint64_t samples_ = 0;
    std::string error_;
};

// The whole file at once with WaveWriter. Empty string on success, else the reason.
std::string writeWave(const std::filesystem::path& path, std::span<const std::int16_t> samples,
                      int rate = kSampleRate, int channels = 1);

struct Wave {
    int rate = 0;
    int channels = 0;
    Pcm samples; // interleaved
};

// Reads a 16-bit PCM wave file (format 1, or extensible with the PCM sub-format, at 1 kHz
// to 384 kHz). Empty string on success, else the reason (out of memory included).
std::string readWave(const std::filesystem::path& path, Wave* wave);

} // namespace norvi::speech
