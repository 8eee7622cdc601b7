// A player made without its timer thread, whose state a test sets directly, so that one
// operation of the scheduler can be driven at a time, with the player's lock held as a tick
// holds it.
#pragma once

#include "NqtPlayer.h"
#include "player/NqtCommands.h"

#include <cstdint>

namespace norvi::nqt::test {

class PlayerProbe : public CNqtPlayer {
public:
    using CNqtPlayer::CNqtPlayer;

    // The lock of any player, as a scan tick or a command holds it.
    static os::RecursiveMutex& LockOf(CPlayerBase& player) RETURN_CAPABILITY(player.lock_) {
        return player.lock_;
    }

    void SetPlaying(bool on) { playing_ = on; }
    void SetPosition(std::uint32_t ms) { position_ = ms; }
    using CPlayerBase::SetIdleScan;
    void SetNotify(bool on) { notifyEnabled_ = on; }
    void SetView(os::WindowHandle window, os::DeviceContext* back) {
        Command(NQTCMD_SET_VIEW, window, reinterpret_cast<std::uintptr_t>(back), 0, 0);
    }
    using CPlayerBase::SetScreenCleared;
    void SetAudioClock(std::uint32_t ms) {
        os::RecursiveLock hold(lock_);
        audioClock_ = ms;
    }
    void SetResync(bool on) {
        os::RecursiveLock hold(lock_);
        audioResync_ = on;
    }
    void SetVersion(std::uint32_t v) {
        os::RecursiveLock hold(lock_);
        readerVersion_ = v;
    }
    void SetDuration(std::uint32_t ms) { duration_ = ms; }
    bool resync() const {
        os::RecursiveLock hold(lock_);
        return audioResync_;
    }
    bool starved() const {
        os::RecursiveLock hold(lock_);
        return audioStarved_;
    }
    void SetClockBase(std::uint32_t tick) { clockBase_ = tick; }
    void SetStopAt(std::uint32_t ms) {
        os::RecursiveLock hold(lock_);
        stopAt_ = ms;
    }
    void SetStarved(bool on) {
        os::RecursiveLock hold(lock_);
        audioStarved_ = on;
    }
    void SetPlayAudioFlag(bool on) { playAudio_ = on; }
    void SetImageClock(std::uint32_t ms) {
        os::RecursiveLock hold(lock_);
        imageClock_ = ms;
    }
    std::uint32_t clockBase() const { return clockBase_; }
    // As if the audio output reported that it is playing this position.
    void Hear(std::uint32_t ms) {
        os::RecursiveLock hold(lock_);
        audio_->OnPlayed(ms);
    }
    void MakeAudio() {
        os::RecursiveLock hold(lock_);
        OpenAudio();
    }

    os::RecursiveMutex& Lock() RETURN_CAPABILITY(lock_) { return lock_; }
    void AdvanceImages() {
        os::RecursiveLock hold(lock_);
        CPlayerBase::AdvanceImages();
    }
    void CatchUpToAudio() {
        os::RecursiveLock hold(lock_);
        CPlayerBase::CatchUpToAudio();
    }
    void UpdateClock() {
        os::RecursiveLock hold(lock_);
        CPlayerBase::UpdateClock();
    }
    using CPlayerBase::FeedAudio;
};

} // namespace norvi::nqt::test
