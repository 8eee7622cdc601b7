#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace norvi::test {

constexpr int kG723SamplesPerFrame = 240; // 30 ms at 8 kHz
constexpr int kG723FrameMs = 30;
constexpr int kG723BitRate = 6300;

// One coded G.723.1 frame as the standard packs it (24, 20, 4 or 1 bytes).
using G723Frame = std::vector<uint8_t>;

// Frame length from the frame type bits (bits 0-1) of the frame's first byte.
constexpr size_t g723FrameSize(uint8_t firstByte) {
    constexpr size_t sizes[4] = {24, 20, 4, 1};
    return sizes[firstByte & 3];
}

// Streaming 6.3 kbit/s encoder over libavcodec; state carries across calls, so
// encoding a signal in pieces gives the same frames as encoding it at once.
class G723Encoder {
public:
    G723Encoder(); // throws std::runtime_error when libavcodec cannot encode G.723.1
    ~G723Encoder();
    G723Encoder(const G723Encoder&) = delete;
    G723Encoder& operator=(const G723Encoder&) = delete;

    // pcm holds whole frames of 240 samples.
    std::vector<G723Frame> encode(std::span<const int16_t> pcm);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class G723Decoder {
public:
    G723Decoder(); // throws std::runtime_error when libavcodec cannot decode G.723.1
    ~G723Decoder();
    G723Decoder(const G723Decoder&) = delete;
    G723Decoder& operator=(const G723Decoder&) = delete;

    // Decodes one coded frame to PCM (240 samples for a speech frame); throws when
    // libavcodec rejects it.
    std::vector<int16_t> decode(std::span<const uint8_t> frame);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Decodes frames in order with one decoder and concatenates the PCM.
std::vector<int16_t> decodeG723(std::span<const G723Frame> frames);

} // namespace norvi::test
