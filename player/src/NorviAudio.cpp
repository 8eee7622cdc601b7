/*
 * Drives an audio library bound at run time, with one playback or one recording open at a time.
 * Load fills play_ with the entry points; opening passes this object as the user pointer and
 * receives handle_, which later calls carry. The library then calls back with played positions,
 * stored in heard_, or with recorded data, passed to the owner. Stopping closes the handle but
 * keeps the library loaded, so another open can follow.
 */
#include "NorviAudio.h"

namespace norvi::nqt {

// owner_ is borrowed and not deleted here; it must outlive an open recording, since RecordCallback
// calls it. With null the recorded data is dropped.
CNorviAudio::CNorviAudio(IAudioSink* owner) : owner_(owner) {}

CNorviAudio::~CNorviAudio() {
    // The library must not call back into a component that is gone.
    if (opened_) {
        if (recording_) {
            StopRecording();
        } else {
            StopPlayback();
        }
    }
    Unload();
}

// True means that the library itself is loaded; single entry points may still be null, so the
// callers test the one they need.
bool CNorviAudio::Load() {
    if (library_) {
        return true;
    }
    const std::u16string folder = os::programFolder();
    if (folder.empty()) {
        return false;
    }
    library_ = os::Module::load(folder + u"/" + os::libraryFileName(u"NORVIAUDIO"));
    if (!library_) {
        return false;
    }
    const os::Module& m = library_;
    play_.ATInitAudio = m.function<audio::ATInitAudioFn>("ATInitAudio");
    play_.ATRecStart = m.function<audio::ATRecStartFn>("ATRecStart");
    play_.ATRecPause = m.function<audio::ATRecPauseFn>("ATRecPause");
    play_.ATRecStop = m.function<audio::ATRecStopFn>("ATRecStop");
    play_.ATPlay = m.function<audio::ATPlayFn>("ATPlay");
    play_.ATPlayEx = m.function<audio::ATPlayExFn>("ATPlayEx");
    play_.ATPlayPause = m.function<audio::ATPlayPauseFn>("ATPlayPause");
    play_.ATPlayStop = m.function<audio::ATPlayStopFn>("ATPlayStop");
    play_.ATCloseAudio = m.function<audio::ATCloseAudioFn>("ATCloseAudio");
    play_.ATGetCodecInfo = m.function<audio::ATGetCodecInfoFn>("ATGetCodecInfo");
    play_.ATGetVolume = m.function<audio::ATGetVolumeFn>("ATGetVolume");
    play_.ATPlayAdjustQueueTime =
        m.function<audio::ATPlayAdjustQueueTimeFn>("ATPlayAdjustQueueTime");
    play_.ATRecorderGetFrameSize =
        m.function<audio::ATRecorderGetFrameSizeFn>("ATRecorderGetFrameSize");
    play_.ATPlayExEx = m.function<audio::ATPlayExExFn>("ATPlayExEx");
    play_.ATRecordAudioRunSetupWizard =
        m.function<audio::ATRecordAudioRunSetupWizardFn>("ATRecordAudioRunSetupWizard");
    play_.ATRecordAudioRunSetting =
        m.function<audio::ATRecordAudioRunSettingFn>("ATRecordAudioRunSetting");
    play_.ATSetAudioNeedFlag = m.function<audio::ATSetAudioNeedFlagFn>("ATSetAudioNeedFlag");
    play_.norviexportNRAToPCM = m.function<audio::NorviExportNRAToPCMFn>("norviexportNRAToPCM");
    play_.ATReleaseMem = m.function<audio::ATReleaseMemFn>("ATReleaseMem");
    play_.ATSplitPlay = m.function<audio::ATSplitPlayFn>("ATSplitPlay");
    play_.ATInitConvertNRAtoPCM =
        m.function<audio::ATInitConvertNRAtoPCMFn>("ATInitConvertNRAtoPCM");
    play_.ATReleaseConvertNRAtoPCM =
        m.function<audio::ATReleaseConvertNRAtoPCMFn>("ATReleaseConvertNRAtoPCM");
    converter_ = 0;
    // The converter is tied to the loaded library and not to handle_, so Convert needs no open
    // playback or recording.
    if (play_.ATInitConvertNRAtoPCM != nullptr) {
        play_.ATInitConvertNRAtoPCM(&converter_);
    }
    return true;
}

// The order matters: the converter is released through play_, then the pointers are cleared, and
// only then is the library let go. A pointer kept beyond that could lead into code that is no
// longer mapped.
void CNorviAudio::Unload() {
    if (play_.ATReleaseConvertNRAtoPCM != nullptr) {
        play_.ATReleaseConvertNRAtoPCM(converter_);
    }
    converter_ = 0;
    play_ = Entries{};
    library_.reset();
    handle_ = 0;
}

std::int32_t CNorviAudio::OpenPlayback() {
    heard_ = 0;
    if (!Load() || opened_ || play_.ATInitAudio == nullptr) {
        return kAudioError;
    }
    // The second argument is 1 here and 0 for recording. The callback must fit that mode: the two
    // have different signatures, and the cast to void* hides a mix-up from the compiler.
    const std::int32_t result =
        play_.ATInitAudio(&handle_, 1, this, reinterpret_cast<void*>(&PlaybackCallback));
    if (handle_ != 0) {
        if (play_.ATRecorderGetFrameSize != nullptr) {
            play_.ATRecorderGetFrameSize(handle_, &frameSize_[0], &frameSize_[1]);
        }
        opened_ = true;
        recording_ = false;
    }
    return result;
}

std::int32_t CNorviAudio::OpenRecording() {
    heard_ = 0;
    if (!Load() || opened_ || play_.ATInitAudio == nullptr) {
        return kAudioError;
    }
    // Set before the library is called, so a recording that fails to start still counts as open:
    // further opens return kAudioError until StopRecording is called.
    opened_ = true;
    recording_ = true;
    const std::int32_t result =
        play_.ATInitAudio(&handle_, 0, this, reinterpret_cast<void*>(&RecordCallback));
    if (play_.ATSetAudioNeedFlag != nullptr && handle_ != 0) {
        play_.ATSetAudioNeedFlag(handle_, 1);
    }
    if (play_.ATRecorderGetFrameSize != nullptr) {
        play_.ATRecorderGetFrameSize(handle_, &frameSize_[0], &frameSize_[1]);
    }
    // A failed init keeps the library's own code; a failing ATRecStart after a good init becomes
    // kAudioError.
    if (result == 0 && play_.ATRecStart != nullptr && play_.ATRecStart(handle_) != 0) {
        return kAudioError;
    }
    return result;
}

// Also resumes after PausePlayback: OpenPlayback then refuses because opened_ is set, its result
// is ignored, and the existing handle gets pause value 0.
void CNorviAudio::StartPlayback() {
    OpenPlayback();
    if (play_.ATPlayPause != nullptr && opened_) {
        play_.ATPlayPause(handle_, 0);
    }
}

void CNorviAudio::StartRecording() {
    OpenRecording();
    if (play_.ATRecPause != nullptr && opened_) {
        play_.ATRecPause(handle_, 0);
    }
}

void CNorviAudio::PausePlayback() {
    if (play_.ATPlayPause != nullptr && opened_) {
        play_.ATPlayPause(handle_, 1);
    }
}

void CNorviAudio::PauseRecording() {
    if (play_.ATRecPause != nullptr && opened_) {
        play_.ATRecPause(handle_, 1);
    }
}

void CNorviAudio::StopQueue() {
    if (library_ && opened_ && play_.ATPlayStop != nullptr) {
        play_.ATPlayStop(handle_);
    }
    heard_ = 0; // the library starts a new timeline; the last position belongs to the old one
}

void CNorviAudio::StopPlayback() {
    if (!library_ || !opened_) {
        return;
    }
    // Cleared first, so a second stop returns above and the handle is not closed twice. The queue
    // is stopped before the close, while the handle is still open.
    opened_ = false;
    if (play_.ATPlayStop != nullptr) {
        play_.ATPlayStop(handle_);
    }
    if (play_.ATCloseAudio != nullptr) {
        play_.ATCloseAudio(handle_);
    }
}

void CNorviAudio::StopRecording() {
    if (!library_ || !opened_) {
        return;
    }
    opened_ = false;
    if (play_.ATRecStop != nullptr) {
        play_.ATRecStop(handle_);
    }
    if (play_.ATCloseAudio != nullptr) {
        play_.ATCloseAudio(handle_);
    }
    handle_ = 0;
}

void CNorviAudio::Play(std::uint32_t length, const void* data) {
    if (play_.ATPlay != nullptr) {
        play_.ATPlay(handle_, length, data);
    }
}

// Without the entry point the record is dropped and the caller is not told. hasTimedPlay is true
// when at least one of the two timed calls exists.
void CNorviAudio::PlayEx(std::uint32_t length, const void* data, std::uint32_t startMs) {
    if (play_.ATPlayEx != nullptr) {
        play_.ATPlayEx(handle_, length, data, startMs, 0);
    }
}

void CNorviAudio::PlayExEx(std::uint32_t length, const void* data, std::uint32_t startMs) {
    if (play_.ATPlayExEx != nullptr) {
        play_.ATPlayExEx(handle_, 0, length, data, startMs, 0);
    }
}

void* CNorviAudio::Convert(std::uintptr_t kind, const void* data, std::uintptr_t length,
                           std::uint32_t* ioLength, std::uint32_t* ioValue, std::uint32_t* ioRate) {
    if (play_.norviexportNRAToPCM == nullptr) {
        return nullptr;
    }
    return play_.norviexportNRAToPCM(converter_, kind, data, length, ioLength, ioValue, ioRate);
}

void CNorviAudio::ReleaseMem(void* memory) {
    if (play_.ATReleaseMem != nullptr) {
        play_.ATReleaseMem(memory);
    }
}

std::uint32_t CNorviAudio::Level() const {
    std::uint32_t level = 0;
    // A nonzero result discards whatever the library may have written to level.
    if (play_.ATGetVolume != nullptr && handle_ != 0 && play_.ATGetVolume(handle_, &level) != 0) {
        level = 0;
    }
    return level;
}

// Static because the library takes a plain function pointer; user is the object given to
// ATInitAudio. It runs on the library's thread and does no more than store into the atomic heard_.
void CNorviAudio::PlaybackCallback(std::uintptr_t, std::uintptr_t, const std::uint32_t* position,
                                   void* user) {
    auto* self = static_cast<CNorviAudio*>(user);
    if (self != nullptr && position != nullptr) {
        self->OnPlayed(*position);
    }
}

// WriteAudio runs inside the library's callback, on the calling thread, and gets the library's own
// data pointer without a copy.
void CNorviAudio::RecordCallback(std::uintptr_t, std::uint32_t length, const void* data, void* user,
                                 std::uintptr_t extra) {
    auto* self = static_cast<CNorviAudio*>(user);
    if (self != nullptr && self->owner_ != nullptr) {
        self->owner_->WriteAudio(data, length, extra);
    }
}

} // namespace norvi::nqt
