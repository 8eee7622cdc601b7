// A named mutex common to every process of the user (CreateMutexW with a name).
// Like its Windows counterpart it is recursive for the owning thread, and a process that
// dies while holding it releases it.
#pragma once

#include <memory>
#include <string>

namespace norvi::os {

class NamedMutex {
public:
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // False when the lock file could not be made; lock() then still serialises the
    // threads of this process.
    bool crossProcess() const;
    void lock();   // WaitForSingleObject(INFINITE)
    void unlock(); // ReleaseMutex
    bool tryLock();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace norvi::os
