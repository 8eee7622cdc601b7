/*
 * Reads NORVI_AUDIO into a DeviceSpec, testing the fixed forms first and taking whatever is left
 * as a device name.
 */
#include "DeviceSpec.h"

#include <cstdlib>
#include <string_view>

namespace norvi::audio {

DeviceSpec parseDeviceSpec(const char* value) {
    DeviceSpec spec;
    const std::string_view text = value ? value : "";
    if (text.empty()) {
        return spec;
    }
    if (text == "null") {
        spec.kind = DeviceSpec::Kind::Null;
        return spec;
    }
    constexpr std::string_view kWave = "wav:";
    if (text.starts_with(kWave)) {
        spec.kind = DeviceSpec::Kind::Wave;
        const std::string_view paths = text.substr(kWave.size());
        // Only the first comma splits: "wav:a,b,c" gives output "a" and input "b,c", while
        // "wav:,b" gives an empty output and input "b".
        const std::size_t comma = paths.find(',');
        spec.outputPath = std::string(paths.substr(0, comma));
        if (comma != std::string_view::npos) {
            spec.inputPath = std::string(paths.substr(comma + 1));
        }
        return spec;
    }
    spec.kind = DeviceSpec::Kind::PortAudioNamed;
    spec.name = std::string(text);
    return spec;
}

// getenv returns null for an unset variable, which parses like an empty one.
DeviceSpec deviceSpecFromEnvironment() {
    return parseDeviceSpec(std::getenv("NORVI_AUDIO"));
}

} // namespace norvi::audio
