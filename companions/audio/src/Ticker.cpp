#include "Ticker.h"

#include <pthread.h>

namespace norvi::audio {

Ticker::~Ticker() {
    stop();
}

void Ticker::start(std::chrono::milliseconds period, Step step, std::string name) {
    stop();
    period_ = period;
    step_ = std::move(step);
    name_ = std::move(name);
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    thread_ = std::thread([this] { run(); });
}

void Ticker::stop() {
    // The thread cannot wait for itself; callers refuse that case before they get here.
    if (!thread_.joinable() || onThread()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    threadId_.store(std::thread::id{});
}

void Ticker::run() {
    threadId_.store(std::this_thread::get_id());
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    for (;;) {
        next += period_;
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, next, [this] { return stopping_; })) {
                break;
            }
        }
        step_(false);
        // After a long stall the steps resume at the period instead of running back to
        // back: each step works from the clock, not from the number of steps.
        if (const auto now = Clock::now(); now > next + 5 * period_) {
            next = now;
        }
    }
    step_(true);
}

} // namespace norvi::audio
