// The reader of a recording that is still being downloaded: the distribution layout read from
// an ArrivingFile as its bytes arrive, handed to the player through its reader interface.
//
// The two streams come out exactly as the player's own reader gives them from the working copy
// the editor makes of the same recording (per-stream delays, the screen stream carried to each
// chunk's end, the audio to the recording's end), so that every picture shows at the time it
// has there. Nothing is read past what has arrived:
//
// - a screen read that needs bytes still to come waits for them (the screen is read only as it
//   falls due); a download that stalls for the file's stall time, fails or is cancelled ends
//   the streams where the arrived records end;
// - an audio read answers "nothing yet" (no payload, delay 0) instead, since the player reads
//   the audio up to 21 s ahead and must not wait for it while pictures fall due. A second
//   audio read right after such an answer (the idle scan, which reads on in a loop) waits
//   like a screen read;
// - seeks wait for the bytes that hold the time sought, except seeks to 0.
//
// Thread-safe; meant for one player (its timer thread and the host's threads).
#pragma once

#include "ArrivingFile.h"
#include "engine/IReadFile.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace norvi::host {

class StreamReader final : public IReadFile {
public:
    explicit StreamReader(ArrivingFile& file);
    virtual ~StreamReader() = default;
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    std::int32_t Open(const char16_t* path) override; // 0: the data comes from the file given
    std::int32_t ReadNext(std::int32_t kind, const std::uint8_t** data, std::uint32_t* length,
                          std::uint32_t* delay, std::int32_t* chunkEnd) override;
    std::uint32_t GetLength() override;
    std::uint32_t SeekImage(std::uint32_t time) override;
    std::uint32_t SeekAudio(std::uint32_t time) override;
    std::uint32_t GetVersion() override;
    std::uint32_t GetAudioOffset() override { return 0; }
    std::int32_t IsScreenReset() override { return 0; }

    // Waits until the first key chunk has arrived whole (or the download ended with something
    // to play). False with *error saying why when there is nothing to play.
    bool waitPlayable(std::string* error);
    // While hidden, GetLength answers 0 (the player starts no idle scan over it).
    void hideLength(bool hide);

private:
    struct Item {
        std::uint64_t payload = 0; // file offset
        std::uint32_t length = 0;
        std::uint64_t position = 0; // the stream's position after the record
        bool chunkEnd = false;
    };
    struct Cursor {
        std::size_t next = 0;
        std::uint64_t time = 0; // position up to which the stream was delivered
        std::vector<std::uint8_t> buffer;
        std::chrono::steady_clock::time_point lastNothingYet{};
    };
    enum class Phase { Header, Block, ChunkHeader, Records, Done };

    // Parses what has arrived; true when something new was parsed.
    bool advance() /* REQUIRES: mutex_ */;
    // Parses, waiting for bytes as needed, until done() holds or the walk has ended.
    template <typename Done> void walkUntil(Done done) /* REQUIRES: mutex_ */;
    void endWalk() /* REQUIRES: mutex_ */;
    void fail(const std::string& error) /* REQUIRES: mutex_ */;
    void endChunk() /* REQUIRES: mutex_ */;
    void emit(std::vector<Item>& list, std::uint64_t payload, std::uint32_t length,
              std::uint64_t position) /* REQUIRES: mutex_ */;

    ArrivingFile& file_;
    std::mutex mutex_;
    // The walk over the arrived bytes (guarded by mutex_).
    Phase phase_ = Phase::Header;
    std::uint64_t pos_ = 0;      // next byte to parse
    std::uint64_t parsedAt_ = 0; // bytes arrived when the walk last stopped for more
    std::uint8_t header_[36] = {};
    std::uint64_t limit_ = 0; // the header's file length
    std::uint32_t chunksLeft_ = 0;
    std::uint64_t bodyEnd_ = 0;
    std::uint64_t time_ = 0; // the sum of every record's delay so far
    std::uint64_t screenCarry_ = 0;
    std::uint64_t audioCarry_ = 0;
    bool firstAudio_ = true;
    bool playable_ = false;
    bool walkDone_ = false;
    bool cancelled_ = false;
    bool hideLength_ = true;
    std::string error_;
    // What the walk found (guarded by mutex_).
    std::vector<Item> screen_;
    std::vector<Item> audio_;
    struct Key {
        std::size_t index = 0; // first screen item of a key chunk
        std::uint64_t time = 0;
    };
    std::vector<Key> keys_;
    Cursor screenCursor_;
    Cursor audioCursor_;
};

} // namespace norvi::host
