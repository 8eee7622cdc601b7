// The editor's command line: one recording path.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace norvi::editor {

// Longest path the command line may carry.
inline constexpr std::size_t kCommandLinePathMax = 1024;

struct CommandLineResult {
    std::optional<std::u16string> path; // the recording to open at start
    std::string refused;                // why an argument was not taken; empty otherwise
};

// The arguments after the program name. The one argument is the path itself (the shell
// already took off its quotes); a path that still sits in a pair of double quotes loses
// them. A file URI (file:///path, file://localhost/path, as desktop entries pass them)
// stands for its path with the escapes decoded; URIs of other machines or schemes are
// refused. It is taken when its extension is ".nrf" in any letter case. A longer path, more
// than one argument or another extension start the editor empty.
CommandLineResult ParseCommandLine(const std::vector<std::u16string>& arguments);

} // namespace norvi::editor
