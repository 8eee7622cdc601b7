/*
 * TryTake starts a thread that takes the named mutex, reports the outcome and, when it holds the
 * mutex, sleeps until the destructor sets release_, wakes it and joins it.
 */
#include "RecorderLock.h"

#include "platform/NamedMutex.h"

namespace norvi::nqt {

CRecorderLock::CRecorderLock(std::string name) : name_(std::move(name)) {}

CRecorderLock::~CRecorderLock() {
    {
        std::lock_guard guard(mutex_);
        release_ = true;
    }
    changed_.notify_all();
    if (holder_.joinable()) {
        holder_.join();
    }
}

bool CRecorderLock::TryTake() {
    // The thread stays joinable until the destructor, so a second call returns false after a
    // refusal and after a success alike.
    if (holder_.joinable()) {
        return false;
    }
    holder_ = std::thread([this] {
        os::NamedMutex named(name_);
        const bool taken = named.tryLock();
        std::unique_lock lock(mutex_);
        state_ = taken ? State::Held : State::Refused;
        decided_ = true;
        changed_.notify_all();
        if (!taken) {
            return;
        }
        changed_.wait(lock, [this] { return release_; });
        named.unlock();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return decided_; });
    return state_ == State::Held;
}

} // namespace norvi::nqt
