#include "platform/WindowFinder.h"

#include "platform/TempFiles.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace norvi::os {
namespace {

constexpr char kPrefix[] = "window-";
constexpr char kSuffix[] = ".class";

// The class name in hexadecimal, so that no two names share a file name part.
std::string namePart(std::string_view className) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string part;
    for (const unsigned char c : className) {
        part += kDigits[c >> 4];
        part += kDigits[c & 15];
    }
    return part;
}

bool usableName(std::string_view className) {
    return !className.empty() && className.size() <= kMaxPublishedClassName;
}

int lockNonBlocking(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

} // namespace

PublishedWindowClass::~PublishedWindowClass() {
    if (fd_ >= 0) {
        ::unlink(path_.c_str());
        ::close(fd_);
    }
}

std::unique_ptr<PublishedWindowClass> publishWindowClass(std::string_view className) {
    if (!usableName(className)) {
        return nullptr;
    }
    const std::string folder = runtimeFolder();
    if (folder.empty()) {
        return nullptr;
    }
    static std::atomic<unsigned> counter{0};
    const std::string path = folder + "/" + kPrefix + namePart(className) + "-" +
                             std::to_string(::getpid()) + "-" + std::to_string(++counter) + kSuffix;
    // Locked under a name that nobody probes and renamed once held: a file under the final
    // name that nobody holds is always a stale one.
    const std::string preparing = path + ".new";
    const int fd =
        ::open(preparing.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return nullptr;
    }
    if (lockNonBlocking(fd) != 0 || ::rename(preparing.c_str(), path.c_str()) != 0) {
        ::unlink(preparing.c_str());
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<PublishedWindowClass> published(new PublishedWindowClass);
    published->className_ = std::string(className);
    published->path_ = path;
    published->fd_ = fd;
    return published;
}

bool windowClassExists(std::string_view className) {
    if (!usableName(className)) {
        return false;
    }
    const std::string folder = runtimeFolder();
    if (folder.empty()) {
        return false;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    const std::string start = kPrefix + namePart(className) + "-";
    const std::string_view suffix = kSuffix;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(start) || !name.ends_with(suffix)) {
            continue;
        }
        const std::string path = folder + "/" + std::string(name);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            continue;
        }
        // flock conflicts between open files of one process too, so this process's own
        // announcements count as well.
        if (lockNonBlocking(fd) != 0) {
            found = errno == EWOULDBLOCK;
        } else {
            ::unlink(path.c_str()); // its process has gone
        }
        ::close(fd);
        if (found) {
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace norvi::os
