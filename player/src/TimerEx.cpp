/*
 * Run collects the due identifiers under the mutex, calls the handler for each without it, then
 * sleeps for the interval or until Stop wakes it.
 */
#include "TimerEx.h"

#include "platform/Clock.h"

#include <chrono>
#include <vector>

namespace norvi::nqt {

CTimerEx::CTimerEx(ITimerHandler* handler, std::uint32_t intervalMs)
    : handler_(handler), interval_(intervalMs) {}

CTimerEx::~CTimerEx() {
    Stop();
}

bool CTimerEx::Start() {
    if (thread_.joinable()) {
        return false;
    }
    // Set before the thread exists, or Run could see false and end at once.
    running_ = true;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (...) {
        running_ = false;
        return false;
    }
    return true;
}

void CTimerEx::Stop() {
    {
        // Changing the flag under the mutex keeps the wake-up from falling between Run's check of
        // it and its wait.
        std::lock_guard guard(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    // Never cut the thread off mid-tick: it may hold the player's lock.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void CTimerEx::Register(std::uint32_t id, std::uint32_t periodMs) {
    std::lock_guard guard(mutex_);
    period_[id] = periodMs;
    lastFiring_[id] = os::tickCount();
}

void CTimerEx::Run() {
    std::vector<std::uint32_t> due;
    while (running_) {
        due.clear();
        {
            std::lock_guard guard(mutex_);
            const std::uint32_t now = os::tickCount();
            for (const auto& [id, period] : period_) {
                // Unsigned subtraction survives a wrap of the tick count: 5 - 0xFFFFFFFB is 10.
                if (now - lastFiring_[id] > period) {
                    due.push_back(id);
                }
            }
        }
        for (const std::uint32_t id : due) {
            if (!running_) {
                break;
            }
            try {
                handler_->OnTimer(id);
            } catch (...) {
                // A failed pass leaves the next one to run normally.
            }
            std::lock_guard guard(mutex_);
            // Stamped after the handler returns, so the period counts from the end of a call and a
            // slow handler is not due again immediately.
            lastFiring_[id] = os::tickCount();
        }
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(interval_), [this] { return !running_; });
    }
}

} // namespace norvi::nqt
