// Capture from a PortAudio device at 8 kHz mono 16-bit. The device's own thread hands the
// samples over through a buffer that the recording's thread reads.
#pragma once

#include "AudioInput.h"
#include "PortAudioSession.h"

#include <memory>
#include <mutex>
#include <portaudio.h>
#include <string>

namespace norvi::audio {

class PortAudioInput : public AudioInput {
public:
    // name empty: the default input device. Null with *result set on failure.
    static std::unique_ptr<PortAudioInput> open(const std::string& name, std::int32_t* result);
    ~PortAudioInput() override;

    std::int32_t start() override;
    void read(speech::Pcm* out) override;
    void stop() override;

private:
    PortAudioInput() = default;
    static int onBuffer(const void* input, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                        void* self);

    std::unique_ptr<PortAudioSession> session_;
    PaStream* stream_ = nullptr;
    bool running_ = false; // guarded by the session lock
    std::mutex mutex_;
    speech::Pcm captured_;
};

} // namespace norvi::audio
