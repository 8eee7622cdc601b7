// The volume envelope of the speech track: one 16-bit level per 125 ms of audio time,
// kept as a list of blocks in time order.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace norvi::nqt {

class CAudioVolume {
public:
    static constexpr std::uint32_t kUnitMs = 125;
    static constexpr std::uint32_t kMaxLevels = 8000;

    CAudioVolume();

    void SetDuration(std::uint32_t ms);
    // from = covered, to = target; 1 while more than one unit is missing.
    std::int32_t GetMissingRange(std::uint32_t* from, std::uint32_t* to);
    // Appends (to - from) / 125 levels, each from the first 20 samples of its unit of
    // samples (PCM at rate, starting at from). Returns the time reached.
    std::uint32_t AddLevels(const std::int16_t* samples, std::uint32_t count, std::uint32_t from,
                            std::uint32_t to, std::uint32_t rate);
    std::uint32_t AddSilence(std::uint32_t from, std::uint32_t length);
    void Clear();
    // Levels of [from, to) cut to the covered time, at most 8000; null when less than a
    // unit is covered there. The buffer is overwritten by the next call.
    const std::uint16_t* GetLevels(std::uint32_t from, std::uint32_t to, std::uint32_t* count);
    // Inserts at p a copy of the levels of [from, to); from >= to clears the envelope.
    void InsertSpan(std::uint32_t p, std::uint32_t from, std::uint32_t to);
    // Removes the levels of [from, from + length); length 0 clears the envelope.
    void DeleteSpan(std::uint32_t from, std::uint32_t length);

    std::uint32_t covered() const;
    std::uint32_t levelCount() const;

private:
    using Block = std::vector<std::uint16_t>;
    void ClearLocked();
    std::uint32_t LevelCountLocked() const;
    void DropEmptyBlocks();

    // The idle builder adds levels on the timer thread while the host reads them.
    mutable std::mutex mutex_;
    std::vector<Block> blocks_;
    std::uint32_t covered_ = 0;
    std::uint32_t target_ = 0;
    std::vector<std::uint16_t> result_;
};

} // namespace norvi::nqt
