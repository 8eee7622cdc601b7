// The temporary folder and unique names (GetTempPathW, GetTempFileNameW).
#pragma once

#include <string>
#include <string_view>

namespace norvi::os {

// $TMPDIR when set and a folder, else /tmp.
std::u16string tempFolder();

// Creates a new empty file named prefix + unique part + ".tmp" in folder (the temporary
// folder when empty) and returns its path; empty on failure.
std::u16string makeUniqueFile(std::u16string_view prefix, std::u16string_view folder = {});

// The per-user runtime folder ($XDG_RUNTIME_DIR/norvi, else /tmp/norvi-<uid>), created
// with mode 0700 and refused when another user owns it or others may write to it.
// Empty on failure.
std::string runtimeFolder();

} // namespace norvi::os
