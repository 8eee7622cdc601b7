// The null and wav: output: takes the queue's frames at real-time pace on the steady clock,
// writes them to the output file when there is one and discards them otherwise. What it
// has taken counts as heard.
#pragma once

#include "AudioOutput.h"
#include "PlaybackQueue.h"
#include "WaveAppender.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace norvi::audio {

class PacedOutput : public AudioOutput {
public:
    // file may be null (the null device).
    PacedOutput(PlaybackQueue& queue, std::unique_ptr<WaveAppender> file);
    ~PacedOutput() override;

    void setPaused(bool paused) override;
    void advance() override;
    std::uint64_t heardFrames() override;
    void close() override;

private:
    void advanceLocked(std::chrono::steady_clock::time_point now);

    PlaybackQueue& queue_;
    std::mutex mutex_;
    std::unique_ptr<WaveAppender> file_;
    bool paused_ = true;
    std::chrono::steady_clock::time_point runStart_;
    std::uint64_t runFrames_ = 0; // taken since runStart_
    std::uint64_t heard_ = 0;
    std::vector<std::int16_t> buffer_;
};

} // namespace norvi::audio
