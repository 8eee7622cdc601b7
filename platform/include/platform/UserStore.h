// Values kept for the current user between runs (RegOpenKeyExW, RegCreateKeyExW,
// RegQueryValueExW and RegSetValueExW under HKEY_CURRENT_USER).
//
// One store file per user, userStorePath(): $XDG_CONFIG_HOME/norvi/store, or
// ~/.config/norvi/store. A value is named by its key (a path such as
// "Software\\Norvi\\Export") and its name, and is a 32-bit number or a text; names are
// compared exactly. Every write rewrites the file beside itself and renames it over the
// old one under a lock, so a reader sees the old or the new store, never half of one, and
// two processes writing at once both keep their values. A missing or unreadable store
// reads as empty; lines it does not understand are skipped and kept out of later writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvi::os {

// Empty when the user has no home and no XDG_CONFIG_HOME.
std::u16string userStorePath();

// Nothing when the value is absent or of the other kind.
std::optional<std::uint32_t> readUserNumber(std::u16string_view key, std::u16string_view name);
std::optional<std::u16string> readUserText(std::u16string_view key, std::u16string_view name);
// False when the store cannot be written (the value is then not kept).
bool writeUserNumber(std::u16string_view key, std::u16string_view name, std::uint32_t value);
bool writeUserText(std::u16string_view key, std::u16string_view name, std::u16string_view value);

} // namespace norvi::os
