// norvi audio: the speech of a recording as a wave file.
#pragma once

#include <string>
#include <vector>

namespace norvi::tool {

// norvi audio FILE OUT.wav. Exit status: 0 written, 1 bad input or output, 2 usage (the
// usage text is printed after the message).
int cmdAudio(const std::vector<std::string>& args, const char* usage);

} // namespace norvi::tool
