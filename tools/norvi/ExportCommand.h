// norvi export IN OUT: a recording as a Windows Media file.
#pragma once

#include <string>
#include <vector>

namespace norvi::tool {

// 0 written, 1 failure or cancel (one line on stderr), 2 bad arguments.
int runExport(const std::vector<std::string>& args, std::string* usageError);
// The command's usage with the codecs and audio formats the media runtime offers.
std::string exportHelp();

} // namespace norvi::tool
