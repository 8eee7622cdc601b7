// norvi thumbnail IN OUT.png --size N: the picture file managers show for a recording.
#pragma once

#include <string>
#include <vector>

namespace norvi::tool {

// 0 on success, 1 on failure (reported on stderr), 2 for bad arguments.
int runThumbnail(const std::vector<std::string>& args, std::string* usageError);

} // namespace norvi::tool
