// Any audio FFmpeg reads, or the audio of a video, as speech-rate PCM.
#pragma once

#include "speechcodec/Speech.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace norvi::speech {

// The most any load decodes: three hours of speech (173 MB).
inline constexpr std::uint64_t kMaxLoadSamples = std::uint64_t{3} * 3600 * kSampleRate;

// Decodes the main audio stream of the file at path, mixed down to mono and resampled to
// 8 kHz 16-bit, and stops after maxSamples of that: callers that need only the start ask
// for that much. A caller that takes the whole file (maxSamples above kMaxLoadSamples) gets
// an error for a file longer than that. Only that one file is read: a playlist or
// reference inside it cannot make the loader open another file or address. Empty string on
// success, else the reason in a few words (cannot open, not a media file, no audio, a
// sample rate out of range, cannot decode, no samples, too long, out of memory).
std::string loadAudio(const std::filesystem::path& path, Pcm* pcm,
                      std::uint64_t maxSamples = UINT64_MAX);

} // namespace norvi::speech
