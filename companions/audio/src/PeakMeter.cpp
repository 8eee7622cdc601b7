/*
 * Keeps the highest level of each 10 ms slot in a ring and publishes the largest slot after each
 * non-empty batch.
 */
#include "PeakMeter.h"

#include <algorithm>
#include <cstdlib>

namespace norvi::audio {

void PeakMeter::add(std::span<const std::int16_t> samples) {
    if (samples.empty()) {
        return;
    }
    for (const std::int16_t s : samples) {
        // -32768 counts as full scale.
        const auto level = static_cast<std::uint16_t>(std::min(std::abs(int{s}), 32767));
        slots_[slot_] = std::max(slots_[slot_], level);
        if (++inSlot_ == kSlotSamples) {
            slot_ = (slot_ + 1) % kSlots;
            // The slot entered next holds the oldest level, which leaves the peak here.
            slots_[slot_] = 0;
            inSlot_ = 0;
        }
    }
    peak_.store(*std::max_element(slots_.begin(), slots_.end()), std::memory_order_relaxed);
}

} // namespace norvi::audio
