// norvi record OUT.nrf [options]: the X11 screen and the microphone into a recording.
#pragma once

#include <string>
#include <vector>

namespace norvi::tool {

// 0 on success, 1 on failure (reported on stderr in one line), 2 for bad arguments
// (*usageError says what is wrong). Ends at its duration, or at SIGINT or SIGTERM with the
// last chunk and the header written.
int runRecord(const std::vector<std::string>& args, std::string* usageError);

} // namespace norvi::tool
