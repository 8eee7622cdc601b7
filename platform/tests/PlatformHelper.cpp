// A second process for the tests that need one. Commands:
//   open PATH read|write SHARE   opens PATH with the given share bits, prints "open" or
//                                "busy", then holds the file until its input ends
//   temp FOLDER COUNT [exit]     makes COUNT unique files in FOLDER, prints their paths and
//                                "ready", then waits until its input ends (or exits at once)
//   publish CLASS                announces a window of CLASS, prints "published", then
//                                holds it until its input ends
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/TempFiles.h"
#include "platform/WindowFinder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void waitForEndOfInput() {
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    using namespace norvi::os;
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "open" && argc == 5) {
        const Access access = std::strcmp(argv[3], "write") == 0 ? Access::ReadWrite : Access::Read;
        const FileHandle file =
            openFile(fromNative(argv[2]), {access, unsigned(std::atoi(argv[4]))});
        say(file == kInvalidFile ? "busy" : "open");
        waitForEndOfInput();
        closeFile(file);
        return 0;
    }
    if (command == "temp" && (argc == 4 || argc == 5)) {
        for (int i = 0; i < std::atoi(argv[3]); ++i) {
            say(toNative(makeUniqueFile(u"~U", fromNative(argv[2]))));
        }
        say("ready");
        if (argc == 4) {
            waitForEndOfInput();
        }
        return 0;
    }
    if (command == "publish" && argc == 3) {
        const auto published = publishWindowClass(argv[2]);
        say(published ? "published" : "failed");
        waitForEndOfInput();
        return 0;
    }
    std::fprintf(stderr, "usage: platform_helper open PATH read|write SHARE | temp FOLDER N "
                         "[exit] | publish CLASS\n");
    return 2;
}
