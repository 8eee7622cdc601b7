// What the recording program keeps between runs (in the per-user store) and what its
// command line asks for. No Qt here, so that tests take it directly.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace norvi::author {

enum class AreaMode : std::uint32_t { FullScreen = 0, Window = 1, Rectangle = 2 };

struct AuthorSettings {
    AreaMode mode = AreaMode::FullScreen;
    std::uint32_t framesPerSecond = 10;
    bool audio = true;
    std::string device; // empty: the audio library's default
    std::string folder; // empty: the user's videos folder

    // The values stored, or the defaults for those missing or out of range.
    static AuthorSettings load();
    // False when the store could not be written.
    bool save() const;
};

inline constexpr const char* kAuthorStoreKey = "Software\\Norvi\\Author";
// The window class the control panel looks for.
inline constexpr const char* kAuthorWindowClass = "NorviOnDemandAuthorClass";

struct AuthorCommand {
    bool showVersion = false;
    bool showHelp = false;
    bool panel = false; // "/p": started by the control panel, ready to record
    std::string target; // "/p ITEM": the recording's file
};

// nullopt with *error for arguments it does not know.
std::optional<AuthorCommand> parseAuthorCommand(const std::vector<std::string>& args,
                                                std::string* error);

// What --help prints.
extern const char* const kAuthorUsage;

// FOLDER/Recording YYYY-MM-DD HH-MM-SS.nrf for the local time `when`.
std::string datedRecordingName(const std::string& folder, std::time_t when);

} // namespace norvi::author
