// Dubbed-audio files (".nra") from 8 kHz µ-law wave files: a 30-byte header, then audio
// packets of ten 6.3 kbit/s G.723.1 frames each, as audio records carry them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvi {

// EncodeWave's results besides 0.
enum WaveError : std::int32_t {
    kWaveBadName = 2101,      // no name, no ".wav"/".WAV" in it, or a header cut short
    kWaveCannotOpen = 2102,   // the wave cannot be opened or read
    kWaveCannotCreate = 2103, // the output cannot be created (or would be the wave itself)
    kWaveUnsupported = 2104,  // not RIFF/WAVE, no "fmt " chunk, or not 8 kHz mono µ-law
    kWaveBadSize = 2106,      // RIFF size of 12 or less, or a data chunk size of 0
    kWaveNoMemory = 2107,     // buffers or the speech coder cannot be had
    kWaveWriteFailed = 2108,  // the output could not be written completely
    kWaveBadRange = 2109,     // empty or inverted range, or a start at or past the samples
};

// Dubbed-audio header.
inline constexpr std::size_t kDubbedHeaderSize = 30;
inline constexpr std::uint8_t kDubbedMagic[4] = {'N', 'R', 'A', 'F'};
inline constexpr std::uint32_t kDubbedFormat = 257;

// G.711 µ-law expansion of one byte to a 16-bit sample.
std::int16_t MuLawToLinear(std::uint8_t code);

// The wave path with its extension replaced by "nra" (up to the last "." of the file name);
// empty when the file name has no ".".
std::u16string DubbedPathFor(std::u16string_view wavePath);

// Encodes [start, end) ms of the wave into the file DubbedPathFor(wavePath), replacing a
// file of that name. callerBytes (8 bytes, null for zeros) go into the header unread.
// 0 on success or a WaveError.
std::int32_t EncodeWave(const char16_t* wavePath, std::uint32_t start, std::uint32_t end,
                        const std::uint8_t* callerBytes);

// The same into outputPath, which is created anew (or truncated); it never names the wave.
std::int32_t EncodeWaveTo(const char16_t* wavePath, const char16_t* outputPath, std::uint32_t start,
                          std::uint32_t end, const std::uint8_t* callerBytes);

} // namespace norvi
