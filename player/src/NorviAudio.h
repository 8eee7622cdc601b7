// The audio component: binds the audio library by full path at run time and plays or
// records through it. Every entry point may be missing; what is missing is skipped.
#pragma once

#include "platform/Module.h"
#include "player/AudioApi.h"

#include <atomic>
#include <cstdint>

namespace norvi::nqt {

// Receives the recorded data of an audio component opened for recording.
class IAudioSink {
public:
    virtual void WriteAudio(const void* data, std::uint32_t length, std::uintptr_t extra) = 0;

protected:
    ~IAudioSink() = default;
};

class CNorviAudio {
public:
    // The library's failure result of the open operations.
    static constexpr std::int32_t kAudioError = 2100;

    explicit CNorviAudio(IAudioSink* owner = nullptr);
    ~CNorviAudio();
    CNorviAudio(const CNorviAudio&) = delete;
    CNorviAudio& operator=(const CNorviAudio&) = delete;

    // Loads the library from the program's folder once; true when it is loaded.
    bool Load();
    bool loaded() const { return static_cast<bool>(library_); }
    bool opened() const { return opened_; }

    std::int32_t OpenPlayback();
    std::int32_t OpenRecording();
    void StartPlayback();
    void StartRecording();
    void PausePlayback();
    void PauseRecording();
    // Drops what is queued; playback stays open.
    void StopQueue();
    void StopPlayback();
    void StopRecording();

    // Queues one audio record: ATPlay, ATPlayEx or ATPlayExEx as the library offers them.
    bool hasTimedPlay() const { return play_.ATPlayEx != nullptr || play_.ATPlayExEx != nullptr; }
    void Play(std::uint32_t length, const void* data);
    void PlayEx(std::uint32_t length, const void* data, std::uint32_t startMs);
    void PlayExEx(std::uint32_t length, const void* data, std::uint32_t startMs);

    void* Convert(std::uintptr_t kind, const void* data, std::uintptr_t length,
                  std::uint32_t* ioLength, std::uint32_t* ioValue, std::uint32_t* ioRate);
    void ReleaseMem(void* memory);

    // Peak level (0-32767) of what the open playback or recording last passed, 0 without.
    std::uint32_t Level() const;

    // Position (ms) last reported by the playback callback.
    std::uint32_t heard() const { return heard_; }
    // What the playback callback does with the position the library reports.
    void OnPlayed(std::uint32_t positionMs) { heard_ = positionMs; }

private:
    struct Entries {
        audio::ATInitAudioFn ATInitAudio = nullptr;
        audio::ATRecStartFn ATRecStart = nullptr;
        audio::ATRecPauseFn ATRecPause = nullptr;
        audio::ATRecStopFn ATRecStop = nullptr;
        audio::ATPlayFn ATPlay = nullptr;
        audio::ATPlayExFn ATPlayEx = nullptr;
        audio::ATPlayPauseFn ATPlayPause = nullptr;
        audio::ATPlayStopFn ATPlayStop = nullptr;
        audio::ATCloseAudioFn ATCloseAudio = nullptr;
        audio::ATGetCodecInfoFn ATGetCodecInfo = nullptr;
        audio::ATGetVolumeFn ATGetVolume = nullptr;
        audio::ATPlayAdjustQueueTimeFn ATPlayAdjustQueueTime = nullptr;
        audio::ATRecorderGetFrameSizeFn ATRecorderGetFrameSize = nullptr;
        audio::ATPlayExExFn ATPlayExEx = nullptr;
        audio::ATRecordAudioRunSetupWizardFn ATRecordAudioRunSetupWizard = nullptr;
        audio::ATRecordAudioRunSettingFn ATRecordAudioRunSetting = nullptr;
        audio::ATSetAudioNeedFlagFn ATSetAudioNeedFlag = nullptr;
        audio::NorviExportNRAToPCMFn norviexportNRAToPCM = nullptr;
        audio::ATReleaseMemFn ATReleaseMem = nullptr;
        audio::ATSplitPlayFn ATSplitPlay = nullptr;
        audio::ATInitConvertNRAtoPCMFn ATInitConvertNRAtoPCM = nullptr;
        audio::ATReleaseConvertNRAtoPCMFn ATReleaseConvertNRAtoPCM = nullptr;
    };

    static void PlaybackCallback(std::uintptr_t, std::uintptr_t, const std::uint32_t* position,
                                 void* user);
    static void RecordCallback(std::uintptr_t, std::uint32_t length, const void* data, void* user,
                               std::uintptr_t extra);
    void Unload();

    os::Module library_;
    audio::AudioHandle handle_ = 0;
    Entries play_;
    bool opened_ = false;
    bool recording_ = false; // what is open: recording or playback
    std::uint32_t frameSize_[2] = {0, 0};
    IAudioSink* owner_;
    std::atomic<std::uint32_t> heard_{0}; // written on the library's thread
    std::uintptr_t converter_ = 0;
};

} // namespace norvi::nqt
