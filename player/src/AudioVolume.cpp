/*
 * Keeps one loudness level for each 125 ms of audio and lets spans be read, copied and cut. To
 * fill it, a caller can ask GetMissingRange what is uncovered, hand in samples or silence, and go
 * on from the time returned. covered_ counts the milliseconds the blocks stand for, so adding,
 * inserting and deleting change both together. The public methods take mutex_, which is not
 * recursive; the private helpers leave locking to their caller.
 */
#include "AudioVolume.h"

#include <algorithm>
#include <cstdlib>

namespace norvi::nqt {

// The buffer gets its full size once and is only refilled later, so a pointer from GetLevels stays
// valid while the object lives, though its contents change.
CAudioVolume::CAudioVolume() : result_(kMaxLevels, 0) {}

void CAudioVolume::SetDuration(std::uint32_t ms) {
    std::lock_guard guard(mutex_);
    target_ = ms;
}

std::int32_t CAudioVolume::GetMissingRange(std::uint32_t* from, std::uint32_t* to) {
    std::lock_guard guard(mutex_);
    *from = covered_;
    *to = target_;
    // The 64-bit sum cannot wrap. With 1000 ms covered, a target of 1125 gives 0 and 1126 gives 1.
    return std::uint64_t{covered_} + kUnitMs < target_ ? 1 : 0;
}

std::uint32_t CAudioVolume::AddLevels(const std::int16_t* samples, std::uint32_t count,
                                      std::uint32_t from, std::uint32_t to, std::uint32_t rate) {
    if (to < from) {
        return from;
    }
    // Only whole units count: 1000 to 1300 gives 2 levels and returns 1250, leaving the last 50 ms
    // for a later call.
    const std::uint32_t n = (to - from) / kUnitMs;
    if (n == 0) {
        return from;
    }
    Block block(n, 0);
    const std::uint64_t per = std::uint64_t{rate / 1000} * kUnitMs;
    // At 8000 Hz a unit is 1000 samples, so 2500 samples fill 2 units; further units up to n keep
    // level 0 but still count as covered.
    for (std::uint32_t i = 0; i < n && (i + 1) * per <= count; ++i) {
        std::uint16_t level = 0;
        const std::uint64_t first = i * per;
        // Only samples that were handed in, even when a unit is shorter than 20.
        for (std::uint64_t j = 0; j < 20 && first + j < count; ++j) {
            // Dividing each sample before adding keeps the sum within 16 bits: 20 samples of
            // -32768 give 20 * 1638 = 32760.
            level = static_cast<std::uint16_t>(level + std::abs(int{samples[first + j]}) / 20);
        }
        block[i] = level;
    }
    std::lock_guard guard(mutex_);
    blocks_.push_back(std::move(block));
    covered_ += n * kUnitMs;
    return from + n * kUnitMs;
}

std::uint32_t CAudioVolume::AddSilence(std::uint32_t from, std::uint32_t length) {
    const std::uint32_t n = length / kUnitMs;
    if (n == 0) {
        return from;
    }
    std::lock_guard guard(mutex_);
    blocks_.emplace_back(n, 0);
    covered_ += n * kUnitMs;
    return from + n * kUnitMs;
}

void CAudioVolume::Clear() {
    std::lock_guard guard(mutex_);
    ClearLocked();
}

// target_ goes too, so after a clear nothing is reported missing until SetDuration is called
// again.
void CAudioVolume::ClearLocked() {
    blocks_.clear();
    covered_ = 0;
    target_ = 0;
    std::fill(result_.begin(), result_.end(), 0);
}

std::uint32_t CAudioVolume::LevelCountLocked() const {
    std::uint64_t total = 0;
    for (const Block& b : blocks_) {
        total += b.size();
    }
    return static_cast<std::uint32_t>(total);
}

std::uint32_t CAudioVolume::covered() const {
    std::lock_guard guard(mutex_);
    return covered_;
}

std::uint32_t CAudioVolume::levelCount() const {
    std::lock_guard guard(mutex_);
    return LevelCountLocked();
}

const std::uint16_t* CAudioVolume::GetLevels(std::uint32_t from, std::uint32_t to,
                                             std::uint32_t* count) {
    std::lock_guard guard(mutex_);
    to = std::min(to, covered_);
    if (std::uint64_t{to} < std::uint64_t{from} + kUnitMs) {
        return nullptr;
    }
    std::fill(result_.begin(), result_.end(), 0);
    const std::uint32_t g = from / kUnitMs;
    const std::uint32_t f = to / kUnitMs;
    const std::uint64_t last = std::min<std::uint64_t>(f, std::uint64_t{g} + kMaxLevels);
    std::uint64_t s = 0;
    // s is the number of the block's first level, counted over all blocks. From 300 to 1000 gives
    // g = 2 and f = 8, so levels 2 to 7 land in result_[0] to result_[5].
    for (const Block& b : blocks_) {
        const std::uint64_t end = s + b.size();
        const std::uint64_t lo = std::max<std::uint64_t>(s, g);
        const std::uint64_t hi = std::min<std::uint64_t>(end, last);
        for (std::uint64_t i = lo; i < hi; ++i) {
            result_[i - g] = b[i - s];
        }
        if (end >= f) {
            break;
        }
        s = end;
    }
    const std::uint32_t total = LevelCountLocked();
    const std::uint32_t upTo = std::min(f, total);
    *count = upTo > g ? std::min(upTo - g, kMaxLevels) : 0;
    return result_.data();
}

void CAudioVolume::InsertSpan(std::uint32_t p, std::uint32_t from, std::uint32_t to) {
    std::lock_guard guard(mutex_);
    if (from >= to) {
        ClearLocked();
        return;
    }
    const std::uint32_t e = (to - from) / kUnitMs;
    // The copy is complete before any block grows, since the insertion shifts the levels behind
    // it. Source levels that no block holds stay 0.
    Block copy(e, 0);
    const std::uint32_t first = from / kUnitMs;
    std::uint64_t s = 0;
    for (const Block& b : blocks_) {
        for (std::uint32_t k = 0; k < e; ++k) {
            const std::uint64_t i = std::uint64_t{first} + k;
            if (i >= s && i < s + b.size()) {
                copy[k] = b[i - s];
            }
        }
        s += b.size();
    }
    // The block holding level p / 125; a position just after the last level extends the
    // last block. Beyond that there is nothing to insert into.
    const std::uint64_t at = p / kUnitMs;
    s = 0;
    for (std::size_t k = 0; k < blocks_.size(); ++k) {
        Block& b = blocks_[k];
        const bool inside = at < s + b.size();
        const bool atEnd = k + 1 == blocks_.size() && at == s + b.size();
        if (inside || atEnd) {
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at - s), copy.begin(), copy.end());
            covered_ += kUnitMs * e;
            return;
        }
        s += b.size();
    }
}

