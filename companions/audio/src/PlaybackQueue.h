// Decoded audio waiting for the output device, with the record time of every sample, and
// the map from device frames back to record time that gives the heard position.
//
// The device side numbers every frame it takes (audio, idle silence, and frames output
// while paused) as one running count, so that "frames heard so far" from the device
// translates into the record time of the sample being heard.
#pragma once

#include "PeakMeter.h"
#include "speechcodec/Speech.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace norvi::audio {

class PlaybackQueue {
public:
    // The longest gap between the end of the queued audio and a record's start time that
    // is played as silence. Longer jumps are a new position (a seek): the record then
    // plays at once. The player feeds a record at most 1050 ms before its time.
    static constexpr std::uint32_t kMaxGapMs = 2100;

    // Queues pcm whose first sample belongs at startMs. With keepTime, a record that starts
    // after the end of what was queued before (by at most kMaxGapMs) is preceded by the
    // silence of that gap, less what the device has already output idle since, so that it
    // is heard at its time.
    void push(speech::Pcm pcm, std::uint32_t startMs, bool keepTime);
    // Queues pcm for a record without a time of its own: it starts at the end of the last
    // one queued, plus offsetMs.
    void pushFollowing(speech::Pcm pcm, std::uint32_t offsetMs);
    // Drops everything queued and the positions of what was being heard; the running end
    // stays, the next timed record starts a new timeline.
    void clear();
    // Moves the record time of everything queued or being heard by deltaMs.
    void shift(std::int32_t deltaMs);
    std::uint32_t queuedMs() const;

    // Device side. pull() fills out with queued audio, then idle silence; pullPaused()
    // accounts frames a paused device outputs as silence without taking any audio.
    void pull(std::int16_t* out, std::size_t frames);
    void pullPaused(std::size_t frames);
    std::uint64_t deviceFrames() const;

    struct Heard {
        std::uint32_t ms = 0;
        std::uint64_t timeline = 0; // changes with clear(): a position of a new timeline
    };
    // Record time of the sample heard once the device has played `heardFrames` frames;
    // nothing when no queued audio has been heard since the last clear(). After the audio
    // ran out it stays at the end of the last sample heard.
    std::optional<Heard> heardAt(std::uint64_t heardFrames);

    std::uint32_t peak() const { return meter_.peak(); }

private:
    struct Entry {
        std::uint64_t id = 0;
        std::uint32_t startMs = 0;
        speech::Pcm pcm;
        std::size_t next = 0; // first sample not yet taken by the device
    };
    struct Run {
        std::uint64_t frame = 0; // device frame of the run's first sample
        std::uint64_t entry = 0;
        std::uint32_t startMs = 0;
        std::uint64_t offset = 0; // sample index within the entry
        std::uint64_t count = 0;
    };

    void pushLocked(speech::Pcm pcm, std::uint32_t startMs, bool keepTime);
    void addRun(std::uint64_t frame, const Entry& entry, std::size_t count);

    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
    std::deque<Run> runs_;
    std::uint64_t nextId_ = 1;
    std::uint64_t frames_ = 0;     // device frames taken so far
    std::uint64_t idleFrames_ = 0; // idle frames output since the last entry ended
    std::uint64_t queuedSamples_ = 0;
    std::uint32_t end_ = 0;
    bool haveEnd_ = false; // end_ belongs to the current timeline
    std::uint64_t timeline_ = 0;
    PeakMeter meter_;
};

} // namespace norvi::audio
