// PortAudio kept initialised while a device of the library uses it. PortAudio's set-up
// calls are not thread-safe: they all run under one lock of the library.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace norvi::audio {

class PortAudioSession {
public:
    ~PortAudioSession();
    PortAudioSession(const PortAudioSession&) = delete;
    PortAudioSession& operator=(const PortAudioSession&) = delete;

    // Null with *result set (kAudioDeviceFailed) when PortAudio cannot start.
    static std::unique_ptr<PortAudioSession> open(std::int32_t* result);

    // The device of that name (the default device for an empty name) that has output or
    // input channels; -1 when there is none.
    int findDevice(const std::string& name, bool output) const;

    // Held around every PortAudio call that opens, starts, stops or closes a stream.
    static std::mutex& lock();

private:
    PortAudioSession() = default;
};

} // namespace norvi::audio