void CAudioVolume::DeleteSpan(std::uint32_t from, std::uint32_t length) {
    std::lock_guard guard(mutex_);
    if (length == 0) {
        ClearLocked();
        return;
    }
    const std::uint64_t f = from / kUnitMs;
    // The end is rounded down as a position, not as a length: from 100, length 50 removes level 0,
    // while from 0, length 100 removes nothing.
    const std::uint64_t e = (std::uint64_t{from} + length) / kUnitMs;
    std::uint64_t d = 0; // first level of the block in the old numbering
    for (Block& b : blocks_) {
        // Taken before the block shrinks, so the numbering stays the old one. With two blocks of 4
        // levels, f = 2 and e = 6, the first is cut to 2 levels and the second loses its first 2.
        const std::uint64_t g = d + b.size();
        if (d < f) {
            if (g >= e) {
                b.erase(b.begin() + static_cast<std::ptrdiff_t>(f - d),
                        b.begin() + static_cast<std::ptrdiff_t>(e - d));
                break;
            }
            if (g > f) {
                b.resize(static_cast<std::size_t>(f - d));
            }
        } else if (d < e) {
            if (g <= e) {
                b.clear();
            } else {
                b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(e - d));
            }
        }
        if (g >= e) {
            break;
        }
        d = g;
    }
    DropEmptyBlocks();
    // What the blocks still represent, also when the span reached past their end.
    covered_ = LevelCountLocked() * kUnitMs;
}

void CAudioVolume::DropEmptyBlocks() {
    std::erase_if(blocks_, [](const Block& b) { return b.empty(); });
}

} // namespace norvi::nqt
