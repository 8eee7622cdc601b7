// The temporary folder and unique names (GetTempPathW, GetTempFileNameW).
#pragma once

#include <string>
#include <string_view>

namespace norvi::os {

// $TMPDIR when set and a folder, else /tmp.
std::u16string tempFolder();

// Creates a new empty file named prefix + unique part + ".tmp" in folder (the temporary
// folder when empty) and returns its path; empty on failure.
//
// The process notes each file it makes in a record of its own in the runtime folder, which
// it holds locked while it runs. A file it deletes (deleteFile) or renames (replaceFile) is
// struck from the record. At a normal exit the record goes and the files left stay, as
// they would on Windows (another editor may still paste from one). When the process is
// killed, the record stays unlocked, and the first unique file made by any later process
// sweeps the files it names (sweepStaleTemporaryFiles).
std::u16string makeUniqueFile(std::u16string_view prefix, std::u16string_view folder = {});

// Deletes the temporary files of processes that were killed: those named in a record
// nobody holds any more, still the same file (device and inode), a regular file of this
// user whose name starts with "~U". Files of running processes are never touched. Returns
// the number of files deleted.
int sweepStaleTemporaryFiles();

// The per-user runtime folder, created with mode 0700 and refused when another user owns
// it, others may write to it or it is a symbolic link. $XDG_RUNTIME_DIR/norvi; without
// $XDG_RUNTIME_DIR /tmp/norvi-<uid>, and when that is not ours (someone else made it
// first), a folder under the user's cache folder ($XDG_CACHE_HOME, else ~/.cache):
// norvi/run-<uid>. Empty on failure.
std::string runtimeFolder();

} // namespace norvi::os
