// norvi frame FILE TIME OUT.png: the screen image of a recording at a time.
#pragma once

#include <string>
#include <vector>

namespace norvi::tool {

// 0 on success, 1 on failure (reported on stderr), 2 for bad arguments.
int runFrame(const std::vector<std::string>& args, std::string* usageError);

} // namespace norvi::tool
