// 8 kHz mono PCM to G.723.1 frames at 6.3 kbit/s, and frames to audio packets.
#pragma once

#include "speechcodec/Speech.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace norvi::speech {

// Streaming encoder: coder state and samples short of a frame carry over from one call to
// the next, so encoding a signal in pieces gives the frames of encoding it at once.
class SpeechEncoder {
public:
    SpeechEncoder();
    ~SpeechEncoder();
    SpeechEncoder(const SpeechEncoder&) = delete;
    SpeechEncoder& operator=(const SpeechEncoder&) = delete;

    // Empty when the encoder works; else why not (set at construction or by a failed call,
    // after which every call returns nothing).
    const std::string& error() const { return error_; }
    bool ok() const { return error_.empty(); }

    // One frame per 240 samples completed by pcm.
    std::vector<Frame> encode(std::span<const std::int16_t> pcm);
    // Samples held back, fewer than a frame.
    std::size_t pendingSamples() const { return pending_.size(); }
    // Completes held-back samples with silence into one last frame (none when nothing is
    // held). Callers that drop a partial last frame simply do not call it.
    std::vector<Frame> finish();

private:
    bool encodeFrame(const std::int16_t* samples, std::vector<Frame>* out);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    Pcm pending_;
    std::string error_;
};

// Audio record payloads of one packet each: framesPerPacket frame items per packet, the last
// packet holding what remains. Empty string on success, else the reason (a frame whose
// length does not match its frame type bits, or a packet count outside 1..1000).
std::string buildPackets(std::span<const Frame> frames,
                         std::vector<std::vector<std::uint8_t>>* payloads,
                         int framesPerPacket = kFramesPerPacket);

} // namespace norvi::speech
