// The devices the library offers by name: the paced device that NORVI_AUDIO selects, or
// PortAudio's devices with channels of the asked direction, in PortAudio's order.
#include "DeviceChoice.h"
#include "PortAudioSession.h"
#include "norviaudio/AudioResult.h"
#include "player/AudioApi.h"

#include <algorithm>
#include <cstring>
#include <portaudio.h>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The environment is asked first: a null or wave choice yields exactly one name, so only index 0
// exists, and PortAudio is not opened for it.
std::vector<std::string> deviceNames(bool input) {
    using norvi::audio::DeviceChoice;
    const DeviceChoice choice = norvi::audio::deviceSpecFromEnvironment();
    if (choice.kind == DeviceChoice::Kind::Null) {
        return {input ? "null input" : "null output"};
    }
    if (choice.kind == DeviceChoice::Kind::Wave) {
        return {input ? "wave input" : "wave output"};
    }
    std::int32_t result = 0;
    const auto session = norvi::audio::PortAudioSession::open(&result);
    std::vector<std::string> names;
    // The code in result is dropped; the caller sees an empty list, in which no index is valid.
    if (!session) {
        return names;
    }
    // Declared after session, so the lock is released before the session goes.
    std::lock_guard guard(norvi::audio::PortAudioSession::lock());
    // A negative count is PortAudio's error code; the loop then runs zero times.
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex d = 0; d < count; ++d) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
        // Skipped devices leave no gap, so a position in names is not a PortAudio device index.
        if (info && info->name && (input ? info->maxInputChannels : info->maxOutputChannels) > 0) {
            names.emplace_back(info->name);
        }
    }
    return names;
}

} // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t
ATGetDeviceName(std::int32_t input, std::uint32_t index, char* name, std::uint32_t bytes) {
    using namespace norvi::audio;
    if (name == nullptr || bytes == 0) {
        return kAudioBadArgument;
    }
    try {
        const std::vector<std::string> names = deviceNames(input != 0);
        // The list is built anew for each call, so an index holds only while the devices stay the
        // same.
        if (index >= names.size()) {
            name[0] = 0;
            return kAudioBadArgument;
        }
        // One byte is kept for the terminator: "wave output" with bytes = 5 becomes "wave", still
        // with kAudioOk.
        const std::size_t n = std::min<std::size_t>(names[index].size(), bytes - 1);
        std::memcpy(name, names[index].data(), n);
        name[n] = 0;
        return kAudioOk;
    } catch (...) {
        name[0] = 0;
        return kAudioInternal;
    }
}

static_assert(std::is_same_v<decltype(&ATGetDeviceName), norvi::audio::ATGetDeviceNameFn>);
