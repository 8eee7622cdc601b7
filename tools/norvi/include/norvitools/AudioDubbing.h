// Dubbing speech from any audio file: what `norvi edit --dub` does and what the editor's
// Audio dubbing command does with a sound file, in one place.
//
// The engine's DubFromWave takes only 8 kHz mono µ-law waves whose format chunk comes
// first. Such a wave is dubbed where it lies when the engine's dubbed-audio file beside it
// ("NAME.nra") cannot replace a file of the user's and the folder takes new files;
// otherwise its samples, or the sound of any other file FFmpeg reads (decoded to 8 kHz
// mono and cut to the stretch), go into such a wave in the temporary folder. Every file
// made on the way is deleted before the call returns, also when it fails.
//
// The function lives in the commands library (norvicommands.so), which loads FFmpeg;
// programs that should start without FFmpeg look it up there by kDubFromAudioExport when
// they need it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace norvi {
class IEditor;
}

namespace norvi::tool {

// Replaces the speech of [start, end) of the recording open in editor (end at most its
// duration) with the beginning of the sound in file (a UTF-8 path). Returns 0 on success;
// otherwise the reason goes into reason (UTF-8, cut to reasonBytes with its terminator)
// and the result is DubFromWave's result when the engine failed, or
// kDubSourceUnusable when the file could not be turned into a wave (missing, unreadable,
// not sound, too short) or the stretch is shorter than one audio packet. The recording
// is unchanged whenever the result is not 0.
using DubFromAudioFn = std::int32_t (*)(IEditor* editor, std::uint32_t start, std::uint32_t end,
                                        const char* file, char* reason, std::size_t reasonBytes);
inline constexpr const char* kDubFromAudioExport = "NorviDubFromAudio";
inline constexpr std::int32_t kDubSourceUnusable = 2105;

// The same inside the commands library: the reason, empty on success, and the result.
std::string dubFromAudio(IEditor* editor, std::uint32_t start, std::uint32_t end,
                         const std::string& file, std::int32_t* result);

// Speech is dubbed in whole packets of ten 30 ms frames.
inline constexpr std::uint32_t kDubPacketMs = 300;

} // namespace norvi::tool
