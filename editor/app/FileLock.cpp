/*
 * Holds a file open for reading, after a trial open with write access has decided whether it
 * counts as writable.
 */
#include "FileLock.h"

namespace norvi::editor {

void CFileLock::Take(const std::u16string& path) {
    Release();
    os::FileHandle probe = os::openFile(path, {os::Access::ReadWrite, os::ShareRead});
    if (probe != os::kInvalidFile) {
        os::closeFile(probe);
        handle_ = os::openFile(path, {os::Access::Read, os::ShareRead});
        writable_ = true;
    } else {
        // Without write access here, others may keep theirs: this handle shares writing too.
        handle_ = os::openFile(path, {os::Access::Read, os::ShareRead | os::ShareWrite});
        writable_ = false;
    }
}

void CFileLock::Release() {
    if (handle_ != os::kInvalidFile)
        os::closeFile(handle_);
    handle_ = os::kInvalidFile;
    writable_ = true;
}

} // namespace norvi::editor
