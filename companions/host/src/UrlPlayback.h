// Playing a recording named by an http(s) URL: it is fetched into a temporary file and played
// from there as soon as its first key chunk has arrived, following the download.
#pragma once

#include "ArrivingFile.h"
#include "StreamReader.h"
#include "UrlFetch.h"

#include <chrono>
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

    // Whether start was called: the reader may be attached to the player.
    bool started() const;
    // Bytes still arriving.
    bool downloading() const;

private:
    // Starts playback once the recording can be played, and says on standard error why it
    // cannot, or why the download broke off after it started.
    void watch();

    const std::string url_;
    const Start start_;
    ArrivingFile file_;
    StreamReader reader_;
    UrlFetch fetch_;
    std::thread watcher_;

    mutable std::mutex mutex_;
    bool started_ = false; // guarded by mutex_
};

} // namespace norvi::host
