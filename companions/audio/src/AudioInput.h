// An input device that captures 8 kHz mono 16-bit samples.
#pragma once

#include "speechcodec/Speech.h"

#include <cstdint>

namespace norvi::audio {

class AudioInput {
public:
    virtual ~AudioInput() = default;
    // Begins capturing; what the device hears from now on is read. kAudioOk or a code.
    virtual std::int32_t start() = 0;
    // Appends the samples captured since the last read.
    virtual void read(speech::Pcm* out) = 0;
    // Ends capturing; samples captured before stay readable.
    virtual void stop() = 0;
};

} // namespace norvi::audio
