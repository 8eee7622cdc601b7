/*
 * Loads the audio library at run time and drives its recording calls through function pointers
 * that open looks up. A non-zero handle_ means the input is open, and the other methods check it
 * before they use those pointers. Data flows the other way: the library calls callback with the
 * object as user pointer, and callback works out the end time of the packets and passes them to
 * the sink given to start.
 */
#include "author/AudioCapture.h"

#include "norviaudio/AudioResult.h"
#include "recording/Format.h"

namespace norvi::author {

AudioCapture::~AudioCapture() {
    if (handle_ != 0) {
        // Recording ends before the handle is closed; if stop was already called, this does
        // nothing more.
        stop();
        close_(handle_);
    }
}

bool AudioCapture::open(const std::u16string& folder, std::string* error) {
    const std::u16string path = folder + u"/" + os::libraryFileName(u"norviaudio");
    library_ = os::Module::load(path);
    if (!library_) {
        *error = "cannot load the audio library: " + os::lastModuleError();
        return false;
    }
    init_ = library_.function<audio::ATInitAudioFn>("ATInitAudio");
    start_ = library_.function<audio::ATRecStartFn>("ATRecStart");
    pause_ = library_.function<audio::ATRecPauseFn>("ATRecPause");
    stop_ = library_.function<audio::ATRecStopFn>("ATRecStop");
    close_ = library_.function<audio::ATCloseAudioFn>("ATCloseAudio");
    volume_ = library_.function<audio::ATGetVolumeFn>("ATGetVolume");
    // All six pointers are checked together here, so later calls need only look at handle_.
    if (!init_ || !start_ || !pause_ || !stop_ || !close_ || !volume_) {
        *error = "the audio library lacks its recording entry points";
        return false;
    }
    // The library keeps this object's address from here on, so the object must stay where it is
    // while the handle is open.
    const std::int32_t rc = init_(&handle_, 0, this, reinterpret_cast<void*>(&callback));
    if (rc != audio::kAudioOk) {
        // The other methods and the destructor read 0 as not open, so a failed open must leave no
        // handle behind.
        handle_ = 0;
        switch (rc) {
        case audio::kAudioNoDevice:
            *error = "no audio capture device (see NORVI_AUDIO or --audio-device; --no-audio "
                     "records the screen alone)";
            break;
        case audio::kAudioDeviceFailed:
        case audio::kAudioDeviceBusy:
            *error = "the audio capture device could not be opened";
            break;
        default:
            *error = "the audio capture could not start (code " + std::to_string(rc) + ")";
        }
        return false;
    }
    return true;
}

bool AudioCapture::start(Sink sink) {
    // The sink is stored first because packets may arrive on the library's thread as soon as
    // recording starts.
    sink_ = std::move(sink);
    started_ = handle_ != 0 && start_(handle_) == audio::kAudioOk;
    return started_;
}

void AudioCapture::pause(bool paused) {
    if (handle_ != 0) {
        pause_(handle_, paused ? 1 : 0);
    }
}

void AudioCapture::stop() {
    if (handle_ != 0 && started_) {
        stop_(handle_);
        started_ = false;
    }
}

std::uint32_t AudioCapture::level() const {
    std::uint32_t level = 0;
    if (handle_ != 0) {
        volume_(handle_, &level);
    }
    return level;
}

void AudioCapture::callback(std::uintptr_t, std::uint32_t length, const void* data, void* user,
                            std::uintptr_t extra) {
    auto* self = static_cast<AudioCapture*>(user);
    if (data == nullptr || length == 0 || !self->sink_) {
        return;
    }
    // The packets' durations, from their heads: extra is the time at the first frame.
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint64_t ms = 0;
    for (std::uint32_t at = 0; at + rec::kPacketHead <= length;) {
        const std::uint16_t size = rec::getU16(bytes + at + 2);
        // A size below the head, 0 included, could leave the loop standing still, and one past the
        // length would lead outside the data.
        if (rec::getU16(bytes + at) != rec::kPacketMagic || size < rec::kPacketHead ||
            at + size > length) {
            break;
        }
        ms += rec::getU16(bytes + at + 6);
        at += size;
    }
    // Two packets of 300 ms with extra at 600 give an end time of 1200.
    self->sink_(bytes, length, static_cast<std::uint64_t>(extra) + ms);
}

} // namespace norvi::author
