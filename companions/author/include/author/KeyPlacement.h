// Where the recorder starts key chunks. A key chunk carries the whole screen, which behind a
// photo or a grainy wallpaper is megabytes, while the updates between keys are often small.
//
// Fixed: a key chunk every interval, on the interval's grid. Adaptive (interval 0): a key
// chunk once the minimum interval has passed since the last one and the updates written
// since then add up to growthPercent of that key's picture, and at the latest after the
// maximum interval. The keys then cost at most 100 / growthPercent of what the changes
// cost, and a seek decodes at most one key picture and growthPercent of it in updates.
#pragma once

#include <cstdint>

namespace norvi::author {

struct KeyRule {
    std::uint32_t intervalMs = 0; // fixed interval; 0: adaptive
    std::uint32_t minIntervalMs = 10000;
    std::uint32_t maxIntervalMs = 300000;
    std::uint32_t growthPercent = 200;
};

class KeyPlacement {
public:
    explicit KeyPlacement(KeyRule rule);

    // At a chunk's start, at recording time t (ms, rising): whether that chunk is a key chunk.
    // The first chunk always is.
    bool keyAt(std::uint64_t t);
    // Screen payload bytes written since: a key picture's (all its parts), or an update's.
    void written(std::uint64_t bytes, bool key);

private:
    KeyRule rule_;
    bool started_ = false;
    std::uint64_t nextKey_ = 0; // fixed interval
    std::uint64_t lastKey_ = 0; // adaptive: time of the last key chunk
    std::uint64_t keyBytes_ = 0;
    std::uint64_t sinceKey_ = 0;
};

} // namespace norvi::author
