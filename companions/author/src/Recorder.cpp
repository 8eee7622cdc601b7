/*
 * Runs a recording as a pipeline: the capture loop and the microphone's sink push timed items into
 * the mux, and the write loop takes them out in order and appends them to the file. One mutex
 * guards the mux, the clock, the marks and the error, but grabbing, encoding and file writes
 * happen without it. Every end takes the same path: the capture loop leaves its loop, stops the
 * microphone, pushes a closing item and ends both streams, then the writer drains the mux and
 * commits. A recorder runs only once.
 */
#include "author/Recorder.h"

#include "author/KeyPlacement.h"
#include "platform/File.h"
#include "recording/Format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace norvi::author {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

} // namespace

Recorder::Recorder(std::unique_ptr<ScreenSource> screen, std::unique_ptr<AudioCapture> audio,
                   RecorderOptions options)
    : screen_(std::move(screen)), audio_(std::move(audio)), options_(options),
      mux_(audio_ != nullptr) {
    // The capture loop divides by this rate, so it must not be 0.
    options_.framesPerSecond = std::clamp<std::uint32_t>(options_.framesPerSecond, 1, 60);
    options_.chunkMs = std::max<std::uint32_t>(options_.chunkMs, 100);
    if (options_.keyIntervalMs != 0) {
        // Keys are only decided at chunk starts, so an interval shorter than a chunk could not be
        // kept.
        options_.keyIntervalMs = std::max(options_.keyIntervalMs, options_.chunkMs);
    }
    options_.minKeyIntervalMs = std::max(options_.minKeyIntervalMs, options_.chunkMs);
}

Recorder::~Recorder() {
    std::string ignored;
    stop(&ignored);
}

bool Recorder::start(const std::u16string& path, std::string* error) {
    if (running_ || stopped_) {
        *error = "the recorder has already run";
        return false;
    }
    path_ = path;
    // Room for the segments and markers of the recording, filled in while it runs.
    const std::vector<std::uint8_t> room(kSegmentRoom, 0);
    // The 1 with no segments yet agrees with the writer, which later passes the number of segments
    // plus one.
    file_.SetSegmentBlock(room.data(), kSegmentRoom, 1, 0);
    if (!file_.Create(path.c_str())) {
        *error = std::string("cannot be written: ") + std::strerror(errno);
        return false;
    }
    running_ = true;
    if (audio_) {
        audio_->start([this](const std::uint8_t* data, std::uint32_t length, std::uint64_t end) {
            MuxItem item;
            item.kind = MuxItem::Kind::Audio;
            item.time = end;
            // The data is copied because the writer uses it after this callback has returned.
            item.payloads.emplace_back(data, data + length);
            const std::lock_guard lock(mutex_);
            mux_.pushAudio(std::move(item));
            writerWake_.notify_one();
        });
    }
    {
        const std::lock_guard lock(mutex_);
        // The capture loop derives its due times from start_, so it is set before that thread
        // exists.
        start_ = Clock::now();
    }
    writer_ = std::thread([this] { writeLoop(); });
    capture_ = std::thread([this] { captureLoop(); });
    return true;
}

