// Playing a recording named by an http(s) URL: it is fetched into a temporary file and played
// from there as soon as its first key chunk has arrived, following the download.
#pragma once

#include "ArrivingFile.h"
#include "StreamReader.h"
#include "UrlFetch.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace norvi::host {

class UrlPlayback {
public:
    // Called once, on the session's own thread, when the recording can be played: attaches
    // the reader to the player and starts it.
    using Start = std::function<void(StreamReader&)>;
    // stall: how long playback waits for a byte before the download counts as broken.
    UrlPlayback(std::string url, Start start,
                std::chrono::milliseconds stall = std::chrono::seconds(45));
    ~UrlPlayback(); // stop()
    UrlPlayback(const UrlPlayback&) = delete;
    UrlPlayback& operator=(const UrlPlayback&) = delete;

    // Makes the temporary file and starts fetching. False with *error when nothing started.
    bool begin(std::string* error);
    // Ends the download and every wait in the reader, and waits for both threads. The reader
    // stays valid (it answers the end of both streams) until this object goes.
    void stop();

    enum class Outcome { Waiting, Playing, Failed };
    Outcome outcome() const;
    // Whether start was called: the reader may be attached to the player.
    bool started() const;
    // Bytes still arriving.
    bool downloading() const;
    // Why it failed, or why the download broke off after playback started; empty otherwise.
    std::string error() const;
    // Waits until the download has ended and the outcome is known; false after timeout.
    bool waitSettled(std::chrono::milliseconds timeout);

private:
    void watch();
    void report(const std::string& error, Outcome outcome);

    const std::string url_;
    const Start start_;
    ArrivingFile file_;
    StreamReader reader_;
    UrlFetch fetch_;
    std::thread watcher_;

    mutable std::mutex mutex_;
    std::condition_variable settledChanged_;
    Outcome outcome_ = Outcome::Waiting; // guarded by mutex_
    bool started_ = false;               // guarded by mutex_
    bool settled_ = false;               // guarded by mutex_
    std::string error_;                  // guarded by mutex_
};

} // namespace norvi::host
