// The microphone through the audio library (norviaudio, loaded by full path from a folder,
// as the player loads it): G.723.1 packets of 300 ms, each handed to the sink with its time.
// The device is the library's choice: NORVI_AUDIO at open (PortAudio's default input, a
// device by name, "null", or "wav:OUT,IN" with IN as the microphone).
//
// Threads: open, start, pause, stop and level from any one thread; the sink runs on the
// library's recording thread and must not call stop.
#pragma once

#include "platform/Module.h"
#include "player/AudioApi.h"

#include <cstdint>
#include <functional>
#include <string>

namespace norvi::author {

class AudioCapture {
public:
    // One packet chain, and the recording time in ms at its end (paused time not counted).
    using Sink =
        std::function<void(const std::uint8_t* data, std::uint32_t length, std::uint64_t endMs)>;

    AudioCapture() = default;
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;
    ~AudioCapture();

    // Loads the library from `folder` and opens the input; false with *error (one line)
    // when the library is missing or there is no usable capture device.
    bool open(const std::u16string& folder, std::string* error);
    // Starts capturing into sink; the microphone's time 0 is now.
    bool start(Sink sink);
    void pause(bool paused);
    // Ends capturing: the rest is handed to the sink before it returns.
    void stop();
    // Peak of the last 100 ms the input heard, 0 to 32767.
    std::uint32_t level() const;

private:
    static void callback(std::uintptr_t handle, std::uint32_t length, const void* data, void* user,
                         std::uintptr_t extra);

    os::Module library_;
    audio::ATInitAudioFn init_ = nullptr;
    audio::ATRecStartFn start_ = nullptr;
    audio::ATRecPauseFn pause_ = nullptr;
    audio::ATRecStopFn stop_ = nullptr;
    audio::ATCloseAudioFn close_ = nullptr;
    audio::ATGetVolumeFn volume_ = nullptr;
    audio::AudioHandle handle_ = 0;
    bool started_ = false;
    Sink sink_;
};

} // namespace norvi::author
