// Inside the temporary files' code (TempFiles.cpp): which process owns which temporary
// file, so that the files of a process that was killed can be swept by the next one, and
// the choice of the runtime folder.
#pragma once

#include <string>

namespace norvi::os::detail {

// Notes a temporary file this process has just created.
void ownTemporaryFile(const std::string& path);
// The file at path is deleted or renamed by this process: it is no longer ours to sweep.
void disownTemporaryFile(const std::string& path);

// runtimeFolder() with $XDG_RUNTIME_DIR given as xdg and shared in place of /tmp/norvi-<uid>.
std::string runtimeFolderFor(const char* xdg, const std::string& shared);

} // namespace norvi::os::detail
