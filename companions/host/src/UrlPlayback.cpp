/*
 * Joins a download to its playback. begin() opens the file and starts two threads, one that
 * fetches and one that watches; the watcher calls start_ once the reader has enough to play and
 * then follows the download to its end. The file's state is what both threads go by, so cancelling
 * it ends them.
 */
#include "UrlPlayback.h"

#include <cstdio>
#include <limits>

namespace norvi::host {

UrlPlayback::UrlPlayback(std::string url, Start start, std::chrono::milliseconds stall)
    : url_(std::move(url)), start_(std::move(start)), file_(stall), reader_(file_),
      fetch_(url_, file_) {}

UrlPlayback::~UrlPlayback() {
    stop();
}

bool UrlPlayback::begin(std::string* error) {
    if (!file_.open()) {
        *error = file_.error();
        return false;
    }
    fetch_.start();
    watcher_ = std::thread([this] { watch(); });
    return true;
}

void UrlPlayback::stop() {
    // Cancelled first, so that the watcher's waits end and both joins return. A second call, as
    // from the destructor, finds no thread left to join.
    file_.cancel();
    fetch_.stop();
    if (watcher_.joinable()) {
        watcher_.join();
    }
}

void UrlPlayback::watch() {
    std::string error;
    if (reader_.waitPlayable(&error)) {
        {
            // Set before start_ runs, and the lock is dropped before the call, so that the
            // callback may itself ask started() without a deadlock.
            std::lock_guard lock(mutex_);
            started_ = true;
        }
        start_(reader_);
        // Follows the download to its end, to say so when it breaks off.
        ArrivingFile::Status status = file_.status();
        while (status.state == ArrivingFile::State::Arriving) {
            status = file_.waitBeyondFor(std::numeric_limits<std::uint64_t>::max(),
                                         std::chrono::seconds(1));
        }
        if (status.state == ArrivingFile::State::Failed) {
            const std::string why = file_.error();
            std::fprintf(stderr,
                         "norvihost: %s: the download broke off (%s); played as far as it "
                         "arrived\n",
                         shownUrl(url_).c_str(), why.c_str());
        }
    } else if (error != "cancelled") {
        std::fprintf(stderr, "norvihost: cannot play %s: %s\n", shownUrl(url_).c_str(),
                     error.c_str());
        file_.cancel(); // nothing more is wanted from the server
    }
}

bool UrlPlayback::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool UrlPlayback::downloading() const {
    return file_.status().state == ArrivingFile::State::Arriving;
}

} // namespace norvi::host
