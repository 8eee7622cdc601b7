// norvi make OUT.nrf [options]: a synthetic recording of desktop work with speech.
#pragma once

#include <string>
#include <vector>

namespace norvi::tool {

// 0 on success, 1 on failure (reported on stderr), 2 for bad arguments (*usageError says
// what is wrong).
int runMake(const std::vector<std::string>& args, std::string* usageError);

} // namespace norvi::tool
