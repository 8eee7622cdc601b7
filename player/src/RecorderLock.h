// Holds the machine-wide mutex that marks a living recorder. A thread of its own takes and
// releases it, so the recorder may be created and destroyed on different threads.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace norvi::nqt {

class CRecorderLock {
public:
    explicit CRecorderLock(std::string name);
    // Releases the mutex when it was taken.
    ~CRecorderLock();
    CRecorderLock(const CRecorderLock&) = delete;
    CRecorderLock& operator=(const CRecorderLock&) = delete;

    // Takes the mutex without waiting; false when someone holds it.
    bool TryTake();

private:
    enum class State { Idle, Held, Refused };

    std::string name_;
    std::thread holder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Idle;
    bool decided_ = false;
    bool release_ = false;
};

} // namespace norvi::nqt
