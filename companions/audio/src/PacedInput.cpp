/*
 * Works without a thread: samples come into being only when read() or stop() asks, by comparing
 * the samples due on the clock with position_ and handing out the difference. The mutex guards all
 * changing state, and the Locked methods expect it held.
 */
#include "PacedInput.h"

#include "norviaudio/AudioResult.h"

#include <algorithm>

namespace norvi::audio {

std::int32_t PacedInput::start() {
    std::lock_guard lock(mutex_);
    if (!started_) {
        started_ = true;
        origin_ = std::chrono::steady_clock::now();
        position_ = 0;
    } else if (!capturing_) {
        // What played while stopped was not heard.
        position_ = std::max(position_, dueLocked());
    }
    capturing_ = true;
    return kAudioOk;
}

std::uint64_t PacedInput::dueLocked() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - origin_)
                             .count();
    // Multiplied before dividing to keep fractions of a second: 250000 us * 8000 / 1000000 = 2000
    // samples.
    return static_cast<std::uint64_t>(elapsed) * speech::kSampleRate / 1000000;
}

void PacedInput::readLocked(speech::Pcm* out) {
    if (!capturing_) {
        return;
    }
    const std::uint64_t due = dueLocked();
    if (due <= position_) {
        return;
    }
    const std::size_t count = static_cast<std::size_t>(due - position_);
    const std::size_t at = out->size();
    // Zeros go in first, so whatever the source cannot cover is already silence.
    out->resize(at + count, 0);
    if (position_ < source_.size()) {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, source_.size() - position_));
        std::copy_n(source_.begin() + static_cast<std::ptrdiff_t>(position_), take,
                    out->begin() + static_cast<std::ptrdiff_t>(at));
    }
    position_ = due;
}

void PacedInput::read(speech::Pcm* out) {
    std::lock_guard lock(mutex_);
    if (!captured_.empty()) {
        out->insert(out->end(), captured_.begin(), captured_.end());
        captured_.clear();
    }
    readLocked(out);
}

void PacedInput::stop() {
    std::lock_guard lock(mutex_);
    // Must come before capturing_ is cleared, as readLocked() adds nothing once it is false.
    readLocked(&captured_);
    capturing_ = false;
}

} // namespace norvi::audio
