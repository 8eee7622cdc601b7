// Values kept for the current user between runs (RegCreateKeyExW, RegOpenKeyExW,
// RegQueryValueExW and RegSetValueExW under HKEY_CURRENT_USER).
//
// All values live in one file, $XDG_CONFIG_HOME/norvi/user-store ($HOME/.config when the
// variable is unset or not an absolute path), one value a line: key, name, type and value,
// separated by tabs, text values escaped (\\, \t, \n). A write reads the file, changes one
// value and replaces the file through a new file beside it and a rename, under a lock
// (flock on the file "user-store.lock" beside it) that serialises writers of all
// processes of the user; readers never see a half-written file. A damaged line is skipped
// and dropped at the next write; nothing else of the file is lost.
//
// Keys are the registry paths the callers name ("Software\\Norvi\\Config"); key and
// value names compare as written, with letter case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvi::os {

// The store file's path; empty when neither variable gives a folder.
std::string userStorePath();

// The number stored under key/name; empty when missing or stored as text.
std::optional<std::uint32_t> readUserNumber(std::string_view key, std::string_view name);
// The text stored under key/name; empty when missing, stored as a number, or longer than
// maxChars UTF-16 units (the reader's buffer, as RegQueryValueExW fails then).
std::optional<std::u16string> readUserText(std::string_view key, std::string_view name,
                                           std::size_t maxChars = SIZE_MAX);

// Create or replace the value (creating the key and the folder when missing). False when
// the store could not be written; the old file stays then.
bool writeUserNumber(std::string_view key, std::string_view name, std::uint32_t value);
bool writeUserText(std::string_view key, std::string_view name, std::u16string_view value);

} // namespace norvi::os
