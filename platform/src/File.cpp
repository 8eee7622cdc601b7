#include "platform/File.h"

#include "TempFilesInternal.h"
#include "platform/Path.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvi::os {

namespace {

constexpr const char* kTemporaryAttribute = "user.norvi.temporary";

FileHandle failOpen(int fd, int error) {
    ::close(fd);
    errno = error;
    return kInvalidFile;
}

// Sharing is kept in open-file-description locks on single bytes far past any real end of
// file, one byte per fact, so that every process sees every open made through this layer
// and a lock goes with the last descriptor of its open, also when the process dies.
constexpr off_t kShareBytes = 0x7FFFFFFFFFFFFF00;
enum ShareByte : off_t { Reads = 1, DeniesRead = 2, DeniesWrite = 3 };

// How long an open waits for another open of the same file to finish its check.
constexpr auto kGateWait = std::chrono::seconds(2);

bool heldElsewhere(int fd, ShareByte byte, bool* held) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kShareBytes + byte;
    probe.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) {
        return false;
    }
    *held = probe.l_type != F_UNLCK;
    return true;
}

bool holdShared(int fd, ShareByte byte) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kShareBytes + byte;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Checks the open against every other open of the file and records it, as CreateFileW does
// with its access and share mode: an open fails when it wants what another open denies, or
// denies reading while another open reads. Denying writing only keeps later writers out: a
// reader may open a file that its writer shares, to read it at a chunk boundary while it is
// being written. Opens of one file check one after another (the whole-file flock is the
// gate), so two opens never both pass before either is recorded.
bool takeSharing(int fd, bool write, unsigned share) {
    const auto giveUp = std::chrono::steady_clock::now() + kGateWait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        if (std::chrono::steady_clock::now() > giveUp) {
            errno = EBUSY;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    bool ok = true;
    bool conflict = false;
    const auto check = [&](ShareByte byte) {
        bool held = false;
        if (ok && !conflict) {
            ok = heldElsewhere(fd, byte, &held);
            conflict = held;
        }
    };
    check(DeniesRead); // every open reads
    if (write) {
        check(DeniesWrite);
    }
    if ((share & ShareRead) == 0) {
        check(Reads);
    }
    if (ok && !conflict) {
        ok = holdShared(fd, Reads) && ((share & ShareRead) != 0 || holdShared(fd, DeniesRead)) &&
             ((share & ShareWrite) != 0 || holdShared(fd, DeniesWrite));
    }
    const int error = conflict ? EBUSY : errno;
    ::flock(fd, LOCK_UN);
    errno = error;
    return ok && !conflict;
}

} // namespace

FileHandle openFile(std::u16string_view path, const OpenOptions& options) {
    const std::string native = toNative(path);
    if (native.empty()) {
        errno = ENOENT;
        return kInvalidFile;
    }
    const bool truncate = options.disposition == Disposition::CreateAlways;
    // No O_TRUNC: the file is truncated only once the sharing lock is ours, so a file
    // that is open elsewhere keeps its content. Truncating needs a writable descriptor.
    int flags = O_CLOEXEC | (options.access == Access::ReadWrite || truncate ? O_RDWR : O_RDONLY);
    if (options.disposition == Disposition::CreateAlways) {
        flags |= O_CREAT;
    } else if (options.disposition == Disposition::CreateNew) {
        flags |= O_CREAT | O_EXCL;
    }
    int fd;
    do {
        fd = ::open(native.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return kInvalidFile;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return failOpen(fd, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        return failOpen(fd, EISDIR);
    }

    // A file is truncated only by a writer; sharing treats it as one.
    if (!takeSharing(fd, options.access == Access::ReadWrite || truncate, options.share)) {
        return failOpen(fd, errno);
    }

    // An empty file is left alone: truncating marks it as replaced, and ext4 then writes it
    // back on close.
    if (truncate && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
        return failOpen(fd, errno);
    }
    // The attribute is a hint; file systems without extended attributes go without it.
    if (options.disposition != Disposition::OpenExisting) {
        if (options.temporary) {
            ::fsetxattr(fd, kTemporaryAttribute, "1", 1, 0);
        } else if (truncate) {
            ::fremovexattr(fd, kTemporaryAttribute); // created anew: no attribute kept
        }
    }
    return fd;
}

void closeFile(FileHandle handle) {
    if (handle != kInvalidFile) {
        ::close(handle); // drops the sharing locks with the last descriptor
    }
}

bool readAt(FileHandle handle, std::uint64_t offset, void* buffer, std::size_t length,
            std::size_t* done) {
    std::size_t total = 0;
    bool ok = true;
    if (handle < 0) {
        errno = EBADF;
        ok = false;
    }
    while (ok && total < length) {
        const ssize_t n = ::pread(handle, static_cast<char*>(buffer) + total, length - total,
                                  static_cast<off_t>(offset + total));
        if (n > 0) {
            total += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break; // end of file
        } else if (errno != EINTR) {
            ok = false;
        }
    }
    if (done != nullptr) {
        *done = total;
    }
    return ok;
}

bool writeAt(FileHandle handle, std::uint64_t offset, const void* data, std::size_t length,
             std::size_t* done) {
    const WritePiece piece{data, length};
    return writeGather(handle, offset, &piece, 1, done);
}

bool writeGather(FileHandle handle, std::uint64_t offset, const WritePiece* pieces,
                 std::size_t count, std::size_t* done) {
    std::size_t total = 0;
    bool ok = true;
    if (handle < 0) {
        errno = EBADF;
        ok = false;
    }
    // One batch at a time; a short write continues inside the piece it stopped in.
    std::vector<iovec> batch;
    std::size_t next = 0;    // first piece not fully written
    std::size_t skipped = 0; // bytes of pieces[next] already written
    while (ok && next < count) {
        batch.clear();
        for (std::size_t i = next; i < count && batch.size() < IOV_MAX; ++i) {
            const std::size_t from = i == next ? skipped : 0;
            if (pieces[i].length > from) {
                batch.push_back({const_cast<char*>(static_cast<const char*>(pieces[i].data)) + from,
                                 pieces[i].length - from});
            }
        }
        if (batch.empty()) {
            break;
        }
        const ssize_t n = ::pwritev(handle, batch.data(), static_cast<int>(batch.size()),
                                    static_cast<off_t>(offset + total));
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            std::size_t left = static_cast<std::size_t>(n);
            while (next < count && left >= pieces[next].length - skipped) {
                left -= pieces[next].length - skipped;
                skipped = 0;
                ++next;
            }
            skipped += left;
        } else if (n == 0) {
            errno = EIO;
            ok = false;
        } else if (errno != EINTR) {
            ok = false;
        }
    }
    if (done != nullptr) {
        *done = total;
    }
    return ok;
}

std::int64_t fileSize(FileHandle handle) {
    struct stat st {};
    if (::fstat(handle, &st) != 0) {
        return -1;
    }
    return st.st_size;
}

bool startWriteBack(FileHandle handle) {
    if (::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE) == 0) {
        return true;
    }
    // Files that cannot start write-back (pipes, some file systems) have nothing to start.
    return errno == EINVAL || errno == ESPIPE || errno == ENOSYS;
}

