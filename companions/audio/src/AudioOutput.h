// An output device that plays a PlaybackQueue.
#pragma once

#include <cstdint>

namespace norvi::audio {

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Paused, the device takes no audio from the queue. Devices open paused.
    virtual void setPaused(bool paused) = 0;
    // Called every step by the playback's thread: a paced device takes the frames that
    // are due by now.
    virtual void advance() = 0;
    // Frames of the queue's running count that have reached the listener by now.
    virtual std::uint64_t heardFrames() = 0;
    virtual void close() = 0;
};

} // namespace norvi::audio
