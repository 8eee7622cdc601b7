// One open recording: an input device captures, the handle's thread encodes what it
// captured into 6.3 kbit/s frames and delivers every 10 frames (300 ms) as one audio
// packet through the callback.
#pragma once

#include "AudioInput.h"
#include "DeviceChoice.h"
#include "PeakMeter.h"
#include "Ticker.h"
#include "player/AudioApi.h"
#include "speechcodec/SpeechEncoder.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace norvi::audio {

class Recording {
public:
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Opens the device, not yet capturing. Null with *result set on failure.
    static std::unique_ptr<Recording> open(const DeviceChoice& choice, RecordCallback callback,
                                           void* user, std::int32_t* result);
    // handle is passed first to every callback.
    void setHandle(AudioHandle handle) { handle_ = handle; }

    // Starts capturing (again after a stop). Paused, what is captured is dropped. Not from
    // inside the callback (kAudioWrongThread).
    std::int32_t start();
    void setPaused(bool paused) { paused_.store(paused); }
    // Ends capturing and delivers the rest, the last frame completed with silence, as a
    // last packet of up to 10 frames, on the handle's thread before returning. Not from
    // inside the callback (kAudioWrongThread).
    std::int32_t stop();
    // Without the need flag nothing is encoded or delivered; the level still shows.
    void setNeed(bool need) { need_.store(need); }
    std::uint32_t volume() const { return meter_.peak(); }

    // Not from inside the callback (kAudioWrongThread).
    std::int32_t close();

private:
    Recording() = default;
    void step(bool last);
    void deliver(bool last);

    RecordCallback callback_ = nullptr;
    void* user_ = nullptr;
    AudioHandle handle_ = 0;
    std::unique_ptr<AudioInput> input_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> need_{true};

    // The ticker's own state.
    std::unique_ptr<speech::SpeechEncoder> encoder_;
    std::vector<speech::Frame> frames_; // coded, not yet delivered
    std::uint64_t deliveredMs_ = 0;
    PeakMeter meter_;

    std::mutex stateMutex_;
    bool started_ = false;
    bool closed_ = false;
    Ticker ticker_;
};

} // namespace norvi::audio
