/*
 * Passes a download's bytes from one writing thread to its readers through a temporary file
 * without a name. After open, append writes past the published count and then raises it under the
 * mutex, and finish or cancel ends the transfer. Readers wait on the condition variable until the
 * count passes what they have seen, then read by offset. The state leaves Arriving once and never
 * returns, so the first outcome stands.
 */
#include "ArrivingFile.h"

#include "platform/File.h"
#include "platform/Path.h"
#include "platform/TempFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace norvi::host {

// last_ starts now, so the stall time also covers a download that never delivers a first byte.
ArrivingFile::ArrivingFile(std::chrono::milliseconds stall)
    : stall_(stall), last_(std::chrono::steady_clock::now()) {}

ArrivingFile::~ArrivingFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool ArrivingFile::open() {
    const std::u16string path = os::makeUniqueFile(u"~U");
    std::lock_guard lock(mutex_);
    if (path.empty()) {
        failLocked("cannot make a temporary file in " + os::toNative(os::tempFolder()));
        return false;
    }
    const std::string native = os::toNative(path);
    fd_ = ::open(native.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    // Kept at once, because deleting the file may change errno before the message is built.
    const int openError = errno;
    // The open file keeps the bytes; the name is not needed any more.
    os::deleteFile(path);
    if (fd_ < 0) {
        failLocked("cannot open " + native + ": " + std::strerror(openError));
        return false;
    }
    return true;
}

bool ArrivingFile::append(const void* data, std::size_t length) {
    std::uint64_t at = 0;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Arriving || fd_ < 0) {
            return false;
        }
        at = arrived_;
    }
    // Only this thread writes, and readers never look past arrived_: no lock while writing.
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < length) {
        // pwrite may take fewer bytes than asked: of 1000 with 600 taken, the next pass writes 400
        // at at + 600.
        const ssize_t n = ::pwrite(fd_, bytes + done, length - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const std::string reason = n < 0 ? std::strerror(errno) : "nothing written";
            std::lock_guard lock(mutex_);
            failLocked("cannot write the temporary file: " + reason);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    std::lock_guard lock(mutex_);
    // A cancel or stall may have ended the download during the unlocked write; the bytes are then
    // in the file but stay uncounted, so no reader sees them.
    if (state_ != State::Arriving) {
        return false;
    }
    arrived_ += length;
    last_ = std::chrono::steady_clock::now();
    changed_.notify_all();
    return true;
}

void ArrivingFile::finish(const std::string& error) {
    std::lock_guard lock(mutex_);
    if (state_ != State::Arriving) {
        return;
    }
    if (error.empty()) {
        state_ = State::Complete;
        changed_.notify_all();
    } else {
        failLocked(error);
    }
}

void ArrivingFile::cancel() {
    std::lock_guard lock(mutex_);
    if (state_ == State::Arriving) {
        state_ = State::Cancelled;
        error_ = "cancelled";
    }
    changed_.notify_all();
}

// The caller holds mutex_. An outcome already reached keeps its state and text, but waiters are
// woken either way.
void ArrivingFile::failLocked(const std::string& error) {
    if (state_ == State::Arriving) {
        state_ = State::Failed;
        error_ = error;
    }
    changed_.notify_all();
}

ArrivingFile::Status ArrivingFile::status() const {
    std::lock_guard lock(mutex_);
    return {state_, arrived_};
}

std::string ArrivingFile::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

ArrivingFile::Status ArrivingFile::waitBeyond(std::uint64_t seen) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (state_ != State::Arriving || arrived_ > seen) {
            return {state_, arrived_};
        }
        // Worked out again on each pass, because append moves last_ even when the count has not
        // yet passed seen. With a stall of 5 s, bytes arriving at 3 s move the deadline to 8 s.
        const auto deadline = last_ + stall_;
        if (std::chrono::steady_clock::now() >= deadline) {
            char text[48];
            std::snprintf(text, sizeof text, "no data for %.1f s",
                          static_cast<double>(stall_.count()) / 1000.0);
            // One reader's timeout fails the download for everyone: the writer's next append
            // returns false.
            failLocked(text);
            return {state_, arrived_};
        }
        changed_.wait_until(lock, deadline);
    }
}

ArrivingFile::Status ArrivingFile::waitBeyondFor(std::uint64_t seen,
                                                 std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Unlike waitBeyond, running out of time here leaves the state as it is.
    changed_.wait_for(lock, timeout, [&] { return state_ != State::Arriving || arrived_ > seen; });
    return {state_, arrived_};
}

bool ArrivingFile::read(std::uint64_t offset, void* destination, std::size_t length) const {
    int fd = -1;
    {
        std::lock_guard lock(mutex_);
        if (offset + length > arrived_) {
            return false;
        }
        fd = fd_;
    }
    auto* bytes = static_cast<std::uint8_t*>(destination);
    std::size_t done = 0;
    while (done < length) {
        // pread takes its own offset, so readers and the writer share fd_ without moving a common
        // file position.
        const ssize_t n =
            ::pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace norvi::host
