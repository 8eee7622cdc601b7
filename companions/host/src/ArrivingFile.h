// A file that a download is still writing: the writer appends, readers read only what has
// arrived and wait for more. The file is one of the platform's temporary files; its name is
// removed as soon as it is open, so nothing is left behind, even when the process is killed.
//
// Thread-safe: one writer thread, any number of reader threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace norvi::host {

class ArrivingFile {
public:
    // stall: how long a reader waits without a single new byte before the download counts as
    // broken.
    explicit ArrivingFile(std::chrono::milliseconds stall);
    ~ArrivingFile();
    ArrivingFile(const ArrivingFile&) = delete;
    ArrivingFile& operator=(const ArrivingFile&) = delete;

    // False (with error()) when the temporary file could not be made.
    bool open();

    // Writer: appends bytes; false when the file is closed for writing (failed, cancelled)
    // or the disk refused them (then the download has failed).
    bool append(const void* data, std::size_t length);
    // Writer: the download ended; an empty error means it is complete.
    void finish(const std::string& error);
    // Anyone: ends the download and every wait now (instance deleted, item replaced).
    void cancel();

    enum class State { Arriving, Complete, Failed, Cancelled };
    struct Status {
        State state = State::Arriving;
        std::uint64_t arrived = 0;
    };
    Status status() const;
    std::string error() const;

    // Waits until more than `seen` bytes have arrived or the download has ended. A wait of
    // the stall time without a new byte fails the download ("no data for N s").
    Status waitBeyond(std::uint64_t seen);
    // Waits up to `timeout` for the same; returns the status at the end.
    Status waitBeyondFor(std::uint64_t seen, std::chrono::milliseconds timeout);

    // Copies length bytes at offset; they must have arrived. False on a read error.
    bool read(std::uint64_t offset, void* destination, std::size_t length) const;

private:
    void failLocked(const std::string& error);

    const std::chrono::milliseconds stall_;
    int fd_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Arriving;              // guarded by mutex_
    std::uint64_t arrived_ = 0;                  // guarded by mutex_
    std::chrono::steady_clock::time_point last_; // guarded by mutex_: the last byte's arrival
    std::string error_;                          // guarded by mutex_
};

} // namespace norvi::host
