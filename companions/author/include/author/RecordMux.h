// Puts the screen and speech of a recording into one time order, as the distribution layout
// stores them. Both streams arrive in their own order on their own threads, the speech
// late (a packet is whole only after its 300 ms were heard); an item leaves only once
// nothing earlier can still come. Not thread-safe: the recorder guards it with its lock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace norvi::author {

struct MuxItem {
    enum class Kind : std::uint8_t { Screen, Audio };
    Kind kind = Kind::Screen;
    // Recording time in ms: a screen update's frame time, a speech packet's end.
    std::uint64_t time = 0;
    // Screen: the update's payloads (none for a still tick that only starts a chunk or ends
    // the recording); audio: one payload, the packet chain.
    std::vector<std::vector<std::uint8_t>> payloads;
    // Screen items only: the first record of a new chunk, and whether that chunk is a key.
    bool chunkStart = false;
    bool key = false;
};

class RecordMux {
public:
    // How far the screen may run ahead of speech that has stopped coming (a stalled device)
    // before it is written anyway; the speech that comes later follows it.
    static constexpr std::uint64_t kMaxSpeechLag = 3000;

    explicit RecordMux(bool withAudio) : audioDone_(!withAudio) {}

    // Items of a stream come in time order.
    void pushScreen(MuxItem item);
    void pushAudio(MuxItem item);
    // The screen has been looked at up to `time`: its next item is later than that.
    void screenSeenUntil(std::uint64_t time);
    void endScreen() { screenDone_ = true; }
    void endAudio() { audioDone_ = true; }

    // The next item that may be written, in time order (at a tie the screen goes first),
    // with its time no earlier than the item before; nothing while an earlier one may still
    // come.
    std::optional<MuxItem> next();
    bool finished() const { return screenDone_ && audioDone_ && screen_.empty() && audio_.empty(); }
    std::size_t queued() const { return screen_.size() + audio_.size(); }

private:
    std::deque<MuxItem> screen_;
    std::deque<MuxItem> audio_;
    std::uint64_t screenSeen_ = 0;
    std::uint64_t audioSeen_ = 0; // end of the last packet
    std::uint64_t last_ = 0;      // time of the last item handed out
    bool screenDone_ = false;
    bool audioDone_;
};

} // namespace norvi::author
