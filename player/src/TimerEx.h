// A thread that calls its handler for each registered timer identifier whose period has
// passed, checking every interval.
#pragma once

#include "TimerHandler.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace norvi::nqt {

class CTimerEx {
public:
    CTimerEx(ITimerHandler* handler, std::uint32_t intervalMs);
    // Stops the thread.
    ~CTimerEx();
    CTimerEx(const CTimerEx&) = delete;
    CTimerEx& operator=(const CTimerEx&) = delete;

    // Starts the thread; false when it is already running or cannot be started.
    bool Start();
    // Clears the running flag and waits for the thread to end: it finishes the handler
    // call in progress and ends within one interval after it. Never call it from the
    // handler.
    void Stop();
    // (Re)registers id with its period; its last firing is now.
    void Register(std::uint32_t id, std::uint32_t periodMs);

    bool running() const { return running_; }

private:
    void Run();

    ITimerHandler* handler_;
    std::uint32_t interval_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::mutex mutex_; // guards the maps and the wake-up
    std::condition_variable wake_;
    std::map<std::uint32_t, std::uint32_t> period_;
    std::map<std::uint32_t, std::uint32_t> lastFiring_;
};

} // namespace norvi::nqt
