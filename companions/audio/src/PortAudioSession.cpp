#include "PortAudioSession.h"

#include "norviaudio/AudioResult.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

namespace norvi::audio {
namespace {

// Constant-initialised, so they outlive every handle closed by static destructors.
std::mutex paMutex;
int paUsers = 0;

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}

// PortAudio probes every host API on start; ALSA and JACK print each failed probe (no
// card, no server) to stderr. Those are normal answers here, reported as result codes.
void quietSoundLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(quietAlsa);
        // JACK is present only when PortAudio was built with it; look, do not load.
        if (void* jack = dlopen("libjack.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
            using SetFunction = void (*)(void (*)(const char*));
            for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
                if (auto set = reinterpret_cast<SetFunction>(dlsym(jack, name))) {
                    set(quietJack);
                }
            }
            dlclose(jack);
        }
    });
}

} // namespace

std::mutex& PortAudioSession::lock() {
    return paMutex;
}

std::unique_ptr<PortAudioSession> PortAudioSession::open(std::int32_t* result) {
    std::lock_guard guard(paMutex);
    quietSoundLibraries();
    if (paUsers == 0 && Pa_Initialize() != paNoError) {
        // A failed start needs no Pa_Terminate.
        *result = kAudioDeviceFailed;
        return nullptr;
    }
    ++paUsers;
    *result = kAudioOk;
    return std::unique_ptr<PortAudioSession>(new PortAudioSession);
}

PortAudioSession::~PortAudioSession() {
    std::lock_guard guard(paMutex);
    if (--paUsers == 0) {
        Pa_Terminate();
    }
}

int PortAudioSession::findDevice(const std::string& name, bool output) const {
    std::lock_guard guard(paMutex);
    if (name.empty()) {
        const PaDeviceIndex d = output ? Pa_GetDefaultOutputDevice() : Pa_GetDefaultInputDevice();
        return d == paNoDevice ? -1 : d;
    }
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex d = 0; d < count; ++d) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
        if (info && info->name && name == info->name &&
            (output ? info->maxOutputChannels : info->maxInputChannels) > 0) {
            return d;
        }
    }
    return -1;
}

} // namespace norvi::audio
