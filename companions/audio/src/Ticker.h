// The library's own thread for one handle: runs a step at a steady period until stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace norvi::audio {

class Ticker {
public:
    // last is true for the one step run after stop() was asked, so that a step can finish
    // its work on this thread before the thread ends.
    using Step = std::function<void(bool last)>;

    Ticker() = default;
    ~Ticker();
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

    // Starts the thread; the first step runs one period after the start. The name shows in
    // the system's thread lists (at most 15 characters).
    void start(std::chrono::milliseconds period, Step step, std::string name);
    // Asks the thread to run its last step and end, and waits for it. Not from the thread.
    void stop();
    bool running() const { return thread_.joinable(); }
    // True on the thread itself, e.g. inside a callback made from a step.
    bool onThread() const { return threadId_.load() == std::this_thread::get_id(); }

private:
    void run();

    std::chrono::milliseconds period_{10};
    Step step_;
    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
};

} // namespace norvi::audio
