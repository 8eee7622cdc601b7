/*
 * Delivers a recording as one sequence of screen and audio records, each with its time from the
 * start. open reads the file header and chooses between two layouts: one keeps both kinds in a
 * single sequence, read in stored order, while the other has a sequence per kind, and two cursors
 * are merged by time. next hides the difference, and the payload it hands out is meant to be used
 * before the following call. probeRecording runs through a whole recording in this way to find its
 * length and image size.
 */
#include "RecordingSource.h"

#include "recording/Format.h"
#include "screencodec/ScreenCodec.h"

#include <algorithm>
#include <vector>

namespace norvi::media {

namespace {

// Files with a lower version number are refused by open in both layouts.
constexpr std::uint32_t kFirstPacketVersion = 0x600;

} // namespace

// One stream of a working-layout file, read ahead by one record. The payload is copied:
// the reader's buffer changes with the next read of the kind.
struct RecordingSource::Cursor {
    Cursor(rec::CPlayFile& f, std::int32_t k) : file(f), kind(k) {}

    rec::CPlayFile& file;
    std::int32_t kind;
    // The running sum of the delays read so far: delays of 100, 0 and 250 put the records at 100,
    // 100 and 350.
    std::uint64_t position = 0;
    std::vector<std::uint8_t> payload;
    bool pending = false;
    bool ended = false;
    bool firstOfChunk = true;
    bool reset = false;

