// Audio record payloads (chains of audio packets) to 8 kHz mono PCM.
#pragma once

#include "speechcodec/Speech.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace norvi::speech {

// What decoding met so far. Damage never stops decoding; it becomes silence where its
// length is known and is left out where it is not.
struct DecodeStats {
    std::uint64_t packets = 0;        // walked, damaged ones included
    std::uint64_t damagedPackets = 0; // a head, offset, item or length that breaks the layout
    std::uint64_t frames = 0;         // frame items decoded
    std::uint64_t damagedFrames = 0;  // frame items the coder refused: 30 ms of silence each
    std::uint64_t damagedTails = 0;   // payload ends that are no packet: dropped
    std::uint64_t damage() const { return damagedPackets + damagedFrames + damagedTails; }
};

class SpeechDecoder {
public:
    SpeechDecoder();
    ~SpeechDecoder();
    SpeechDecoder(const SpeechDecoder&) = delete;
    SpeechDecoder& operator=(const SpeechDecoder&) = delete;

    // Empty when the decoder works, else why not; a decoder that does not work returns
    // silence for every packet it can walk.
    const std::string& error() const { return error_; }
    bool ok() const { return error_.empty(); }

    // PCM of one payload: 240 samples per frame item. Packets are walked by their size up
    // to the first place that is no packet head (no magic, fewer than 11 bytes left, or a
    // size that does not fit); a packet whose offsets, items or lengths break the layout is
    // silence of its 30 ms per frame item. Coder state carries over between calls, so the
    // records of one stream decode as one signal.
    Pcm decode(std::span<const std::uint8_t> payload);

    const DecodeStats& stats() const { return stats_; }

private:
    void decodeFrame(std::span<const std::uint8_t> frame, Pcm* out);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    DecodeStats stats_;
    std::string error_;
};

} // namespace norvi::speech
