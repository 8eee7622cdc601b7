#include "PacedOutput.h"

#include "speechcodec/Speech.h"

namespace norvi::audio {
namespace {

// A stall longer than this (a stopped process, a debugger) is not made up for: the
// device skips ahead instead of writing the whole stall at once.
constexpr std::uint64_t kMaxCatchUpFrames = 5 * speech::kSampleRate;

} // namespace

PacedOutput::PacedOutput(PlaybackQueue& queue, std::unique_ptr<WaveAppender> file)
    : queue_(queue), file_(std::move(file)) {}

PacedOutput::~PacedOutput() {
    close();
}

void PacedOutput::setPaused(bool paused) {
    std::lock_guard lock(mutex_);
    if (paused == paused_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (paused) {
        // What was due up to the pause has been played.
        advanceLocked(now);
    } else {
        runStart_ = now;
        runFrames_ = 0;
    }
    paused_ = paused;
}

void PacedOutput::advance() {
    std::lock_guard lock(mutex_);
    advanceLocked(std::chrono::steady_clock::now());
}

void PacedOutput::advanceLocked(std::chrono::steady_clock::time_point now) {
    if (paused_) {
        return;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(now - runStart_).count();
    const std::uint64_t due = static_cast<std::uint64_t>(elapsed) * speech::kSampleRate / 1000000;
    if (due <= runFrames_) {
        return;
    }
    std::uint64_t frames = due - runFrames_;
    if (frames > kMaxCatchUpFrames) {
        runFrames_ += frames - kMaxCatchUpFrames;
        frames = kMaxCatchUpFrames;
    }
    buffer_.resize(frames);
    queue_.pull(buffer_.data(), buffer_.size());
    if (file_) {
        file_->append(buffer_);
    }
    runFrames_ += frames;
    heard_ += frames;
}

std::uint64_t PacedOutput::heardFrames() {
    std::lock_guard lock(mutex_);
    return heard_;
}

void PacedOutput::close() {
    std::lock_guard lock(mutex_);
    paused_ = true;
    if (file_) {
        file_->close();
        file_.reset();
    }
}

} // namespace norvi::audio