std::uint64_t Recorder::elapsedLocked(Clock::time_point now) const {
    // While paused the clock is read at the pause's start, so it stands still. Started at 0,
    // paused from 4000 to 9000 and read at 12000, it gives 7000.
    const Clock::time_point until = paused_ ? pauseStart_ : now;
    const auto ms = duration_cast<milliseconds>(until - start_ - pausedTotal_).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void Recorder::pause(bool paused) {
    {
        const std::lock_guard lock(mutex_);
        // A repeated pause would move pauseStart_ and a repeated resume would count the same pause
        // twice, so only real changes pass.
        if (!running_ || paused == paused_ || stopping_) {
            return;
        }
        const Clock::time_point now = Clock::now();
        if (paused) {
            pauseStart_ = now;
        } else {
            pausedTotal_ += now - pauseStart_;
        }
        paused_ = paused;
        // The capture loop may be waiting for its next tick or for the pause to end; both waits
        // must look at paused_ again.
        captureWake_.notify_all();
    }
    if (audio_) {
        // Called without the lock, because the sink takes the same mutex on the library's thread.
        audio_->pause(paused);
    }
}

bool Recorder::addMarks(const rec::SegmentBlockContent& more) {
    const std::lock_guard lock(mutex_);
    if (!running_ || stopping_) {
        return false;
    }
    // The addition is tried on a copy, so a refusal for lack of room leaves the existing marks as
    // they were.
    rec::SegmentBlockContent next = marks_;
    next.segments.insert(next.segments.end(), more.segments.begin(), more.segments.end());
    next.markers.insert(next.markers.end(), more.markers.begin(), more.markers.end());
    if (rec::buildSegmentBlock(next).size() > kSegmentRoom) {
        return false;
    }
    marks_ = std::move(next);
    marksChanged_ = true;
    writerWake_.notify_one();
    return true;
}

bool Recorder::addMarker(const std::string& text) {
    std::uint64_t now = 0;
    {
        const std::lock_guard lock(mutex_);
        now = elapsedLocked(Clock::now());
    }
    rec::SegmentBlockContent more;
    // Marker times count in 10 ms steps: 12345 ms is stored as 1234. The text is cut to 255 bytes.
    more.markers.push_back({static_cast<std::uint32_t>(now / 10), text.substr(0, 255)});
    return addMarks(more);
}

bool Recorder::addSegment(std::uint64_t startMs, std::uint64_t endMs, const std::string& name) {
    if (endMs < startMs || name.empty()) {
        return false;
    }
    rec::SegmentBlockContent more;
    more.segments.push_back({static_cast<std::uint32_t>(startMs / 10),
                             static_cast<std::uint32_t>(endMs / 10), name.substr(0, 255)});
    return addMarks(more);
}

RecorderStatus Recorder::status() const {
    RecorderStatus s;
    {
        const std::lock_guard lock(mutex_);
        // After the end the clock would run on, so the fixed length is reported instead.
        s.elapsedMs = ended_ ? endTime_ : running_ ? elapsedLocked(Clock::now()) : 0;
        if (options_.durationMs != 0) {
            s.elapsedMs = std::min(s.elapsedMs, options_.durationMs);
        }
        s.bytes = bytes_;
        s.paused = paused_;
        s.ended = ended_;
        s.error = error_;
    }
    s.level = audio_ ? audio_->level() : 0;
    return s;
}

bool Recorder::waitEnded(Clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    // The condition is also tested before waiting, so an end that has already happened returns at
    // once.
    return endedWake_.wait_until(lock, deadline, [this] { return ended_; });
}

// The caller holds mutex_. The first error is kept, since later ones often follow from it, and the
// capture loop is told to end in the usual way so that the writer can still finish the file.
void Recorder::failLocked(const std::string& why) {
    if (error_.empty()) {
        error_ = why;
    }
    stopping_ = true;
    captureWake_.notify_all();
}

void Recorder::captureLoop() {
    const auto interval = std::chrono::microseconds(1000000 / options_.framesPerSecond);
    std::uint64_t nextChunk = 0;
    KeyPlacement keys(KeyRule{options_.keyIntervalMs, options_.minKeyIntervalMs,
                              options_.maxKeyIntervalMs, options_.keyGrowthPercent});
    Clock::duration tick{}; // recording time of the next grab
    std::uint64_t endTime = 0;
    screen::ScreenEncoder encoder(screen_->width(), screen_->height());
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) {
            endTime = elapsedLocked(Clock::now());
            break;
        }
        if (paused_) {
            // tick stays as it is during a pause; pausedTotal_ has grown on resuming, which moves
            // the next due time by the pause's length.
            captureWake_.wait(lock, [this] { return stopping_ || !paused_; });
            continue;
        }
        // The end falls on the duration itself, not on a tick: at 10 frames a second and 250 ms,
        // grabs are due at 0, 100 and 200, then the loop waits until 250 and ends without a grab.
        const bool last = options_.durationMs != 0 &&
                          tick >= milliseconds(static_cast<std::int64_t>(options_.durationMs));
        const Clock::time_point due =
            start_ + pausedTotal_ +
            (last ? Clock::duration(milliseconds(options_.durationMs)) : tick);
        if (captureWake_.wait_until(lock, due, [this] { return stopping_ || paused_; })) {
            // A pause or stop cut the wait short; the due time is worked out afresh on the next
            // round.
            continue;
        }
        if (last) {
            endTime = options_.durationMs;
            break;
        }
        // The item carries the time the grab really starts, which may be later than its tick.
        const std::uint64_t t = elapsedLocked(Clock::now());
        lock.unlock();

        MuxItem item;
        item.time = t;
        item.chunkStart = t >= nextChunk;
        if (item.chunkStart) {
            // Chunks stay on a fixed grid: with 1000 ms chunks, one that starts late at 2300 is
            // followed by one due at 3000.
            nextChunk = (t / options_.chunkMs + 1) * options_.chunkMs;
            item.key = keys.keyAt(t);
        }
        bool changed = false;
        const screen::Image* frame = screen_->grab(&changed);
        std::string problem;
        if (frame == nullptr) {
            problem = screen_->error();
        } else if (changed || item.key) {
            // A key chunk needs the whole picture even when nothing changed, so the encoder runs
            // for it regardless.
            item.payloads = encoder.encode(*frame, item.key);
            std::uint64_t bytes = 0;
            for (const auto& p : item.payloads) {
                bytes += p.size();
            }
            keys.written(bytes, item.key);
        }

        lock.lock();
        if (!problem.empty()) {
            failLocked(problem);
            continue;
        }
        // A still tick inside a chunk leaves no item, but one that starts a chunk goes in without
        // payloads so that the chunk is still opened.
        if (item.chunkStart || !item.payloads.empty()) {
            mux_.pushScreen(std::move(item));
        }
        // Without this, speech would be held back for as long as the screen stayed still, since
        // the mux waits for a possible earlier frame.
        mux_.screenSeenUntil(t);
        writerWake_.notify_one();
        tick += interval;
        // A grab that took longer than a tick: on with the next one due.
        const auto behind = Clock::now() - start_ - pausedTotal_;
        if (tick < behind) {
            // With ticks of 100 ms, a tick at 300 and the clock at 650, this gives 700: the missed
            // ticks are dropped, not made up in a burst.
            tick += (behind - tick) / interval * interval + interval;
        }
    }
    lock.unlock();
    // What the microphone heard up to now comes in before the end is marked.
    if (audio_) {
        // The lock must be free here, because the last packets arrive through the sink, which
        // takes it.
        audio_->stop();
    }
    lock.lock();
    MuxItem end;
    end.time = endTime;
    // This empty item carries the end time, so a still stretch after the last update counts
    // towards the recording's length.
    mux_.pushScreen(std::move(end));
    mux_.endScreen();
    mux_.endAudio();
    endTime_ = endTime;
    ended_ = true;
    endedWake_.notify_all();
    writerWake_.notify_one();
}

