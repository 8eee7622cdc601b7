// Hands fuzz input to readers that take a path: an anonymous in-memory file reached
// through /proc/self/fd, so no disk file is written per input.
#pragma once

#include "platform/Path.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace norvi::fuzz {

class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size) {
        fd_ = ::memfd_create("norvi-fuzz", MFD_CLOEXEC);
        if (fd_ < 0) {
            return;
        }
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        path_ = os::fromNative("/proc/self/fd/" + std::to_string(fd_));
    }
    ~MemoryFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    const char16_t* path() const { return path_.c_str(); }

private:
    int fd_ = -1;
    std::u16string path_;
};

} // namespace norvi::fuzz
