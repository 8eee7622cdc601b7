#include "platform/TempFiles.h"

#include "TempFilesInternal.h"
#include "platform/Path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace norvi::os {

namespace {

bool isDirectory(const char* path) {
    struct stat st {};
    return path != nullptr && *path != '\0' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates folder with mode 0700 unless it exists, and accepts it only when nobody else could
// have prepared it for us: a real folder (no symbolic link) of ours, not writable by others.
bool privateFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
std::string cacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    std::string base = home != nullptr && home[0] == '/' ? home : "";
    if (base.empty()) {
        if (const passwd* entry = ::getpwuid(::getuid());
            entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
            base = entry->pw_dir;
        }
    }
    return base.empty() ? std::string() : base + "/.cache";
}

// --- Owners of temporary files ---------------------------------------------------------
//
// A record is a file "owner-<pid>-XXXXXX" in <runtime folder>/temp-owners, flock-ed by its
// process for as long as it runs. Its lines note files made ("+") and struck ("-"):
//   + <device> <inode> <path length> <path>

constexpr const char* kOwnersFolder = "/temp-owners";
constexpr const char* kRecordPrefix = "owner-";

std::string ownersFolder() {
    const std::string runtime = runtimeFolder();
    if (runtime.empty()) {
        return {};
    }
    const std::string folder = runtime + kOwnersFolder;
    return privateFolder(folder) ? folder : std::string();
}

bool writeWhole(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

std::string recordLine(char mark, const struct stat& st, const std::string& path) {
    return std::string(1, mark) + ' ' + std::to_string(st.st_dev) + ' ' +
           std::to_string(st.st_ino) + ' ' + std::to_string(path.size()) + ' ' + path + '\n';
}

struct Noted {
    dev_t device;
    ino_t inode;
    std::string path;
    bool operator<(const Noted& other) const {
        return std::tie(path, device, inode) < std::tie(other.path, other.device, other.inode);
    }
};

// The files a record still names: made and not struck.
std::set<Noted> readRecord(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, std::size_t(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    std::set<Noted> files;
    std::size_t at = 0;
    while (at < text.size()) {
        char mark = 0;
        unsigned long long device = 0;
        unsigned long long inode = 0;
        std::size_t length = 0;
        int used = 0;
        if (std::sscanf(text.c_str() + at, "%c %llu %llu %zu%n", &mark, &device, &inode, &length,
                        &used) != 4 ||
            used == 0 || text[at + std::size_t(used)] != ' ' ||
            at + std::size_t(++used) + length + 1 > text.size() ||
            text[at + std::size_t(used) + length] != '\n') {
            break; // cut short by the kill: what came before stands
        }
        Noted file{dev_t(device), ino_t(inode), text.substr(at + std::size_t(used), length)};
        if (mark == '+') {
            files.insert(std::move(file));
        } else if (mark == '-') {
            files.erase(file);
        }
        at += std::size_t(used) + length + 1;
    }
    return files;
}

bool isStale(const Noted& file) {
    const std::size_t slash = file.path.rfind('/');
    const std::string name = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
    struct stat st {};
    return name.compare(0, 2, "~U") == 0 && ::lstat(file.path.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode) && st.st_uid == ::getuid() && st.st_dev == file.device &&
           st.st_ino == file.inode;
}

int sweepFolder(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return 0;
    }
    std::vector<std::string> records;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, 6, kRecordPrefix) == 0) {
            records.push_back(folder + "/" + name);
        }
    }
    ::closedir(dir);
    int swept = 0;
    for (const std::string& record : records) {
        const int fd = ::open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            continue;
        }
        // Held: its process runs. Got: its process is gone without taking the record along.
        struct stat held {};
        struct stat named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
            ::lstat(record.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev && S_ISREG(held.st_mode) && held.st_uid == ::getuid()) {
            for (const Noted& file : readRecord(fd)) {
                if (isStale(file) && ::unlink(file.path.c_str()) == 0) {
                    ++swept;
                }
            }
            ::unlink(record.c_str());
        }
        ::close(fd);
    }
    return swept;
}

class OwnRecord;
OwnRecord& ownRecord();

// This process's record, made with the first temporary file.
class OwnRecord {
public:
    // At a normal exit: what is left stays. A forked child leaves its parent's record alone.
    void withdraw() {
        std::lock_guard guard(mutex_);
        if (fd_ >= 0 && ::getpid() == pid_) {
            ::unlink(path_.c_str());
            ::close(fd_);
            fd_ = -1;
        }
    }

    void note(char mark, const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            note(mark, path, st);
        }
    }

    // Notes st (a file that may not have its name yet) under path.
    void note(char mark, const std::string& path, const struct stat& st) {
        std::lock_guard guard(mutex_);
        if (mark == '+') {
            open();
            if (fd_ >= 0) {
                made_.insert(path);
            }
        } else if (made_.erase(path) == 0) {
            return; // not one of ours
        }
        if (fd_ >= 0) {
            writeWhole(fd_, recordLine(mark, st, path));
        }
    }

    // Made before the first file, so that a kill at any later moment finds it noted.
    void prepare() {
        std::lock_guard guard(mutex_);
        open();
    }