void Recorder::write(const MuxItem& item) {
    std::uint8_t description[rec::kChunkHeaderSize] = {};
    if (item.kind == MuxItem::Kind::Screen && item.chunkStart) {
        // A new chunk's first item closes the chunk before it. At the very first item there is
        // nothing pending to close.
        if (file_.pendingBytes() > 0) {
            screen::writeScreenDescription(description, screen_->width(), screen_->height(),
                                           chunkKey_);
            file_.SetTemplate(description);
            file_.Flush();
        }
        // Set only after the flush, because the description above belongs to the old chunk and
        // needs its key flag.
        chunkKey_ = item.key;
    }
    // Longer still stretches than a delay holds (a recording without speech paused at a
    // chunk's end cannot make one, but the format allows no more).
    while (item.time - lastTime_ > 0xFFFF) {
        // A gap of 70000 ms becomes an empty record of 65535 and a remaining delay of 4465. The
        // mux never hands out a time earlier than the last, so the subtraction cannot wrap.
        file_.AddRecord(rec::kScreenRecord, nullptr, 0, 0xFFFF);
        lastTime_ += 0xFFFF;
    }
    const auto delay = static_cast<std::uint32_t>(item.time - lastTime_);
    const std::uint8_t type =
        item.kind == MuxItem::Kind::Screen ? rec::kScreenRecord : rec::kAudioRecord;
    if (item.payloads.empty()) {
        // An item without payloads still needs a record, or its time would be lost.
        file_.AddRecord(type, nullptr, 0, delay);
    }
    for (std::size_t i = 0; i < item.payloads.size(); ++i) {
        const auto& p = item.payloads[i];
        // The payloads of one item share its time, so only the first carries the delay.
        file_.AddRecord(type, p.data(), static_cast<std::uint32_t>(p.size()), i == 0 ? delay : 0);
    }
    lastTime_ = item.time;
}

