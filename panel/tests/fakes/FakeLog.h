// One line per call, appended to the file named by an environment variable, so that a
// test sees what a library or program was asked to do, also from another process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace norvi::test {

inline void appendLine(const char* variable, const std::string& line) {
    const char* path = std::getenv(variable);
    if (path == nullptr) {
        return;
    }
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

} // namespace norvi::test
