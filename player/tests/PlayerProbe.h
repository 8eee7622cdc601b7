// A player made without its timer thread, whose state a test sets directly, so that one
// operation of the scheduler can be driven at a time.
#pragma once

#include "NqtPlayer.h"

#include <cstdint>

namespace norvi::nqt::test {

class PlayerProbe : public CNqtPlayer {
public:
    using CNqtPlayer::CNqtPlayer;

    void SetPlaying(bool on) { playing_ = on; }
    void SetPosition(std::uint32_t ms) { position_ = ms; }
    void SetIdleScan(bool on) { idleScan_ = on; }
    void SetNotify(bool on) { notifyEnabled_ = on; }
    void SetView(os::WindowHandle window, os::DeviceContext* back) {
        viewWindow_ = window;
        viewDC_ = back;
    }
    void SetScreenCleared(bool on) { screenCleared_ = on; }
    void SetAudioClock(std::uint32_t ms) { audioClock_ = ms; }
    void SetResync(bool on) { audioResync_ = on; }
    void SetVersion(std::uint32_t v) { readerVersion_ = v; }
    void SetDuration(std::uint32_t ms) { duration_ = ms; }
    bool resync() const { return audioResync_; }
    bool starved() const { return audioStarved_; }
    void SetClockBase(std::uint32_t tick) { clockBase_ = tick; }
    void SetStopAt(std::uint32_t ms) { stopAt_ = ms; }
    void SetStarved(bool on) { audioStarved_ = on; }
    void SetPlayAudioFlag(bool on) { playAudio_ = on; }
    void SetImageClock(std::uint32_t ms) { imageClock_ = ms; }
    std::uint32_t clockBase() const { return clockBase_; }
    // As if the audio output reported that it is playing this position.
    void Hear(std::uint32_t ms) { audio_->OnPlayed(ms); }
    void MakeAudio() {
        if (!audio_) {
            audio_ = std::make_unique<CNorviAudio>();
            audio_->OpenPlayback();
        }
    }

    os::RecursiveMutex& Lock() { return lock_; }
    using CPlayerBase::AdvanceImages;
    using CPlayerBase::CatchUpToAudio;
    using CPlayerBase::FeedAudio;
    using CPlayerBase::UpdateClock;
};

} // namespace norvi::nqt::test
