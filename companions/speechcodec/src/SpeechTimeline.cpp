/*
 * Lays decoded speech on one line of samples at the time its record gives and fills the gaps with
 * zeros. addRecord() decodes a payload and passes it through silenceTo() and emit(), which hands
 * samples to the sink, either the caller's or one that collects them in pcm_, and counts them in
 * laid_. Records must come in order of time, as samples already laid cannot be moved. The first
 * failure stays in error_ and stops all later output.
 */
#include "speechcodec/SpeechTimeline.h"

#include <algorithm>
#include <array>

namespace norvi::speech {

SpeechTimeline::SpeechTimeline()
    : sink_([this](std::span<const std::int16_t> s) {
          pcm_.insert(pcm_.end(), s.begin(), s.end());
          return true;
      }),
      maxSamples_(std::numeric_limits<std::uint64_t>::max()) {}

SpeechTimeline::SpeechTimeline(Sink sink, std::uint64_t maxSamples)
    : sink_(std::move(sink)), maxSamples_(maxSamples) {}

bool SpeechTimeline::emit(std::span<const std::int16_t> samples) {
    if (!error_.empty()) {
        return false;
    }
    // laid_ never passes maxSamples_, so this subtraction cannot wrap, while a sum could with the
    // default limit.
    if (samples.size() > maxSamples_ - laid_) {
        error_ = "longer than " + std::to_string(maxSamples_ / kSampleRate) + " s";
        return false;
    }
    if (!sink_(samples)) {
        error_ = "the output refused the samples";
        return false;
    }
    laid_ += samples.size();
    return true;
}

bool SpeechTimeline::silenceTo(std::uint64_t sample) {
    if (sample > maxSamples_) {
        // Checked before any of the silence goes out.
        error_ = "longer than " + std::to_string(maxSamples_ / kSampleRate) + " s";
        return false;
    }
    static const std::array<std::int16_t, 8192> zeros{};
    while (laid_ < sample) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), sample - laid_));
        if (!emit(std::span(zeros.data(), n))) {
            return false;
        }
    }
    return error_.empty();
}

bool SpeechTimeline::addRecord(std::uint64_t positionMs, std::span<const std::uint8_t> payload) {
    if (!error_.empty()) {
        return false;
    }
    if (payload.empty()) {
        // Time without speech. The decoder goes on from the speech before it: where that
        // is not what the speech after it follows, the engine marked the speech.
        return true;
    }
    const Pcm speech = decoder_.decode(payload);
    const std::uint64_t end = samplesFor(positionMs);
    // positionMs is where the speech ends: at 8 kHz, 240 samples that end at 1000 ms start at 8000
    // - 240 = 7760. Speech longer than its end time starts at 0.
    const std::uint64_t start = end > speech.size() ? end - speech.size() : 0;
    // Speech that still runs at the start pushes this record later.
    return silenceTo(start) && emit(speech);
}

bool SpeechTimeline::finish(std::uint64_t durationMs) {
    return error_.empty() && silenceTo(samplesFor(durationMs));
}

Pcm loopToDuration(std::span<const std::int16_t> pcm, std::uint64_t durationMs, int rate) {
    if (rate <= 0) {
        return {};
    }
    Pcm out(samplesFor(durationMs, rate), 0);
    if (!pcm.empty()) {
        // The last copy is cut to fit: 3 samples looped into 8 go in at 0, 3 and 6, the last time
        // only 2 of them.
        for (std::size_t at = 0; at < out.size(); at += pcm.size()) {
            const std::size_t n = std::min(pcm.size(), out.size() - at);
            std::copy_n(pcm.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    return out;
}

} // namespace norvi::speech
