/*
 * Picks the mixer backend: a description file named in the environment replaces the ALSA cards
 * entirely, both when counting devices and when opening one. The base class supplies what the
 * backends share, a handle and the posting of change messages to a window.
 */
#include "platform/Mixer.h"

#include "AlsaMixer.h"
#include "FileMixer.h"

#include <atomic>
#include <cstdlib>

namespace norvi::os {
namespace {

const char* mixerFile() {
    const char* path = std::getenv("NORVI_MIXER");
    // A variable set to an empty string counts as unset.
    return path != nullptr && *path != '\0' ? path : nullptr;
}

} // namespace

Mixer::Mixer(WindowHandle notify) : notify_(notify) {
    // Handles start at 1 and the counter is atomic, so mixers opened on different threads get
    // different handles.
    static std::atomic<std::uintptr_t> next{1};
    handle_ = next.fetch_add(1);
}

Mixer::~Mixer() = default;

std::vector<MixerLine> Mixer::recordLines() {
    return {};
}

void Mixer::notifyChange(std::uint32_t controlId) const {
    if (notify_ != 0) {
        postMessage(notify_, kMmMixmControlChange, handle_, static_cast<std::intptr_t>(controlId));
    }
}

std::uint32_t Mixer::deviceCount() {
    return mixerFile() != nullptr ? 1 : AlsaMixer::cardCount();
}

std::unique_ptr<Mixer> Mixer::open(std::uint32_t device, WindowHandle notify, std::string* error) {
    std::string why;
    std::unique_ptr<Mixer> mixer;
    if (const char* path = mixerFile()) {
        if (device == 0) {
            mixer = FileMixer::open(path, notify, &why);
        } else {
            why = "no mixer device " + std::to_string(device);
        }
    } else if (AlsaMixer::cardCount() == 0) {
        why = "no mixer devices";
    } else {
        mixer = AlsaMixer::open(device, notify, &why);
    }
    // The caller's string is written only on failure; after success it keeps its old contents.
    if (!mixer && error != nullptr) {
        *error = why;
    }
    return mixer;
}

} // namespace norvi::os
