// Output through a PortAudio device at 8 kHz mono 16-bit. The stream runs from the open on;
// paused, it plays silence and takes nothing from the queue. The heard position comes from
// the stream's clock and the time at which each buffer reaches the converter.
#pragma once

#include "AudioOutput.h"
#include "PlaybackQueue.h"
#include "PortAudioSession.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <portaudio.h>
#include <string>

namespace norvi::audio {

class PortAudioOutput : public AudioOutput {
public:
    // name empty: the default output device. Null with *result set on failure.
    static std::unique_ptr<PortAudioOutput> open(const std::string& name, PlaybackQueue& queue,
                                                 std::int32_t* result);
    ~PortAudioOutput() override;

    void setPaused(bool paused) override { paused_.store(paused); }
    void advance() override {}
    std::uint64_t heardFrames() override;
    void close() override;

private:
    explicit PortAudioOutput(PlaybackQueue& queue) : queue_(queue) {}
    static int onBuffer(const void* input, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                        void* self);

    PlaybackQueue& queue_;
    std::unique_ptr<PortAudioSession> session_;
    PaStream* stream_ = nullptr;
    double latency_ = 0;
    std::atomic<bool> paused_{true};

    std::mutex timingMutex_;
    bool haveTiming_ = false;
    double bufferDacTime_ = 0;      // stream time at which the last buffer starts sounding
    std::uint64_t bufferFrame_ = 0; // running frame count at its start
    std::uint64_t written_ = 0;     // running frame count after it
    std::uint64_t lastHeard_ = 0;
};

} // namespace norvi::audio
