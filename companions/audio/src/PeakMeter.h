// Peak level of the last 100 ms of samples that passed, for ATGetVolume.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace norvi::audio {

class PeakMeter {
public:
    // Not thread-safe: one thread (or one lock) feeds the meter.
    void add(std::span<const std::int16_t> samples);
    // Any thread: 0 ... 32767.
    std::uint32_t peak() const { return peak_.load(std::memory_order_relaxed); }

private:
    static constexpr std::size_t kSlotSamples = 80; // 10 ms
    static constexpr std::size_t kSlots = 10;

    std::array<std::uint16_t, kSlots> slots_{};
    std::size_t slot_ = 0;
    std::size_t inSlot_ = 0;
    std::atomic<std::uint32_t> peak_{0};
};

} // namespace norvi::audio
