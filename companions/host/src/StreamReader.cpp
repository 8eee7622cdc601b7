/*
 * Turns a recording that is still arriving into a screen stream and an audio stream. advance walks
 * the header, chunks and records as far as the bytes reach and appends items to screen_ and
 * audio_; an item holds a file offset, a length and a time, and its payload is read from the file
 * when ReadNext hands it out. The walk goes forward once and is shared: a read or seek on either
 * stream drives it on, through walkUntil when it must wait, while each stream keeps its own
 * cursor. mutex_ guards all of this and stays held during those waits.
 */
#include "StreamReader.h"

#include "recording/Format.h"

#include <algorithm>
#include <iterator>

namespace norvi::host {

namespace {

// A longer audio payload is delivered as an empty item, so its time still counts.
constexpr std::uint32_t kMaxAudioPayload = 0x7FFFF;
// Audio that starts later than this gets a silence record of its own before it, as in the
// working copy.
constexpr std::uint64_t kLateAudioMs = 2300;
// A second audio read this soon after "nothing yet" comes from a loop, not from a tick.
constexpr auto kAudioRetry = std::chrono::milliseconds(5);

} // namespace

using namespace norvi::rec;

StreamReader::StreamReader(ArrivingFile& file) : file_(file) {}

// Ignores the path: the bytes come from the ArrivingFile given at construction.
std::int32_t StreamReader::Open(const char16_t*) {
    return 0;
}

void StreamReader::fail(const std::string& error) {
    if (error_.empty()) {
        error_ = error;
    }
    endWalk();
}

// position is the time in milliseconds from the start of the recording at which the item's delay
// has run out, not the delay itself. An item of length 0 carries no data and just lets time pass
// in its stream.
void StreamReader::emit(std::vector<Item>& list, std::uint64_t payload, std::uint32_t length,
                        std::uint64_t position) {
    list.push_back(Item{payload, length, position, false});
}

void StreamReader::endChunk() {
    // The screen stream is carried to the chunk's end, as the working copy does it.
    if (screenCarry_ > 0) {
        emit(screen_, 0, 0, time_);
        screenCarry_ = 0;
    }
    // Marked after the carry above, so that the flag lands on the item that reaches the chunk's
    // end.
    if (!screen_.empty()) {
        screen_.back().chunkEnd = true;
    }
    // One chunk walked to its end, with a key chunk seen by then, is enough to start playing.
    if (!keys_.empty()) {
        playable_ = true;
    }
    phase_ = chunksLeft_ > 0 ? Phase::ChunkHeader : Phase::Done;
    if (phase_ == Phase::Done) {
        endWalk();
    }
}

// Runs once, whatever ended the walk. Both streams are carried to time_, so that they end together
// even when the last records belonged to one of them.
void StreamReader::endWalk() {
    if (walkDone_) {
        return;
    }
    if (screenCarry_ > 0) {
        emit(screen_, 0, 0, time_);
        screenCarry_ = 0;
    }
    if (audioCarry_ > 0) {
        emit(audio_, 0, 0, time_);
        audioCarry_ = 0;
    }
    phase_ = Phase::Done;
    walkDone_ = true;
    if (!screen_.empty() || !audio_.empty()) {
        playable_ = true;
    }
}

// Walks until the arrived bytes run out. True means that something was parsed or the walk ended,
// so the caller looks again; false means that it must wait for more bytes or that walkDone_ was
// already set. A break in the switch leads to the code below it that handles missing bytes, while
// continue goes on with the next phase.
bool StreamReader::advance() {
    const ArrivingFile::Status status = file_.status();
    const std::uint64_t arrived = status.arrived;
    const bool more = status.state == ArrivingFile::State::Arriving;
    bool progress = false;
    const auto have = [&](std::uint64_t end) { return end <= arrived; };
    while (!walkDone_) {
        switch (phase_) {
        case Phase::Header: {
            if (!have(kFileHeaderSize)) {
                break;
            }
            file_.read(0, header_, kFileHeaderSize);
            if (!hasMagic(header_)) {
                fail("not a recording (no NQTF at its start)");
                return true;
            }
            if (getU32(header_ + fh::kVersion) > kMaxReadableVersion) {
                fail("a recording of version " + std::to_string(getU32(header_ + fh::kVersion)) +
                     ", above " + std::to_string(kMaxReadableVersion));
                return true;
            }
            limit_ = getU32(header_ + fh::kFileLength);
            chunksLeft_ = getU32(header_ + fh::kChunks);
            pos_ = kFileHeaderSize + getU16(header_ + fh::kOptional1) +
                   getU16(header_ + fh::kOptional2);
            const bool block =
                getU32(header_ + fh::kSegments) != 0 || getU16(header_ + fh::kMarkers) != 0;
            phase_ = block ? Phase::Block : Phase::ChunkHeader;
            progress = true;
            continue;
        }
        case Phase::Block: {
            if (!have(pos_ + kSegmentBlockHead)) {
                break;
            }
            std::uint8_t head[kSegmentBlockHead];
            file_.read(pos_, head, sizeof head);
            // The block is skipped unread. pos_ may now lie beyond the arrived bytes; the next
            // phase waits until they reach it.
            pos_ += kSegmentBlockHead + getU32(head);
            phase_ = Phase::ChunkHeader;
            progress = true;
            continue;
        }
        case Phase::ChunkHeader: {
            // The file length in the header also bounds the walk: without room for another chunk
            // header it ends, even if the chunk count promises more.
            if (chunksLeft_ == 0 || pos_ + kChunkHeaderSize > limit_) {
                endWalk();
                return true;
            }
            if (!have(pos_ + kChunkHeaderSize)) {
                break;
            }
            std::uint8_t chunk[kChunkHeaderSize];
            file_.read(pos_, chunk, sizeof chunk);
            --chunksLeft_;
            bodyEnd_ = pos_ + kChunkHeaderSize + getU32(chunk + ch::kBodyLength);
            pos_ += kChunkHeaderSize;
            if (isKeyChunk(chunk)) {
                // Index of the chunk's first screen item, still to be added, and the time before
                // its first record. SeekImage restarts from this pair.
                keys_.push_back(Key{screen_.size(), time_});
            }
            phase_ = Phase::Records;
            progress = true;
            continue;
        }
        case Phase::Records: {
            // Leftover bytes too few for a record header are skipped. A record that ran past the
            // body also ends up here, and pos_ is set back to the chunk's end.
            if (pos_ + kRecordHeaderSize > bodyEnd_) {
                pos_ = bodyEnd_;
                endChunk();
                progress = true;
                continue;
            }
            if (!have(pos_ + kRecordHeaderSize)) {
                break;
            }
            std::uint8_t head[kExtendedRecordHead];
            file_.read(pos_, head, kRecordHeaderSize);
            const RecordHeader h = decodeRecordHeader(head);
            std::uint64_t delay = h.delay;
            std::uint64_t next = pos_ + kRecordHeaderSize + h.length;
            std::uint32_t length = h.length;
            std::uint8_t type = h.type;
            if (h.type == kExtendedRecord) {
                if (!have(pos_ + kExtendedRecordHead)) {
                    break;
                }
                file_.read(pos_, head, kExtendedRecordHead);
                const ExtendedRecord e = decodeExtended(head);
                delay = e.delay;
                // An extended record becomes an empty screen item that contributes its delay. Its
                // trailer is stepped over and need not have arrived yet.
                next = pos_ + kExtendedRecordHead + e.trailer;
                length = 0;
                type = kScreenRecord;
            } else if (!have(std::min(next, bodyEnd_))) {
                break; // the payload is still on its way
            }
            const std::uint64_t payload = pos_ + kRecordHeaderSize;
            if (next > bodyEnd_) {
                length = 0; // a payload past its chunk's body is not delivered
            }
            time_ += delay;
            if (type == kScreenRecord) {
                emit(screen_, payload, length, time_);
                screenCarry_ = 0;
                audioCarry_ += delay;
            } else if (type == kAudioRecord) {
                if (length > kMaxAudioPayload) {
                    length = 0;
                }
                // Example: after 3000 ms of screen records, a first audio record with delay 100
                // gives an empty item at 3000 and the audio at 3100. After 2000 ms there is just
                // the audio item, at 2100.
                if (firstAudio_ && audioCarry_ > kLateAudioMs) {
                    emit(audio_, 0, 0, time_ - delay);
                }
                emit(audio_, payload, length, time_);
                audioCarry_ = 0;
                firstAudio_ = false;
                screenCarry_ += delay;
            } else {
                // A record of no known stream still takes its time in both.
                screenCarry_ += delay;
                audioCarry_ += delay;
            }
            pos_ = next;
            progress = true;
            continue;
        }
        case Phase::Done:
            endWalk();
            return true;
        }
        // Stopped for bytes still to come.
        if (!more) {
            // A record cut off by the end is dropped, as items are added only once their record
            // has been accepted whole.
            endWalk(); // they never will: the file ends here
            return true;
        }
        // The count taken on entry, not a fresh one: bytes that came in during the walk then end
        // the next waitBeyond at once instead of being slept through.
        parsedAt_ = arrived;
        return progress;
    }
    return progress;
}

// Walks and waits in turn until done holds, the walk ends or the file is cancelled, so callers
// must test afterwards which it was. Call it with mutex_ held; other calls on the reader block as
// long as it waits.
template <typename Done> void StreamReader::walkUntil(Done done) {
    for (;;) {
        if (cancelled_ || done()) {
            return;
        }
        if (advance()) {
            continue;
        }
        if (walkDone_) {
            return;
        }
        const ArrivingFile::Status status = file_.waitBeyond(parsedAt_);
        if (status.state == ArrivingFile::State::Cancelled) {
            cancelled_ = true;
            return;
        }
        if (status.state == ArrivingFile::State::Failed && status.arrived <= parsedAt_) {
            advance(); // ends the walk at the last whole record
        }
    }
}

// The most specific reason wins: a fault in the format, then cancelling, then a failed download,
// then an empty recording. *error is written only when the result is false.
bool StreamReader::waitPlayable(std::string* error) {
    std::lock_guard lock(mutex_);
    walkUntil([&] { return playable_ || walkDone_; });
    if (playable_ && error_.empty()) {
        return true;
    }
    if (!error_.empty()) {
        *error = error_;
    } else if (cancelled_) {
        *error = "cancelled";
    } else if (file_.status().state == ArrivingFile::State::Failed) {
        *error = file_.error();
    } else {
        *error = "the recording holds nothing to play";
    }
    return false;
}

// Affects GetLength alone; the walk and the reads go on as before.
void StreamReader::hideLength(bool hide) {
    std::lock_guard lock(mutex_);
    hideLength_ = hide;
}

// Returns -1 at the end of the stream, after cancelling or for an unknown kind, otherwise 0. A
// screen read waits for its item, while an audio read may return 0 with no data and no delay.
std::int32_t StreamReader::ReadNext(std::int32_t kind, const std::uint8_t** data,
                                    std::uint32_t* length, std::uint32_t* delay,
                                    std::int32_t* chunkEnd) {
    *data = nullptr;
    *length = 0;
    *delay = 0;
    *chunkEnd = 0;
    if (kind != kScreenStream && kind != kAudioStream) {
        return -1;
    }
    std::lock_guard lock(mutex_);
    std::vector<Item>& list = kind == kScreenStream ? screen_ : audio_;
    Cursor& cursor = kind == kScreenStream ? screenCursor_ : audioCursor_;
    for (;;) {
        if (cancelled_ || file_.status().state == ArrivingFile::State::Cancelled) {
            cancelled_ = true;
            return -1;
        }
        if (cursor.next < list.size()) {
            break;
        }
        if (advance()) {
            continue;
        }
        if (walkDone_) {
            return -1;
        }
        if (kind == kAudioStream) {
            const auto now = std::chrono::steady_clock::now();
            // Example: an audio read that finds nothing returns at once; another 2 ms later waits
            // below for an item, and one 20 ms later returns at once again.
            if (now - cursor.lastNothingYet > kAudioRetry) {
                cursor.lastNothingYet = now;
                return 0; // nothing yet; the player asks again on a later tick
            }
        }
        walkUntil([&] { return cursor.next < list.size(); });
    }
    const Item item = list[cursor.next++];
    *delay = static_cast<std::uint32_t>(item.position - std::min(item.position, cursor.time));
    // Delays are differences between positions: with the cursor at 3000, an item at 3100 gives
    // 100. The cursor never moves back, and the min above keeps the unsigned difference from
    // wrapping.
    cursor.time = std::max(cursor.time, item.position);
    *chunkEnd = item.chunkEnd ? 1 : 0;
    *length = item.length;
    if (item.length != 0) {
        // *data points into this buffer, which each stream has for itself, so it holds until the
        // next read of the same stream.
        cursor.buffer.resize(item.length);
        if (file_.read(item.payload, cursor.buffer.data(), item.length)) {
            *data = cursor.buffer.data();
        }
    }
    return 0;
}

std::uint32_t StreamReader::GetLength() {
    std::lock_guard lock(mutex_);
    // The header's duration counts units of 10 ms: 6000 is returned as 60000.
    return hideLength_ || phase_ == Phase::Header ? 0 : getU32(header_ + fh::kDuration) * 10;
}

std::uint32_t StreamReader::GetVersion() {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::Header ? 0 : getU32(header_ + fh::kVersion);
}

std::uint32_t StreamReader::SeekImage(std::uint32_t time) {
    std::lock_guard lock(mutex_);
    if (time == 0) {
        screenCursor_.next = 0;
        screenCursor_.time = 0;
        return 0;
    }
    // Waits until a screen item beyond the time is known, so a seek far ahead can block until the
    // download gets there.
    walkUntil([&] { return !screen_.empty() && screen_.back().position > time; });
    if (screen_.empty() || screen_.back().position <= time) {
        return 0; // at or past the end: the position stays
    }
    // The key chunk at or before the time: the screen is rebuilt from there.
    Key from;
    // Key times never decrease, so the last one not above the time is wanted: with keys at 0, 5000
    // and 9000, a seek to 7000 starts at 5000.
    for (const Key& key : keys_) {
        if (key.time > time) {
            break;
        }
        from = key;
    }
    screenCursor_.next = from.index;
    screenCursor_.time = from.time;
    return static_cast<std::uint32_t>(from.time);
}

std::uint32_t StreamReader::SeekAudio(std::uint32_t time) {
    std::lock_guard lock(mutex_);
    if (time == 0) {
        audioCursor_.next = 0;
        audioCursor_.time = 0;
        return 0;
    }
    walkUntil([&] { return !audio_.empty() && audio_.back().position > time; });
    const auto covering =
        std::upper_bound(audio_.begin(), audio_.end(), std::uint64_t{time},
                         [](std::uint64_t t, const Item& item) { return t < item.position; });
    if (covering == audio_.end()) {
        return 0;
    }
    // An item covers the span from the previous item's position up to its own. With items at 100,
    // 200 and 300, a seek to 150 picks the one at 200 and returns 100, and the next read reports a
    // delay of 100.
    const std::uint64_t start = covering == audio_.begin() ? 0 : std::prev(covering)->position;
    audioCursor_.next = static_cast<std::size_t>(covering - audio_.begin());
    audioCursor_.time = start;
    return static_cast<std::uint32_t>(start);
}

} // namespace norvi::host
