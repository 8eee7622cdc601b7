// The handle by which the open recording is held, so that other programs cannot change it
// while it is edited.
#pragma once

#include "platform/File.h"

#include <string>

namespace norvi::editor {

class CFileLock {
public:
    CFileLock() = default;
    ~CFileLock() { Release(); }
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    // Releases a held lock, then holds path for reading. Writable when the file could be
    // opened for writing as well; read-only otherwise. Failing to open leaves no lock.
    void Take(const std::u16string& path);
    // Closes the handle; the recording counts as writable again.
    void Release();

    bool Held() const { return handle_ != os::kInvalidFile; }
    bool Writable() const { return writable_; }

private:
    os::FileHandle handle_ = os::kInvalidFile;
    bool writable_ = true;
};

} // namespace norvi::editor
