/*
 * Turns 16-bit samples into WAVE files in memory, either as mu-law or as plain PCM. Both public
 * builders prepare the data bytes and leave the RIFF framing to waveFileBytes(), which derives the
 * sizes and rates from the format it is given.
 */
#include "testsupport/MuLawWave.h"

#include "testsupport/Bytes.h"

#include <stdexcept>

namespace norvi::test {

// For 1000 the biased value is 1132, whose top bit 0x400 gives exponent 3; 1132 >> 6 is 17, so the
// mantissa is 1 and the result ~0x31 = 0xCE. Zero gives 0xFF.
uint8_t muLawCompress(int16_t sample) {
    constexpr int kBias = 0x84;
    constexpr int kClip = 32635;
    int s = sample;
    const int sign = s < 0 ? 0x80 : 0;
    if (s < 0) {
        // Done in int, because 32768 does not fit int16_t.
        s = -s;
    }
    if (s > kClip) {
        s = kClip;
    }
    // The bias lifts the value to at least 132, so a bit from 0x80 up is set and the search below
    // finds it. The clip keeps the sum at 32767 or less, within 15 bits.
    s += kBias;
    int exponent = 7;
    for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) {
        --exponent;
    }
    const int mantissa = (s >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

std::vector<uint8_t> waveFileBytes(const WaveFormat& format, std::span<const uint8_t> data) {
    if (format.formatBytes < 16) {
        throw std::invalid_argument("a format chunk holds at least 16 bytes");
    }
    std::vector<uint8_t> out;
    out.reserve(28 + format.formatBytes + data.size());
    const auto tag = [&](const char* four) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<uint8_t>(four[i]));
        }
    };
    tag("RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE and 8 for each of the two chunk
    // headers make the 20.
    appendLe32(out, static_cast<uint32_t>(20 + format.formatBytes + data.size()));
    tag("WAVE");
    tag("fmt ");
    appendLe32(out, format.formatBytes);
    appendLe16(out, format.tag);
    appendLe16(out, format.channels);
    appendLe32(out, format.rate);
    // Rounds bits up to whole bytes, so 12 bits take 2 bytes per channel.
    const uint32_t blockAlign = format.channels * ((format.bits + 7u) / 8u);
    appendLe32(out, format.rate * blockAlign);
    appendLe16(out, static_cast<uint16_t>(blockAlign));
    appendLe16(out, format.bits);
    out.resize(out.size() + (format.formatBytes - 16), 0); // extension size 0
    tag("data");
    appendLe32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> muLawWaveBytes(std::span<const int16_t> pcm) {
    std::vector<uint8_t> data(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) {
        data[i] = muLawCompress(pcm[i]);
    }
    return waveFileBytes(WaveFormat{}, data);
}

std::vector<uint8_t> pcm16WaveBytes(std::span<const int16_t> pcm) {
    std::vector<uint8_t> data;
    data.reserve(2 * pcm.size());
    for (int16_t s : pcm) {
        appendLe16(data, static_cast<uint16_t>(s));
    }
    // Mono PCM at 8000 Hz with 16 bits, which gives a block of 2 bytes and 16000 bytes a second.
    return waveFileBytes(WaveFormat{1, 1, 8000, 16, 16}, data);
}

} // namespace norvi::test
