// The audio library as the player binds it (by full path from the program folder, each
// entry looked up by name), and what the tests record from its callbacks.
#pragma once

#include "norviaudio/AudioResult.h"
#include "platform/Module.h"
#include "player/AudioApi.h"
#include "speechcodec/Speech.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace norvi::audio::test {

// Every entry point, in the order the player keeps them.
inline constexpr const char* kEntryNames[] = {
    "ATInitAudio",
    "ATRecStart",
    "ATRecPause",
    "ATRecStop",
    "ATPlay",
    "ATPlayEx",
    "ATPlayPause",
    "ATPlayStop",
    "ATCloseAudio",
    "ATGetCodecInfo",
    "ATGetVolume",
    "ATPlayAdjustQueueTime",
    "ATRecorderGetFrameSize",
    "ATPlayExEx",
    "ATRecordAudioRunSetupWizard",
    "ATRecordAudioRunSetting",
    "ATSetAudioNeedFlag",
    "norviexportNRAToPCM",
    "ATReleaseMem",
    "ATSplitPlay",
    "ATInitConvertNRAtoPCM",
    "ATReleaseConvertNRAtoPCM",
};

struct AudioLibrary {
    os::Module module;
    ATInitAudioFn initAudio = nullptr;
    ATRecStartFn recStart = nullptr;
    ATRecPauseFn recPause = nullptr;
    ATRecStopFn recStop = nullptr;
    ATPlayFn play = nullptr;
    ATPlayExFn playEx = nullptr;
    ATPlayPauseFn playPause = nullptr;
    ATPlayStopFn playStop = nullptr;
    ATCloseAudioFn closeAudio = nullptr;
    ATGetCodecInfoFn getCodecInfo = nullptr;
    ATGetVolumeFn getVolume = nullptr;
    ATPlayAdjustQueueTimeFn adjustQueueTime = nullptr;
    ATRecorderGetFrameSizeFn getFrameSize = nullptr;
    ATPlayExExFn playExEx = nullptr;
    ATRecordAudioRunSetupWizardFn setupWizard = nullptr;
    ATRecordAudioRunSettingFn setting = nullptr;
    ATSetAudioNeedFlagFn setNeedFlag = nullptr;
    NorviExportNRAToPCMFn toPcm = nullptr;
    ATReleaseMemFn releaseMem = nullptr;
    ATSplitPlayFn splitPlay = nullptr;
    ATInitConvertNRAtoPCMFn initConvert = nullptr;
    ATReleaseConvertNRAtoPCMFn releaseConvert = nullptr;
};

// The library of the build, loaded once for the test program (as the player keeps it).
// Fails the test when it cannot be loaded.
const AudioLibrary& audioLibrary();

// Sets NORVI_AUDIO (unsets it for nullopt) and restores the previous value.
class ScopedAudioDevice {
public:
    explicit ScopedAudioDevice(std::optional<std::string> value);
    ~ScopedAudioDevice();
    ScopedAudioDevice(const ScopedAudioDevice&) = delete;
    ScopedAudioDevice& operator=(const ScopedAudioDevice&) = delete;

private:
    std::optional<std::string> previous_;
};

using Clock = std::chrono::steady_clock;

// Positions from the playback callback, with the time each arrived.
class PositionLog {
public:
    struct Report {
        Clock::time_point at;
        std::uint32_t ms;
        std::thread::id thread;
        std::uintptr_t handle;
    };
    static void callback(std::uintptr_t handle, std::uintptr_t queuedMs,
                         const std::uint32_t* position, void* user);

    std::vector<Report> reports() const;
    std::size_t count() const;
    std::optional<std::uint32_t> last() const;
    // Waits until a position reaches at least ms; false after the timeout.
    bool waitFor(std::uint32_t ms, std::chrono::milliseconds timeout);
    // Waits until there are at least count reports; false after the timeout.
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
};

// Packets from the recording callback.
class PacketLog {
public:
    struct Delivery {
        std::vector<std::uint8_t> data;
        std::uintptr_t extra;
        std::thread::id thread;
        std::uintptr_t handle;
    };
    static void callback(std::uintptr_t handle, std::uint32_t length, const void* data, void* user,
                         std::uintptr_t extra);

    std::vector<Delivery> deliveries() const;
    // Waits until the packets delivered hold at least ms of sound; false after the timeout.
    bool waitForMs(std::uint32_t ms, std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivery> deliveries_;
    std::uint32_t deliveredMs_ = 0;
};

// Sum of the packet durations (head field at offset 6) of a chain.
std::uint32_t chainMs(std::span<const std::uint8_t> chain);

// The samples of a 16-bit wave file; fails the test when it is no valid one.
speech::Pcm readWaveSamples(const std::string& path);

// What was written to stderr (the file descriptor) while fn ran.
std::string stderrOf(const std::function<void()>& fn);

} // namespace norvi::audio::test
