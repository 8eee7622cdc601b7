// The speech of an audio stream laid out in time, from its records in stream order.
#pragma once

#include "speechcodec/SpeechDecoder.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>

namespace norvi::speech {

class SpeechTimeline {
public:
    // Receives the PCM in order as it is laid out; false stops the timeline.
    using Sink = std::function<bool(std::span<const std::int16_t> samples)>;

    // Collects the PCM for takePcm().
    SpeechTimeline();
    // Hands the PCM on, so that a long stream never has to fit in memory. A layout that
    // would pass maxSamples fails before anything past the limit is handed on.
    explicit SpeechTimeline(Sink sink,
                            std::uint64_t maxSamples = std::numeric_limits<std::uint64_t>::max());

    // One record of the stream: its stream position in ms (the sum of the delays up to and
    // including it, the end of the span it covers) and its payload, empty for silence.
    // Its speech ends at that position, the way it was captured; when the speech before
    // it still runs there, it follows on directly, so no speech is cut or mixed. Time
    // that no speech fills stays silent. False once the timeline has failed.
    bool addRecord(std::uint64_t positionMs, std::span<const std::uint8_t> payload);

    // Silence up to durationMs, unless speech already runs past it. False once the
    // timeline has failed.
    bool finish(std::uint64_t durationMs);

    // The PCM collected so far (collecting timelines only).
    Pcm takePcm() { return std::move(pcm_); }
    // Samples laid out so far.
    std::uint64_t sampleCount() const { return laid_; }
    // Empty, or why the timeline failed (the sink refused, or the limit was passed).
    const std::string& error() const { return error_; }
    const SpeechDecoder& decoder() const { return decoder_; }

private:
    bool silenceTo(std::uint64_t sample);
    bool emit(std::span<const std::int16_t> samples);

    SpeechDecoder decoder_;
    Sink sink_;
    std::uint64_t maxSamples_;
    std::uint64_t laid_ = 0;
    Pcm pcm_;
    std::string error_;
};

// pcm repeated from its start, or cut, to exactly durationMs of samples at rate; silence
// when pcm is empty.
Pcm loopToDuration(std::span<const std::int16_t> pcm, std::uint64_t durationMs,
                   int rate = kSampleRate);

} // namespace norvi::speech
