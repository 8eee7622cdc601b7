// The entry points of the audio library, looked up by name. Handles are the library's;
// 0 is none. Results are 0 on success unless stated.
#pragma once

#include <cstdint>

namespace norvi::audio {

using AudioHandle = std::uintptr_t;

// Playback: called on the library's thread with the position (ms, in the time base of the
// records' start times) of the sample being heard now.
using PlaybackCallback = void (*)(std::uintptr_t, std::uintptr_t, const std::uint32_t* position,
                                  void* user);
// Recording: a block of recorded audio packets (a chain as in audio records).
using RecordCallback = void (*)(std::uintptr_t, std::uint32_t length, const void* data, void* user,
                                std::uintptr_t extra);

// playback = 1 opens output (callback is a PlaybackCallback), 0 opens input (a
// RecordCallback). Playback starts paused.
using ATInitAudioFn = std::int32_t (*)(AudioHandle* handle, std::int32_t playback, void* user,
                                       void* callback);
using ATRecStartFn = std::int32_t (*)(AudioHandle handle);
using ATRecPauseFn = std::int32_t (*)(AudioHandle handle, std::int32_t pause);
using ATRecStopFn = std::int32_t (*)(AudioHandle handle);
// Queues one audio record (a packet chain) after what is queued.
using ATPlayFn = std::int32_t (*)(AudioHandle handle, std::uint32_t length, const void* data);
// As ATPlay with the record's start time, used for the heard position.
using ATPlayExFn = std::int32_t (*)(AudioHandle handle, std::uint32_t length, const void* data,
                                    std::uint32_t startMs, std::uint32_t flags);
using ATPlayPauseFn = std::int32_t (*)(AudioHandle handle, std::int32_t pause);
// Drops everything queued; the device stays open.
using ATPlayStopFn = std::int32_t (*)(AudioHandle handle);
using ATCloseAudioFn = std::int32_t (*)(AudioHandle handle);
using ATGetCodecInfoFn = std::int32_t (*)(std::uint32_t* bitRate, std::uint32_t* frameBytes,
                                          std::uint32_t* frameMs);
// Peak level of what was last played or recorded, 0 ... 32767.
using ATGetVolumeFn = std::int32_t (*)(AudioHandle handle, std::uint32_t* level);
using ATPlayAdjustQueueTimeFn = std::int32_t (*)(AudioHandle handle, std::int32_t deltaMs);
using ATRecorderGetFrameSizeFn = std::int32_t (*)(AudioHandle handle, std::uint32_t* frameBytes,
                                                  std::uint32_t* frameMs);
using ATPlayExExFn = std::int32_t (*)(AudioHandle handle, std::uint32_t flags, std::uint32_t length,
                                      const void* data, std::uint32_t startMs, std::uint32_t extra);
using ATRecordAudioRunSetupWizardFn = std::int32_t (*)(std::uintptr_t window);
using ATRecordAudioRunSettingFn = std::int32_t (*)(std::uintptr_t window);
using ATSetAudioNeedFlagFn = std::int32_t (*)(AudioHandle handle, std::int32_t need);
// kind 1: a record of the old layout, kind 2: a packet chain. Returns malloc'd 16-bit
// mono PCM (release with ATReleaseMem) with its byte count in *ioLength and its rate in
// *ioRate; null when nothing could be decoded.
using NorviExportNRAToPCMFn = void* (*)(std::uintptr_t converter, std::uintptr_t kind,
                                        const void* data, std::uintptr_t length,
                                        std::uint32_t* ioLength, std::uint32_t* ioValue,
                                        std::uint32_t* ioRate);
using ATReleaseMemFn = void (*)(void* memory);
using ATSplitPlayFn = std::int32_t (*)(AudioHandle handle, std::uint32_t length, const void* data,
                                       std::uint32_t splitMs);
using ATInitConvertNRAtoPCMFn = std::int32_t (*)(std::uintptr_t* converter);
using ATReleaseConvertNRAtoPCMFn = std::int32_t (*)(std::uintptr_t converter);
// Beside the entry points above, for the dubbing panel's device choice: the name of input
// (input != 0) or output device index of the devices the library offers, in their order,
// as UTF-8 with its terminator cut to bytes; 0, or kAudioBadArgument past the last device.
using ATGetDeviceNameFn = std::int32_t (*)(std::int32_t input, std::uint32_t index, char* name,
                                           std::uint32_t bytes);
inline constexpr const char* kATGetDeviceName = "ATGetDeviceName";

} // namespace norvi::audio
