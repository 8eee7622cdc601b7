/*
 * Turns the text of NORVI_AUDIO into a DeviceChoice; the variable is read again at each call, and
 * nothing is cached.
 */
#include "DeviceChoice.h"

#include <cstdlib>
#include <string_view>

namespace norvi::audio {

DeviceChoice parseDeviceChoice(const char* value) {
    DeviceChoice choice;
    const std::string_view text = value ? value : "";
    if (text.empty()) {
        return choice;
    }
    if (text == "null") {
        choice.kind = DeviceChoice::Kind::Null;
        return choice;
    }
    constexpr std::string_view kWave = "wav:";
    if (text.starts_with(kWave)) {
        choice.kind = DeviceChoice::Kind::Wave;
        const std::string_view paths = text.substr(kWave.size());
        const std::size_t comma = paths.find(',');
        choice.outputPath = std::string(paths.substr(0, comma));
        // "wav:a.wav,b.wav" gives output a.wav and input b.wav; "wav:a.wav" has no comma, so
        // substr(0, npos) takes it whole.
        if (comma != std::string_view::npos) {
            choice.inputPath = std::string(paths.substr(comma + 1));
        }
        return choice;
    }
    // Matching is case-sensitive, so "NULL" ends up here as a device name.
    choice.kind = DeviceChoice::Kind::PortAudioNamed;
    choice.name = std::string(text);
    return choice;
}

DeviceChoice deviceSpecFromEnvironment() {
    return parseDeviceChoice(std::getenv("NORVI_AUDIO"));
}

} // namespace norvi::audio
