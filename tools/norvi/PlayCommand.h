// norvi play, thumbnails and levels: a recording through the player host and its player,
// headless, exactly as the editor's preview drives them.
#pragma once

#include <string>
#include <vector>

namespace norvi::tool {

// Each returns 0 on success, 1 on failure (reported on stderr), 2 for bad arguments
// (*usageError says what is wrong).

// play FILE [--from MS] [--to MS] [--frames DIR --every MS] [--audio-out OUT.wav]
int runPlay(const std::vector<std::string>& args, std::string* usageError);
// thumbnails FILE OUTDIR
int runThumbnails(const std::vector<std::string>& args, std::string* usageError);
// levels FILE
int runLevels(const std::vector<std::string>& args, std::string* usageError);

} // namespace norvi::tool
