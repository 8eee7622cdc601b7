/*
 * Hands queued samples to the device and logs, as runs, which device frames carried which samples,
 * so a count of heard frames can be turned back into record time. Pushing appends entries and
 * moves end_; pull() consumes them from the front and logs through addRun(); heardAt() searches
 * the runs from the newest and drops those passed. One mutex covers entries, runs and counters.
 */
#include "PlaybackQueue.h"

#include <algorithm>
#include <cstring>

namespace norvi::audio {
namespace {

constexpr std::uint64_t kSamplesPerMs = speech::kSampleRate / 1000;

std::uint32_t msOf(std::uint64_t samples) {
    return static_cast<std::uint32_t>(samples / kSamplesPerMs);
}

} // namespace

void PlaybackQueue::push(speech::Pcm pcm, std::uint32_t startMs, bool keepTime) {
    std::lock_guard lock(mutex_);
    pushLocked(std::move(pcm), startMs, keepTime);
}

void PlaybackQueue::pushFollowing(speech::Pcm pcm, std::uint32_t offsetMs) {
    std::lock_guard lock(mutex_);
    pushLocked(std::move(pcm), end_ + offsetMs, false);
}

void PlaybackQueue::pushLocked(speech::Pcm pcm, std::uint32_t startMs, bool keepTime) {
    if (keepTime && haveEnd_) {
        // Unsigned times wrap; the gap is their difference taken as signed.
        const auto gap = static_cast<std::int32_t>(startMs - end_);
        if (gap > 0 && static_cast<std::uint32_t>(gap) <= kMaxGapMs) {
            const std::uint64_t gapSamples = static_cast<std::uint64_t>(gap) * kSamplesPerMs;
            const std::uint64_t idle = entries_.empty() ? idleFrames_ : 0;
            // With end_ 1000, startMs 1100 and 300 idle frames, the gap is 800 samples and the pad
            // 500, dated 1100 - 62 = 1038 ms.
            if (gapSamples > idle) {
                Entry pad;
                pad.id = nextId_++;
                pad.pcm.assign(gapSamples - idle, 0);
                pad.startMs = startMs - msOf(pad.pcm.size());
                queuedSamples_ += pad.pcm.size();
                entries_.push_back(std::move(pad));
            }
        }
    }
    // Moved even for empty pcm, so a following record still starts after it.
    end_ = startMs + msOf(pcm.size());
    haveEnd_ = true;
    if (pcm.empty()) {
        return;
    }
    Entry e;
    e.id = nextId_++;
    e.startMs = startMs;
    e.pcm = std::move(pcm);
    queuedSamples_ += e.pcm.size();
    entries_.push_back(std::move(e));
}

void PlaybackQueue::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    runs_.clear();
    queuedSamples_ = 0;
    idleFrames_ = 0;
    haveEnd_ = false;
    // Lets a caller tell a new position from an old one with the same ms.
    ++timeline_;
}

void PlaybackQueue::shift(std::int32_t deltaMs) {
    std::lock_guard lock(mutex_);
    // A negative shift works by wrapping: adding -20 as unsigned subtracts 20.
    const auto delta = static_cast<std::uint32_t>(deltaMs);
    for (Entry& e : entries_) {
        e.startMs += delta;
    }
    for (Run& r : runs_) {
        r.startMs += delta;
    }
    end_ += delta;
}

std::uint32_t PlaybackQueue::queuedMs() const {
    std::lock_guard lock(mutex_);
    return msOf(queuedSamples_);
}

void PlaybackQueue::addRun(std::uint64_t frame, const Entry& entry, std::size_t count) {
    if (!runs_.empty()) {
        Run& last = runs_.back();
        // A run grows only while both device frames and entry samples are contiguous. Paused
        // frames in between start a new run, so they never count as record time.
        if (last.entry == entry.id && last.frame + last.count == frame &&
            last.offset + last.count == entry.next) {
            last.count += count;
            return;
        }
    }
    runs_.push_back({frame, entry.id, entry.startMs, entry.next, count});
}

void PlaybackQueue::pull(std::int16_t* out, std::size_t frames) {
    std::lock_guard lock(mutex_);
    std::size_t filled = 0;
    while (filled < frames && !entries_.empty()) {
        Entry& e = entries_.front();
        const std::size_t take = std::min(frames - filled, e.pcm.size() - e.next);
        std::memcpy(out + filled, e.pcm.data() + e.next, take * sizeof(std::int16_t));
        // Has to see e.next before it advances, as that is the run's offset.
        addRun(frames_ + filled, e, take);
        e.next += take;
        filled += take;
        queuedSamples_ -= take;
        if (e.next == e.pcm.size()) {
            entries_.pop_front();
            idleFrames_ = 0;
        }
    }
    std::fill(out + filled, out + frames, std::int16_t{0});
    idleFrames_ += frames - filled;
    frames_ += frames;
    meter_.add({out, frames});
}

void PlaybackQueue::pullPaused(std::size_t frames) {
    std::lock_guard lock(mutex_);
    // idleFrames_ stays as it is, so a pause does not shorten a later gap.
    frames_ += frames;
}

std::uint64_t PlaybackQueue::deviceFrames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::optional<PlaybackQueue::Heard> PlaybackQueue::heardAt(std::uint64_t heardFrames) {
    std::lock_guard lock(mutex_);
    // The last run whose first sample has been heard.
    auto it = std::find_if(runs_.rbegin(), runs_.rend(),
                           [&](const Run& r) { return r.frame < heardFrames; });
    if (it == runs_.rend()) {
        return std::nullopt;
    }
    const Run& r = *it;
    // Capped at the run's length, which holds the position during silence. A run at frame 1000
    // with startMs 500, offset 0 and count 800 gives 550 ms at 1400 heard frames.
    const std::uint64_t into = std::min(heardFrames - r.frame, r.count);
    const Heard heard{r.startMs + msOf(r.offset + into), timeline_};
    // Runs before it are over for good.
    runs_.erase(runs_.begin(), runs_.begin() + (runs_.rend() - it - 1));
    return heard;
}

} // namespace norvi::audio
