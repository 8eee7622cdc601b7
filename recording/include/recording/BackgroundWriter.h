// Writes a writer's filled buffers on a thread of its own while the writer fills the next
// ones: converting or saving a long recording then costs about the larger of the two, not
// their sum. Buffers change hands and come back for reuse; what has gathered is written in
// one call.
#pragma once

#include "platform/File.h"
#include "recording/LargeBuffer.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace norvi::rec {

class BackgroundWriter {
public:
    struct Buffer {
        LargeBuffer data;
        std::size_t capacity = 0;
    };

    // headerSize bytes of a header go to offset 0 after the data they count. At most
    // maxQueued bytes wait to be written; a writer that gets ahead waits.
    BackgroundWriter(os::FileHandle file, std::size_t headerSize, std::size_t maxQueued);
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // False when no thread could be had; the owner then writes for itself.
    bool started() const { return thread_.joinable(); }

    // Takes the first `size` bytes of buffer to be written at offset, followed by header
    // when not null (a copy is taken). Returns a buffer written earlier for reuse, or an
    // empty one.
    Buffer write(Buffer buffer, std::size_t size, std::uint64_t offset, const std::uint8_t* header);
    // The same for `size` bytes gathered from pieces: parts of buffer, or memory that its
    // owner keeps unchanged until wait() has returned.
    Buffer write(Buffer buffer, std::vector<os::WritePiece> pieces, std::size_t size,
                 std::uint64_t offset, const std::uint8_t* header);
    // Waits until everything queued is written. False once any write has failed; after a
    // failure nothing more is written, so that the header never counts missing chunks.
    bool wait();

private:
    struct Job {
        Buffer buffer;
        std::vector<os::WritePiece> pieces;
        std::vector<std::uint8_t> header; // empty: none
        std::size_t size = 0;
        std::uint64_t offset = 0;
    };
    void run();
    bool writeJobs(const std::vector<Job>& jobs);

    os::FileHandle file_;
    std::size_t headerSize_;
    std::size_t maxQueued_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Job> queue_;
    std::size_t queuedBytes_ = 0;   // in queue_, not yet taken
    std::size_t inFlightBytes_ = 0; // taken, being written
    std::vector<Buffer> spare_;
    bool busy_ = false;
    bool stop_ = false;
    bool failed_ = false;
    std::size_t unflushed_ = 0;
    std::thread thread_;
};

} // namespace norvi::rec
