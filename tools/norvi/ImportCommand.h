// norvi import VIDEO [--audio AUDIO] OUT.nrf: a screen capture becomes a recording.
#pragma once

#include <string>
#include <vector>

namespace norvi::tool {

// 0 on success, 1 on failure (reported on stderr), 2 for bad arguments.
int runImport(const std::vector<std::string>& args, std::string* usageError);

} // namespace norvi::tool
