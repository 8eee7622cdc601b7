// The null and wav: input: a microphone that hears the source at real-time pace on the
// steady clock, the source starting at the first start(); silence after its end, and
// silence throughout for the null device. While stopped the source runs on unheard.
#pragma once

#include "AudioInput.h"

#include <chrono>
#include <mutex>

namespace norvi::audio {

class PacedInput : public AudioInput {
public:
    explicit PacedInput(speech::Pcm source) : source_(std::move(source)) {}

    std::int32_t start() override;
    void read(speech::Pcm* out) override;
    void stop() override;

private:
    void readLocked(speech::Pcm* out);
    std::uint64_t dueLocked() const;

    std::mutex mutex_;
    const speech::Pcm source_;
    bool started_ = false; // the source's clock runs
    bool capturing_ = false;
    std::chrono::steady_clock::time_point origin_;
    std::uint64_t position_ = 0; // samples of the source's clock passed on or skipped
    speech::Pcm captured_;       // read at stop(), not yet taken
};

} // namespace norvi::audio