void Recorder::writeLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        std::optional<MuxItem> item;
        writerWake_.wait(lock, [&] {
            // next() takes the item out of the mux, so whatever wakes the writer, an item found
            // here must be written in this round.
            item = mux_.next();
            return item || marksChanged_ || mux_.finished();
        });
        if (marksChanged_) {
            const rec::SegmentBlockContent marks = marks_;
            // Cleared before the lock is released, so marks added during the rewrite set it again
            // and cause another one.
            marksChanged_ = false;
            lock.unlock();
            const std::vector<std::uint8_t> block = rec::buildSegmentBlock(marks);
            const bool ok =
                file_.RewriteSegmentBlock(block.data(), static_cast<std::uint32_t>(block.size()),
                                          static_cast<std::uint32_t>(marks.segments.size() + 1),
                                          static_cast<std::uint32_t>(marks.markers.size()));
            lock.lock();
            if (!ok) {
                failLocked("the segments and markers could not be written");
            }
        }
        if (item) {
            lock.unlock();
            write(*item);
            const bool failed = file_.writeFailed();
            const std::uint64_t bytes = rec::getU32(file_.header() + rec::fh::kFileLength);
            lock.lock();
            bytes_ = bytes;
            if (failed) {
                failLocked("cannot be written: a write failed (is the disk full?)");
            }
            // A failed write does not end this loop; it goes on emptying the mux until the capture
            // loop has ended both streams.
            continue;
        }
        if (mux_.finished()) {
            break;
        }
    }
    lock.unlock();
    std::uint8_t description[rec::kChunkHeaderSize] = {};
    // No later chunk start comes to close the last chunk, so its description is set here, ahead of
    // the commit.
    screen::writeScreenDescription(description, screen_->width(), screen_->height(), chunkKey_);
    file_.SetTemplate(description);
    const bool ok = file_.Commit();
    const std::uint64_t bytes = rec::getU32(file_.header() + rec::fh::kFileLength);
    lock.lock();
    bytes_ = bytes;
    if (!ok) {
        failLocked("cannot be written completely");
    }
}

bool Recorder::stop(std::string* error) {
    // A second call, such as the destructor's after an explicit stop, ends here.
    if (!running_) {
        return false;
    }
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        captureWake_.notify_all();
    }
    // The capture thread goes first: the writer cannot finish until that thread has ended the
    // streams.
    capture_.join();
    writer_.join();
    running_ = false;
    stopped_ = true;
    os::setTemporaryAttribute(path_, false);
    const std::lock_guard lock(mutex_);
    *error = error_;
    // Any error kept during the run counts, a screen that could not be read as well as a failed
    // write.
    return error_.empty();
}

} // namespace norvi::author
