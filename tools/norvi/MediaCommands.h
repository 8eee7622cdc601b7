// The commands that need FFmpeg (speech, video) or the engine library live in a
// library of their own beside the program, loaded only when one of them runs: loading
// FFmpeg and everything it pulls in costs more than a whole conversion of a long
// recording, so `info`, `dump`, `convert`, `frame` and `thumbnail` start without it.
#pragma once

#include <string>
#include <vector>

namespace norvi::tool {

// The library's one export: runs `command` (audio, make, import, edit, narrate, record); returns
// its exit status, with *usageError set for a usage error. -1 for a command the library does not
// hold.
using MediaCommandFn = int (*)(const char* command, const std::vector<std::string>* args,
                               const char* usage, std::string* usageError);
inline constexpr const char* kMediaCommandExport = "NorviMediaCommand";
inline constexpr const char16_t* kMediaLibrary = u"norvicommands";

bool isMediaCommand(const std::string& command);

} // namespace norvi::tool
