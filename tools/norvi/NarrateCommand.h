// norvi narrate IN OUT A-B --input AUDIO: records a narration over a stretch through the
// preview player, with a wave file as the microphone, and saves the result.
#pragma once

#include <string>
#include <vector>

namespace norvi::tool {

// 0 on success, 1 on failure (one line on stderr; OUT is not written), 2 for bad arguments
// (*usageError says what is wrong).
int runNarrate(const std::vector<std::string>& args, std::string* usageError);

} // namespace norvi::tool