private:
    void open() {
        if (tried_) {
            return;
        }
        tried_ = true;
        const std::string folder = ownersFolder();
        if (folder.empty()) {
            return;
        }
        sweepFolder(folder);
        // Locked under a name that sweeps pass over, then given its final name: a sweep
        // never sees an unlocked record of a running process.
        pid_ = ::getpid();
        std::string name = folder + "/new-" + std::to_string(pid_) + "-XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC | O_APPEND);
        if (fd < 0) {
            return;
        }
        path_ = folder + "/" + kRecordPrefix + name.substr(folder.size() + 5);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(name.c_str(), path_.c_str()) != 0) {
            ::unlink(name.c_str());
            ::close(fd);
            return;
        }
        fd_ = fd;
        std::atexit([] { ownRecord().withdraw(); });
    }

    std::mutex mutex_;
    bool tried_ = false;
    int fd_ = -1;
    pid_t pid_ = 0;
    std::string path_;
    std::set<std::string> made_;
};

// Never destroyed: files may still be deleted while static objects go at exit.
OwnRecord& ownRecord() {
    static OwnRecord* const record = new OwnRecord;
    return *record;
}

} // namespace

namespace detail {

void ownTemporaryFile(const std::string& path) {
    ownRecord().note('+', path);
}

void disownTemporaryFile(const std::string& path) {
    ownRecord().note('-', path);
}

} // namespace detail

std::u16string tempFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (!isDirectory(tmpdir)) {
        return u"/tmp";
    }
    std::string folder(tmpdir);
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return fromNative(folder);
}

namespace {

// A file without a name in folder gets one when it is noted already: a kill at any moment
// leaves either no file or one in the record. Empty when the file system cannot.
std::string linkNoted(const std::string& folder, const std::string& prefix) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        return {};
    }
    struct stat st {};
    std::string linked;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int tries = 0; linked.empty() && tries < 100 && ::fstat(fd, &st) == 0; ++tries) {
        std::string name = folder + prefix;
        for (int i = 0; i < 6; ++i) {
            name += kLetters[random() % (sizeof kLetters - 1)];
        }
        name += ".tmp";
        ownRecord().note('+', name, st);
        // linkat never replaces: the name is ours alone.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            linked = name;
            break;
        }
        const int error = errno;
        ownRecord().note('-', name, st);
        if (error != EEXIST) {
            break;
        }
    }
    ::close(fd);
    return linked;
}

} // namespace

std::u16string makeUniqueFile(std::u16string_view prefix, std::u16string_view folder) {
    std::string base = folder.empty() ? toNative(tempFolder()) : toNative(folder);
    if (base.empty() || base.back() != '/') {
        base += '/';
    }
    ownRecord().prepare();
    if (const std::string linked = linkNoted(base, toNative(prefix)); !linked.empty()) {
        return fromNative(linked);
    }
    // Without unnamed files: made, then noted at once.
    const std::string name = base + toNative(prefix) + "XXXXXX.tmp";
    std::vector<char> templ(name.begin(), name.end());
    templ.push_back('\0');
    // mkostemps creates with O_EXCL, so the name is ours alone.
    const int fd = ::mkostemps(templ.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    ::close(fd);
    detail::ownTemporaryFile(templ.data());
    return fromNative(templ.data());
}

int sweepStaleTemporaryFiles() {
    const std::string folder = ownersFolder();
    return folder.empty() ? 0 : sweepFolder(folder);
}

std::string runtimeFolder() {
    return detail::runtimeFolderFor(std::getenv("XDG_RUNTIME_DIR"),
                                    "/tmp/norvi-" + std::to_string(::getuid()));
}

std::string detail::runtimeFolderFor(const char* xdg, const std::string& shared) {
    if (isDirectory(xdg)) {
        const std::string folder = std::string(xdg) + "/norvi";
        return privateFolder(folder) ? folder : std::string();
    }
    if (privateFolder(shared)) {
        return shared;
    }
    // Someone else took the name in the shared folder first: a folder of our own instead.
    // The host's name keeps machines that share a home folder apart.
    const std::string cache = cacheFolder();
    char host[256] = {};
    if (cache.empty() || ::gethostname(host, sizeof host - 1) != 0) {
        return {};
    }
    // The cache folder and its norvi folder are made if missing; only the last is checked.
    ::mkdir(cache.c_str(), 0700);
    ::mkdir((cache + "/norvi").c_str(), 0700);
    const std::string own = cache + "/norvi/run-" + host;
    return privateFolder(own) ? own : std::string();
}

} // namespace norvi::os
