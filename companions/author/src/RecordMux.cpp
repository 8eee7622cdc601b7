#include "author/RecordMux.h"

#include <algorithm>
#include <utility>

namespace norvi::author {

void RecordMux::pushScreen(MuxItem item) {
    screenSeen_ = std::max(screenSeen_, item.time);
    screen_.push_back(std::move(item));
}

void RecordMux::pushAudio(MuxItem item) {
    audioSeen_ = std::max(audioSeen_, item.time);
    audio_.push_back(std::move(item));
}

void RecordMux::screenSeenUntil(std::uint64_t time) {
    screenSeen_ = std::max(screenSeen_, time);
}

std::optional<MuxItem> RecordMux::next() {
    std::deque<MuxItem>* from = nullptr;
    if (!screen_.empty() && (audio_.empty() || screen_.front().time <= audio_.front().time)) {
        // Speech ending at or before this frame may still be on its way.
        const std::uint64_t t = screen_.front().time;
        if (audioDone_ || !audio_.empty() || t <= audioSeen_ ||
            screenSeen_ > audioSeen_ + kMaxSpeechLag) {
            from = &screen_;
        }
    } else if (!audio_.empty()) {
        // A frame at this time or earlier may still be grabbed.
        if (screenDone_ || !screen_.empty() || audio_.front().time <= screenSeen_) {
            from = &audio_;
        }
    }
    if (from == nullptr) {
        return std::nullopt;
    }
    MuxItem item = std::move(from->front());
    from->pop_front();
    item.time = std::max(item.time, last_);
    last_ = item.time;
    return item;
}

} // namespace norvi::author
