// The device that NORVI_AUDIO selects.
#pragma once

#include <string>

namespace norvi::audio {

struct DeviceChoice {
    enum class Kind {
        PortAudioDefault, // unset or empty
        PortAudioNamed,   // any other value: the device of that name
        Null,             // "null": real-time pace, output discarded, input silence
        Wave,             // "wav:OUT[,IN]": as null, output appended to OUT, input read from IN
    };
    Kind kind = Kind::PortAudioDefault;
    std::string name;       // PortAudioNamed
    std::string outputPath; // Wave; may be empty (then there is no output device)
    std::string inputPath;  // Wave; empty means silence
};

// value is the variable's text, null when it is unset. The wav: paths are split at the
// first comma.
DeviceChoice parseDeviceChoice(const char* value);

// The choice of the environment now.
DeviceChoice deviceSpecFromEnvironment();

} // namespace norvi::audio