bool reserveSpace(FileHandle handle, std::uint64_t bytes) {
    return ::fallocate(handle, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0;
}

bool releaseReserve(FileHandle handle) {
    const std::int64_t size = fileSize(handle);
    // Setting the length it has frees the blocks kept past it.
    return size >= 0 && ::ftruncate(handle, static_cast<off_t>(size)) == 0;
}

bool syncFile(FileHandle handle) {
    int rc;
    do {
        rc = ::fsync(handle);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool deleteFile(std::u16string_view path) {
    const std::string native = toNative(path);
    detail::disownTemporaryFile(native);
    return ::unlink(native.c_str()) == 0;
}

bool fileExists(std::u16string_view path) {
    struct stat st {};
    return ::stat(toNative(path).c_str(), &st) == 0;
}

bool replaceFile(std::u16string_view from, std::u16string_view to) {
    const std::string native = toNative(from);
    // Struck first: once renamed, the file is no longer found under its temporary name.
    detail::disownTemporaryFile(native);
    return ::rename(native.c_str(), toNative(to).c_str()) == 0;
}

bool sameFile(std::u16string_view a, std::u16string_view b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(toNative(a).c_str(), &sa) == 0 && ::stat(toNative(b).c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// Read without changing it: umask() can only be read by setting it, which races with
// other threads creating files.
mode_t currentUmask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    mode_t mask = 022;
    if (status != nullptr) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(status);
    }
    return mask;
}

} // namespace

std::u16string resolveLinks(std::u16string_view path) {
    const std::string native = toNative(path);
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return std::u16string(path);
    }
    char* real = ::realpath(native.c_str(), nullptr);
    if (real == nullptr) {
        return std::u16string(path); // a dangling link: the link's own path
    }
    std::u16string resolved = fromNative(real);
    std::free(real);
    return resolved;
}

bool adoptPermissions(std::u16string_view file, std::u16string_view model) {
    struct stat st {};
    mode_t mode;
    if (::stat(toNative(model).c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode = 0666 & ~currentUmask();
    }
    return ::chmod(toNative(file).c_str(), mode) == 0;
}

bool hasTemporaryAttribute(std::u16string_view path) {
    char value[8] = {};
    const ssize_t n = ::getxattr(toNative(path).c_str(), kTemporaryAttribute, value, sizeof value);
    return n == 1 && value[0] == '1';
}

bool setTemporaryAttribute(std::u16string_view path, bool on) {
    const std::string native = toNative(path);
    if (on) {
        return ::setxattr(native.c_str(), kTemporaryAttribute, "1", 1, 0) == 0;
    }
    // Without extended attributes the attribute already reads as cleared.
    return ::removexattr(native.c_str(), kTemporaryAttribute) == 0 || errno == ENODATA ||
           errno == ENOTSUP;
}

} // namespace norvi::os
