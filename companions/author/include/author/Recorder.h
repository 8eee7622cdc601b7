// Records a screen source and (optionally) the microphone into a recording of the
// distribution layout, written chunk by chunk at the path from the start: the file is a
// whole recording after every chunk, so a recorder that is killed leaves everything up to
// its last chunk.
//
// Threads: a capture thread grabs and encodes the screen on a steady clock; the audio
// library's thread hands in speech packets; a writer thread puts both into time order
// (RecordMux) and writes them. The public calls may come from any one thread.
#pragma once

#include "author/AudioCapture.h"
#include "author/RecordMux.h"
#include "author/ScreenSource.h"
#include "recording/OldRecordFile.h"
#include "recording/SegmentBlock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace norvi::author {

struct RecorderOptions {
    std::uint32_t framesPerSecond = 10; // 1 to 60
    // A key chunk every keyIntervalMs; 0 places them by how much the screen changed
    // (KeyPlacement.h): after minKeyIntervalMs at the earliest, once the updates since the
    // last key add up to keyGrowthPercent of its picture, after maxKeyIntervalMs at the latest.
    std::uint32_t keyIntervalMs = 0;
    std::uint32_t minKeyIntervalMs = 10000;
    std::uint32_t maxKeyIntervalMs = 300000;
    std::uint32_t keyGrowthPercent = 200;
    std::uint32_t chunkMs = 1000;
    std::uint64_t durationMs = 0; // 0: until stop()
};

struct RecorderStatus {
    std::uint64_t elapsedMs = 0; // recording time, pauses not counted
    std::uint64_t bytes = 0;     // written to the file so far
    std::uint32_t level = 0;     // input peak, 0 to 32767
    bool paused = false;
    bool ended = false; // the duration is reached or an error ended it
    std::string error;
};

class Recorder {
public:
    // audio may be null: the screen alone. The audio capture must be open.
    Recorder(std::unique_ptr<ScreenSource> screen, std::unique_ptr<AudioCapture> audio,
             RecorderOptions options);
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    // Stops a recording that still runs.
    ~Recorder();

    // Creates the file (anew) and starts; false with *error when it cannot be written.
    bool start(const std::u16string& path, std::string* error);
    // While paused, time stands still: resuming leaves no gap in the recording.
    void pause(bool paused);
    // A marker at the present time, a named segment; false when the segment block has no
    // room left (some hundreds of entries) or the recording is not running.
    bool addMarker(const std::string& text);
    bool addSegment(std::uint64_t startMs, std::uint64_t endMs, const std::string& name);
    RecorderStatus status() const;
    // Waits until the recording ends by itself (its duration, an error) or the deadline.
    bool waitEnded(std::chrono::steady_clock::time_point deadline) const;
    // Ends the recording: the last chunk and the header are written and the file is made
    // durable. False with *error when the file is not whole (a failed write).
    bool stop(std::string* error);

    // Room for segments and markers added while recording.
    static constexpr std::uint32_t kSegmentRoom = 16384;

private:
    using Clock = std::chrono::steady_clock;
    std::uint64_t elapsedLocked(Clock::time_point now) const;
    bool addMarks(const rec::SegmentBlockContent& more);
    void captureLoop();
    void writeLoop();
    void write(const MuxItem& item);
    void failLocked(const std::string& why);

    std::unique_ptr<ScreenSource> screen_;
    std::unique_ptr<AudioCapture> audio_;
    RecorderOptions options_;
    std::u16string path_;

    mutable std::mutex mutex_;
    mutable std::condition_variable captureWake_; // stop, pause
    mutable std::condition_variable writerWake_;  // items, marks, the end
    mutable std::condition_variable endedWake_;
    // Guarded by mutex_:
    RecordMux mux_;
    bool stopping_ = false;
    bool ended_ = false;
    bool paused_ = false;
    Clock::time_point start_;
    Clock::duration pausedTotal_{};
    Clock::time_point pauseStart_;
    rec::SegmentBlockContent marks_;
    bool marksChanged_ = false;
    std::string error_;
    std::uint64_t bytes_ = 0;
    std::uint64_t endTime_ = 0; // the recording's length once it has ended

    // The writer thread's own:
    rec::COldRecordFile file_;
    std::uint64_t lastTime_ = 0;
    bool chunkKey_ = true;

    std::thread capture_;
    std::thread writer_;
    bool running_ = false;
    bool stopped_ = false;
};

} // namespace norvi::author
