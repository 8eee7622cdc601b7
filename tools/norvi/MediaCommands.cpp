#include "MediaCommands.h"

#include "AudioCommand.h"
#include "EditCommand.h"
#include "FrameCommand.h"
#include "ImportCommand.h"
#include "MakeCommand.h"
#include "NarrateCommand.h"

extern "C" __attribute__((visibility("default"))) int
NorviMediaCommand(const char* command, const std::vector<std::string>* args, const char* usage,
                  std::string* usageError) {
    using namespace norvi::tool;
    const std::string name = command;
    if (name == "audio") {
        return cmdAudio(*args, usage);
    }
    if (name == "edit") {
        return runEdit(*args, usageError);
    }
    if (name == "narrate") {
        return runNarrate(*args, usageError);
    }
    if (name == "frame") {
        return runFrame(*args, usageError);
    }
    if (name == "make") {
        return runMake(*args, usageError);
    }
    if (name == "import") {
        return runImport(*args, usageError);
    }
    return -1;
}