    void advance() {
        pending = false;
        while (!ended && !pending) {
            const std::uint8_t* data = nullptr;
            std::uint32_t length = 0, delay = 0;
            std::int32_t chunkEnd = 0;
            // Asked before the read, because ReadNext may step into the next chunk and the record
            // belongs to the one current now.
            const std::uint32_t chunk = file.currentChunk(kind);
            const std::int32_t r = file.ReadNext(kind, &data, &length, &delay, &chunkEnd);
            if (r < 0) {
                ended = true;
                return;
            }
            // A bare end of chunk without data or delay is no record. It only notes that the next
            // record opens a new chunk, and the loop reads on.
            if (r == 0 && chunkEnd && data == nullptr && length == 0 && delay == 0) {
                firstOfChunk = true;
                continue;
            }
            const rec::ChunkEntry* entry = file.chunk(kind, chunk);
            // True only for the first record of a key chunk; later records of the same chunk do
            // not reset anything.
            reset = firstOfChunk && entry != nullptr && rec::isKeyChunk(entry->header);
            firstOfChunk = chunkEnd != 0;
            position += delay;
            // A record without data leaves an empty payload but still counts as pending, so its
            // time is kept.
            payload.assign(data != nullptr ? data : nullptr,
                           data != nullptr ? data + length : nullptr);
            pending = true;
        }
    }
};

RecordingSource::RecordingSource() = default;
RecordingSource::~RecordingSource() = default;

std::string RecordingSource::open(const std::u16string& path) {
    std::uint8_t head[rec::kFileHeaderSize] = {};
    const os::FileHandle file = os::openFile(path, {});
    if (file == os::kInvalidFile) {
        return "cannot be opened";
    }
    std::size_t got = 0;
    const bool read = os::readAt(file, 0, head, sizeof head, &got);
    os::closeFile(file);
    if (!read || got < sizeof head) {
        return "is not a recording (shorter than its header)";
    }
    if (rec::hasMagic(head)) {
        distribution_ = std::make_unique<rec::COldPlayFile>();
        if (!distribution_->Open(path.c_str(), 0)) {
            return "is not a recording this program can read";
        }
        if (distribution_->GetVersion() < kFirstPacketVersion) {
            return "stores speech in a form older than audio packets";
        }
        return {};
    }
    // The second layout has zero where the first has its magic; any other value is refused.
    if (rec::getU32(head + rec::fh::kMagic) != 0) {
        return "is not a recording";
    }
    working_ = std::make_unique<rec::CPlayFile>();
    if (!working_->Open(path.c_str())) {
        return "is not a recording this program can read";
    }
    if (working_->GetVersion() < kFirstPacketVersion) {
        return "stores speech in a form older than audio packets";
    }
    screen_ = std::make_unique<Cursor>(*working_, rec::kScreenChunk);
    audio_ = std::make_unique<Cursor>(*working_, rec::kAudioChunk);
    // Both cursors must hold a record before the first call of next, which compares their
    // positions.
    screen_->advance();
    audio_->advance();
    return {};
}

bool RecordingSource::next(SourceRecord* record) {
    // False as well when open has not yet chosen a layout.
    return distribution_ ? nextDistribution(record) : working_ ? nextWorking(record) : false;
}

bool RecordingSource::nextDistribution(SourceRecord* record) {
    for (;;) {
        std::uint8_t type = 0;
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0, delay = 0;
        std::int32_t chunkEnd = 0;
        // Taken before NextRecord for the same reason as in Cursor: the read may move on to
        // another chunk.
        const std::uint32_t chunk = distribution_->currentChunk();
        const std::int32_t r = distribution_->NextRecord(&type, &data, &length, &delay, &chunkEnd);
        if (r < 0) {
            return false;
        }
        if (r == 0 && chunkEnd && type == 0) {
            continue;
        }
        // Added before the type is examined, so that skipped records still move the later ones to
        // their right time.
        clock_ += delay;
        if (type != rec::kScreenRecord && type != rec::kAudioRecord) {
            continue; // a record of no known stream only takes its time
        }
        *record = SourceRecord{};
        record->screen = type == rec::kScreenRecord;
        record->position = clock_;
        // Points into the reader's memory without a copy, unlike the working layout, where held_
        // keeps the bytes.
        if (data != nullptr && length != 0) {
            record->payload = std::span(data, length);
        }
        if (record->screen) {
            std::uint8_t header[rec::kChunkHeaderSize];
            // Only the first screen record taken from a chunk can reset, and only if that chunk is
            // a key chunk. Audio records in between do not touch screenChunk_.
            record->screenReset = chunk != screenChunk_ &&
                                  distribution_->GetChunkHeader(chunk, header) &&
                                  rec::isKeyChunk(header);
            screenChunk_ = chunk;
        }
        return true;
    }
}

bool RecordingSource::nextWorking(SourceRecord* record) {
    Cursor* c = nullptr;
    // The earlier record goes first, and at equal times the screen does: with both at 400, the
    // picture comes before the sound. Once one stream has ended, the other is read alone.
    if (screen_->pending && (!audio_->pending || screen_->position <= audio_->position)) {
        c = screen_.get();
    } else if (audio_->pending) {
        c = audio_.get();
    } else {
        return false;
    }
    // The payload moves into the source's keeping until the next call.
    held_.swap(c->payload);
    *record = SourceRecord{};
    record->screen = c == screen_.get();
    record->position = c->position;
    record->screenReset = record->screen && c->reset;
    if (!held_.empty()) {
        record->payload = std::span<const std::uint8_t>(held_);
    }
    // Must come last: it overwrites the cursor's position, reset and payload, which were needed
    // above. The bytes just handed out are in held_ by then and stay untouched.
    c->advance();
    return true;
}

std::string probeRecording(const std::u16string& path, SourceInfo* info) {
    RecordingSource source;
    if (std::string problem = source.open(path); !problem.empty()) {
        return problem;
    }
    *info = SourceInfo{};
    bool sized = false;
    {
        // The description of the first screen chunk names the image size.
        rec::COldPlayFile old;
        rec::CPlayFile working;
        std::uint8_t header[rec::kChunkHeaderSize];
        if (old.Open(path.c_str(), 0)) {
            info->version = old.GetVersion();
            // Stops at the first chunk whose header yields a size.
            for (std::uint32_t i = 0; i < old.chunkCount() && !sized; ++i) {
                if (old.GetChunkHeader(i, header)) {
                    sized = screen::readScreenDescription(header, &info->width, &info->height);
                }
            }
        } else if (working.Open(path.c_str())) {
            info->version = working.GetVersion();
            if (const rec::ChunkEntry* e = working.chunk(rec::kScreenChunk, 0)) {
                sized = screen::readScreenDescription(e->header, &info->width, &info->height);
            }
        }
    }
    // A fallback for recordings whose chunk headers gave no size: screen records are decoded until
    // one produces an image, and its size is used.
    screen::ScreenDecoder decoder;
    SourceRecord r;
    // Goes on to the end even when the size is known, since the duration is the position of the
    // latest record.
    while (source.next(&r)) {
        info->durationMs = std::max(info->durationMs, r.position);
        if (!sized && r.screen && !r.payload.empty() &&
            decoder.apply(r.payload.data(), r.payload.size()) && decoder.image().width != 0) {
            info->width = decoder.image().width;
            info->height = decoder.image().height;
            sized = true;
        }
    }
    if (!sized) {
        return "holds no screen image";
    }
    return {};
}

} // namespace norvi::media
