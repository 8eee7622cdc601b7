// norvi frame FILE TIME OUT.png: the screen image of a recording at a time.
#pragma once

#include "screencodec/ScreenCodec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace norvi {
class CEditFile;
}

namespace norvi::tool {

// 0 on success, 1 on failure (reported on stderr), 2 for bad arguments.
int runFrame(const std::vector<std::string>& args, std::string* usageError);

// The screen of an open recording at time (ms), as the player finds it: from the key chunk
// at or before it, decoding forward; the decoder is handed out whole, so that its image is
// not copied. Its image is empty (width 0) when nothing is on the screen yet; *rejected
// counts the damaged records skipped.
screen::ScreenDecoder screenAt(CEditFile& edit, std::uint64_t time, std::size_t* rejected);

// Writes image as a PNG picture beside outPath, then renames it into place. Empty on
// success, else the reason.
std::string writePng(const screen::Image& image, const std::u16string& outPath);

} // namespace norvi::tool
