#include "recording/BackgroundWriter.h"

#include <algorithm>
#include <system_error>

namespace norvi::rec {

namespace {
// Write-back starts once more than this has been written since it last started.
constexpr std::size_t kFlushEvery = 0x10000;
// Buffers kept for reuse: a writer fills one while the thread writes the others. Enough
// for every buffer the queue can hold, so that none is freed and taken anew (fresh pages
// cost a fault each, or a huge page cleared).
constexpr std::size_t kSpareBuffers = 8;
} // namespace

BackgroundWriter::BackgroundWriter(os::FileHandle file, std::size_t headerSize,
                                   std::size_t maxQueued)
    : file_(file), headerSize_(headerSize), maxQueued_(maxQueued) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread: started() tells the owner to write for itself.
    }
}

BackgroundWriter::~BackgroundWriter() {
    if (!thread_.joinable()) {
        return;
    }
    wait();
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

BackgroundWriter::Buffer BackgroundWriter::write(Buffer buffer, std::size_t size,
                                                 std::uint64_t offset, const std::uint8_t* header) {
    std::vector<os::WritePiece> pieces;
    if (size != 0) {
        pieces.push_back({buffer.data.get(), size});
    }
    return write(std::move(buffer), std::move(pieces), size, offset, header);
}

BackgroundWriter::Buffer BackgroundWriter::write(Buffer buffer, std::vector<os::WritePiece> pieces,
                                                 std::size_t size, std::uint64_t offset,
                                                 const std::uint8_t* header) {
    Buffer reuse;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return queuedBytes_ + inFlightBytes_ < maxQueued_; });
        Job& job = queue_.emplace_back();
        job.buffer = std::move(buffer);
        job.pieces = std::move(pieces);
        job.size = size;
        job.offset = offset;
        if (header != nullptr) {
            job.header.assign(header, header + headerSize_);
        }
        queuedBytes_ += size;
        if (!spare_.empty()) {
            reuse = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    changed_.notify_all();
    return reuse;
}

bool BackgroundWriter::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
    return !failed_;
}

bool BackgroundWriter::writeJobs(const std::vector<Job>& jobs) {
    std::vector<os::WritePiece> pieces;
    std::size_t first = 0;
    while (first < jobs.size()) {
        // Buffers that follow one another on disk go in one call.
        pieces.clear();
        std::size_t bytes = 0;
        std::size_t last = first;
        for (; last < jobs.size(); ++last) {
            if (last > first && jobs[last].offset != jobs[first].offset + bytes) {
                break;
            }
            pieces.insert(pieces.end(), jobs[last].pieces.begin(), jobs[last].pieces.end());
            bytes += jobs[last].size;
        }
        std::size_t done = 0;
        const bool ok =
            os::writeGather(file_, jobs[first].offset, pieces.data(), pieces.size(), &done) &&
            done == bytes;
        unflushed_ += done;
        // The newest header whose chunks are all on disk follows them, also when a later
        // part of the call failed.
        const std::vector<std::uint8_t>* header = nullptr;
        std::size_t end = 0;
        for (std::size_t j = first; j < last; ++j) {
            end += jobs[j].size;
            if (end <= done && !jobs[j].header.empty()) {
                header = &jobs[j].header;
            }
        }
        if (header != nullptr) {
            std::size_t written = 0;
            const bool headerOk = os::writeAt(file_, 0, header->data(), headerSize_, &written) &&
                                  written == headerSize_;
            unflushed_ += written;
            if (!headerOk) {
                return false;
            }
        }
        if (!ok) {
            return false;
        }
        first = last;
    }
    return true;
}

void BackgroundWriter::run() {
    std::vector<Job> jobs;
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queue_.empty() || stop_; });
        if (queue_.empty()) {
            return;
        }
        jobs.swap(queue_);
        inFlightBytes_ = queuedBytes_;
        queuedBytes_ = 0;
        busy_ = true;
        // Only this thread touches failed_ outside the lock's readers.
        bool ok = !failed_;
        lock.unlock();

        if (ok) {
            ok = writeJobs(jobs);
        }
        if (ok && unflushed_ > kFlushEvery) {
            os::startWriteBack(file_);
            unflushed_ = 0;
        }

        lock.lock();
        failed_ = failed_ || !ok;
        inFlightBytes_ = 0;
        for (Job& job : jobs) {
            // Reused buffers have their pages already: new ones would fault them in again.
            if (job.buffer.data && spare_.size() < kSpareBuffers) {
                spare_.push_back(std::move(job.buffer));
            }
        }
        jobs.clear();
        busy_ = false;
        changed_.notify_all();
    }
}

} // namespace norvi::rec
