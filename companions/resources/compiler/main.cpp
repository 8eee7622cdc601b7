// norvi_rc SCRIPT OUTPUT.cpp [--depfile FILE]: compiles a resource script into C++ source.
#include "ResourceScript.h"
#include "SourceWriter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Writes beside the target and renames, so a failed run never leaves half a file.
bool writeFile(const std::string& path, const std::string& text) {
    // Appending to the full path keeps the temporary in the target's own directory, so the rename
    // below does not have to cross file systems.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        // The flush is part of the test because a full disk may show only when the buffered bytes
        // reach the file.
        if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) ||
            !out.flush()) {
            std::fprintf(stderr, "norvi_rc: %s: cannot write\n", temp.c_str());
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            return false;
        }
    }
    // The block above has closed the stream by now, so the rename moves a finished file.
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::fprintf(stderr, "norvi_rc: %s: %s\n", path.c_str(), ec.message().c_str());
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

} // namespace

// Exit codes are 0 for success, 1 for a failed compile or write and 2 for wrong usage.
int main(int argc, char** argv) {
    std::string script;
    std::string output;
    std::string depfile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--depfile" && i + 1 < argc) {
            depfile = argv[++i];
        } else if (script.empty()) {
            script = arg;
        } else if (output.empty()) {
            output = arg;
        } else {
            // Clearing the script sends a third positional argument to the usage message below.
            script.clear();
            break;
        }
    }
    if (script.empty() || output.empty()) {
        std::fprintf(stderr, "usage: norvi_rc SCRIPT OUTPUT.cpp [--depfile FILE]\n");
        return 2;
    }
    norvi::rc::ResourceScript compiled;
    if (!compiled.compile(script)) {
        std::fprintf(stderr, "norvi_rc: %s\n", compiled.error().c_str());
        return 1;
    }
    const std::string name = std::filesystem::path(script).filename().string();
    // The source goes first, so a dependency file is written only once its output is in place.
    if (!writeFile(output, norvi::rc::writeSource(compiled.resources(), name))) {
        return 1;
    }
    if (!depfile.empty() &&
        !writeFile(depfile, norvi::rc::writeDepfile(output, compiled.inputs()))) {
        return 1;
    }
    return 0;
}
