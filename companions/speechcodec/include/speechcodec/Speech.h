// The speech stream's coding: 8 kHz mono 16-bit PCM, G.723.1 at 6.3 kbit/s, 30 ms frames.
// The library reports every failure in its results and turns FFmpeg's own log off for the
// process when it first uses FFmpeg, so that a tool prints one clear line, not FFmpeg's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvi::speech {

inline constexpr int kSampleRate = 8000;
inline constexpr int kFrameSamples = 240; // one coded frame
inline constexpr int kFrameMs = 30;
inline constexpr int kBitRate = 6300;
inline constexpr int kFramesPerPacket = 10; // 300 ms, as the engine writes packets
// Sample rates taken from files: anything outside is a damaged or hostile header.
inline constexpr int kMinInputRate = 1000;
inline constexpr int kMaxInputRate = 384000;

// Audio packet layout: head (magic, size, frame count, duration, 0), offset table, items.
inline constexpr std::uint16_t kPacketMagic = 0xABCD;
inline constexpr std::size_t kPacketHeadSize = 10;
inline constexpr std::size_t kFrameItemHeadSize = 12; // u16 1, 0, 1, n, 12, 0

// One coded frame as the standard packs it: 24, 20, 4 or 1 bytes.
using Frame = std::vector<std::uint8_t>;
using Pcm = std::vector<std::int16_t>;

// Coded length from the frame type bits (bits 0-1 of the first byte).
constexpr std::size_t frameSizeOf(std::uint8_t firstByte) {
    constexpr std::size_t sizes[4] = {24, 20, 4, 1};
    return sizes[firstByte & 3];
}

// Samples in ms milliseconds at rate; the largest count when that does not fit.
constexpr std::uint64_t samplesFor(std::uint64_t ms, int rate = kSampleRate) {
    const auto r = static_cast<std::uint64_t>(rate > 0 ? rate : 0);
    return r != 0 && ms > UINT64_MAX / r ? UINT64_MAX : ms * r / 1000;
}

} // namespace norvi::speech
