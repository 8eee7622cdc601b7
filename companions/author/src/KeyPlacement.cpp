/*
 * Decides at each chunk start whether a key is due, from the time and the bytes the caller
 * reports. A key clears both counts, so keyAt comes first and written then reports that key's own
 * size.
 */
#include "author/KeyPlacement.h"

#include <algorithm>

namespace norvi::author {

KeyPlacement::KeyPlacement(KeyRule rule) : rule_(rule) {
    rule_.minIntervalMs = std::max<std::uint32_t>(rule_.minIntervalMs, 1);
    rule_.maxIntervalMs = std::max(rule_.maxIntervalMs, rule_.minIntervalMs);
}

bool KeyPlacement::keyAt(std::uint64_t t) {
    bool key = false;
    if (rule_.intervalMs != 0) {
        key = !started_ || t >= nextKey_;
        if (key) {
            // With an interval of 5000, a key at 7200 makes the next one due at 10000, not 12200.
            nextKey_ = (t / rule_.intervalMs + 1) * rule_.intervalMs;
        }
    } else if (!started_) {
        key = true;
    } else {
        const std::uint64_t since = t - std::min(t, lastKey_);
        // At 200 percent, a key of 1000000 bytes needs 2000000 bytes of updates.
        key = since >= rule_.maxIntervalMs ||
              (since >= rule_.minIntervalMs &&
               sinceKey_ * 100 >= keyBytes_ * std::uint64_t{rule_.growthPercent});
    }
    started_ = true;
    if (key) {
        lastKey_ = t;
        keyBytes_ = 0;
        sinceKey_ = 0;
    }
    return key;
}

void KeyPlacement::written(std::uint64_t bytes, bool key) {
    (key ? keyBytes_ : sinceKey_) += bytes;
}

} // namespace norvi::author
