/*
 * Hands a command's arguments to the function that carries it out and passes that function's exit
 * status back.
 */
#include "MediaCommands.h"

#include "AudioCommand.h"
#include "EditCommand.h"
#include "ImportCommand.h"
#include "MakeCommand.h"
#include "NarrateCommand.h"
#include "RecordCommand.h"

#include <cstdio>
#include <new>

// C linkage and default visibility let the export be found by its plain name at run time. The try
// covers the whole body, so a bad_alloc that leaves a command ends in status 1.
extern "C" __attribute__((visibility("default"))) int
NorviMediaCommand(const char* command, const std::vector<std::string>* args, const char* usage,
                  std::string* usageError) try {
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
    if (name == "make") {
        return runMake(*args, usageError);
    }
    if (name == "import") {
        return runImport(*args, usageError);
    }
    if (name == "record") {
        return runRecord(*args, usageError);
    }
    return -1;
} catch (const std::bad_alloc&) {
    // Input that asks for more memory than there is ends as any other bad input does.
    std::fputs("norvi: out of memory\n", stderr);
    return 1;
}
