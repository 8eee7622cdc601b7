// Result codes of the audio library's entry points. 0 is success; the player only tells
// zero from non-zero, the codes say why for people and tests.
#pragma once

#include <cstdint>

namespace norvi::audio {

enum AudioResult : std::int32_t {
    kAudioOk = 0,
    kAudioBadArgument = 1,  // a null pointer or a value outside its range
    kAudioBadHandle = 2,    // not an open handle of the kind the entry point takes
    kAudioNoDevice = 3,     // no such device: name not found, no default device, no file named
    kAudioDeviceFailed = 4, // the device or its file could not be opened or started
    kAudioDeviceBusy = 5,   // the output file is in use by another open playback
    kAudioCodecFailed = 6,  // the speech coder could not be opened
    kAudioBadData = 7,      // the record holds no audio packet
    kAudioWrongThread = 8,  // closing or stopping from inside this handle's own callback
    kAudioNotAvailable = 9, // the setup wizard and the settings dialog: devices are chosen
                            // with NORVI_AUDIO, there are no dialogs here
    kAudioInternal = 10,    // out of memory or an unexpected failure
};

// The coded packet the recorder delivers and ATRecorderGetFrameSize reports: 10 frames of
// 24 bytes with their 12-byte item heads, the offset table and the 10-byte packet head.
inline constexpr std::uint32_t kPacketBytes = 390;
inline constexpr std::uint32_t kPacketMs = 300;

} // namespace norvi::audio
