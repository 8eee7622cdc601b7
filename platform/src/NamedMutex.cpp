#include "platform/NamedMutex.h"

#include "platform/TempFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace norvi::os {

// One per name and process, shared by every NamedMutex of that name: the threads of the
// process meet at the recursive mutex, the processes at the lock file's flock.
struct NamedMutex::State {
    explicit State(std::string lockPath) : path(std::move(lockPath)) { openLockFile(); }
    ~State() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void openLockFile() {
        fd = path.empty() ? -1
                          : ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        pid = ::getpid();
    }

    // Called by the thread that just took `mutex` for the first time.
    bool lockFile(bool wait) {
        if (pid != ::getpid()) {
            // A forked child shares the parent's open file description and with it the
            // parent's lock; it needs one of its own. Closing ours leaves the parent's.
            if (fd >= 0) {
                ::close(fd);
            }
            openLockFile();
        }
        if (fd < 0) {
            return true;
        }
        int rc;
        do {
            rc = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        // Only a held lock refuses; any other failure leaves the threads of this process
        // serialised, which is all that can be done then.
        return rc == 0 || errno != EWOULDBLOCK;
    }

    void unlockFile() {
        if (fd >= 0) {
            ::flock(fd, LOCK_UN);
        }
    }

    std::recursive_mutex mutex;
    int depth = 0; // lock count of the owning thread; touched only while holding `mutex`
    std::string path;
    int fd = -1;
    pid_t pid = 0; // the process that opened fd
};

namespace {

// The name as it appears in the lock file's name; names that read alike here are one mutex.
std::string fileNamePart(const std::string& name) {
    std::string part;
    for (const char c : name) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        part += keep ? c : '_';
    }
    return part;
}

std::string lockFilePath(const std::string& part) {
    const std::string folder = runtimeFolder();
    return folder.empty() ? std::string() : folder + "/mutex-" + part + ".lock";
}

} // namespace

NamedMutex::NamedMutex(const std::string& name) {
    // Never destroyed: NamedMutex objects with static storage may outlive any static here.
    static auto* registryMutex = new std::mutex;
    static auto* registry = new std::map<std::string, std::weak_ptr<State>>;
    const std::string part = fileNamePart(name);
    std::lock_guard guard(*registryMutex);
    std::weak_ptr<State>& slot = (*registry)[part];
    state_ = slot.lock();
    if (!state_) {
        state_ = std::make_shared<State>(lockFilePath(part));
        slot = state_;
    }
}

NamedMutex::~NamedMutex() = default;

bool NamedMutex::crossProcess() const {
    return state_->fd >= 0;
}

void NamedMutex::lock() {
    state_->mutex.lock();
    if (++state_->depth == 1) {
        state_->lockFile(true);
    }
}

void NamedMutex::unlock() {
    if (--state_->depth == 0) {
        state_->unlockFile();
    }
    state_->mutex.unlock();
}

bool NamedMutex::tryLock() {
    if (!state_->mutex.try_lock()) {
        return false;
    }
    if (++state_->depth == 1 && !state_->lockFile(false)) {
        --state_->depth;
        state_->mutex.unlock();
        return false;
    }
    return true;
}

} // namespace norvi::os
