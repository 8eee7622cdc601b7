// Any audio FFmpeg reads, or the audio of a video, as speech-rate PCM.
#pragma once

#include "speechcodec/Speech.h"

#include <filesystem>
#include <string>

namespace norvi::speech {

// Decodes the main audio stream of the file at path, mixed down to mono and resampled to
// 8 kHz 16-bit. Only that one file is read: a playlist or reference inside it cannot make
// the loader open another file or address. Empty string on success, else the reason in a
// few words (cannot open, not a media file, no audio, cannot decode, no samples).
std::string loadAudio(const std::filesystem::path& path, Pcm* pcm);

} // namespace norvi::speech
