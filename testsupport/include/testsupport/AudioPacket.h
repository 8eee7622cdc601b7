#pragma once

#include "testsupport/G723Codec.h"
#include "testsupport/Signal.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace norvi::test {

constexpr uint16_t kAudioPacketMagic = 0xABCD;
constexpr int kFramesPerPacket = 10; // 300 ms
constexpr size_t kFrameItemHeadBytes = 12;

// One audio packet: magic, size, F, 30 * F ms, 0, the offset table, then F frame items
// (u16 1, 0, 1, n, 12, 0 and the n frame bytes). Throws when a frame's length does not
// match its frame type bits or the packet would not fit its 16-bit size.
std::vector<uint8_t> buildAudioPacket(std::span<const G723Frame> frames);

// Audio payload of `packets` packets of real speech, taken from the signal's coded frames
// starting at frame `firstFrame`.
std::vector<uint8_t> speechPayload(const Signal& signal, size_t firstFrame = 0, int packets = 1,
                                   int framesPerPacket = kFramesPerPacket);

// Frames of every packet of an audio payload, walked strictly: throws
// std::runtime_error on a bad magic, size, count, duration, offset or frame item.
std::vector<G723Frame> audioPayloadFrames(std::span<const uint8_t> payload);

// PCM of an audio payload, decoded with libavcodec.
std::vector<int16_t> decodeAudioPayload(std::span<const uint8_t> payload);

} // namespace norvi::test
