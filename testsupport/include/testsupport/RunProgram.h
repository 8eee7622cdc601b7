#pragma once

// Running a program of the build as a user runs it: an argument vector, its exit status and
// what it printed.

#include <string>
#include <vector>

namespace norvi::test {

struct ProgramRun {
    int status = -1; // exit status, -1 when it could not start or did not exit
    std::string out;
    std::string err;
};

// A program of build/bin: $NORVI_BIN_DIR, else the bin folder beside the tests' folder.
std::string buildProgram(const std::string& name);

// Runs program with args (no shell); output goes through files in scratchDir, which are
// removed afterwards.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& scratchDir);

} // namespace norvi::test
