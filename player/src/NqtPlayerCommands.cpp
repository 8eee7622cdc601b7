// The player's command entry (codes 0x3000 to 0x3019) and its prepare-and-open entry.
#include "NqtPlayer.h"
#include "platform/Clock.h"
#include "player/NqtCommands.h"

namespace norvi::nqt {

void CNqtPlayer::PrepareAndOpen(std::uint32_t flags, const char16_t* path) {
    HostSetOption(39, 1);
    HostSetOption(40, 0);
    Init();
    if (path == nullptr) {
        return;
    }
    const std::uint32_t kind = flags & 0xF;
    if (kind == 0 || kind == 0xF) {
        OpenFile(path);
    }
}

std::uintptr_t CNqtPlayer::Command(std::uint32_t command, std::uintptr_t a, std::uintptr_t b,
                                   std::uintptr_t, std::uintptr_t d) {
    switch (command) {
    case NQTCMD_ATTACH: {
        ScanInvalidate(); // a scan that is under way must not build over this
        // Under the lock: no scan tick may add to the store or the envelope in between.
        os::RecursiveLock guard(lock_);
        AttachReader(reinterpret_cast<IReadFile*>(a));
        thumbnails_.Reset();
        volume_.Clear();
        idleScan_ = true;
        return 0;
    }
    case NQTCMD_SET_STREAMS:
        showImages_ = a != 0;
        if (a == 0) {
            os::RecursiveLock guard(lock_);
            screenCleared_ = false;
            ClearScreen();
            Repaint(0);
        }
        playAudio_ = b != 0;
        return 0;
    case NQTCMD_SET_VIEW:
        viewWindow_ = static_cast<os::WindowHandle>(a);
        viewDC_ = reinterpret_cast<os::DeviceContext*>(b);
        return 0;
    case NQTCMD_SET_NOTIFY: {
        // A paused run is ended too: nothing would end it during the wait below, and the
        // next start would wait for it once more.
        if (playing_ || started_) {
            Stop(false, false, false);
        }
        for (int i = 0; i < 21 && started_; ++i) {
            os::sleepMs(100);
        }
        idleScan_ = false;
        os::RecursiveLock guard(lock_);
        notifyEnabled_ = a != 0;
        return 0;
    }
    case NQTCMD_DETACH: {
        if (playing_) {
            Stop(false, false, false);
        }
        idleScan_ = false;
        AttachReader(nullptr);
        os::RecursiveLock guard(lock_);
        screenCleared_ = false;
        ClearScreen();
        Repaint(0);
        return 0;
    }
    case NQTCMD_QUERY_SETTLED:
        if (seekPending_) {
            return 0;
        }
        Repaint(0);
        return 1;
    case NQTCMD_SET_NOTIFY_WINDOW:
        notifyWindow_ = static_cast<os::WindowHandle>(a);
        return 0;
    case NQTCMD_PLAY: {
        {
            os::RecursiveLock guard(lock_);
            DiscardHeld();
            HostResetImage();
            if (!screenCleared_) {
                ClearScreen();
            }
        }
        Play(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
        return 0;
    }
    case NQTCMD_PAUSE:
        Pause();
        return 0;
    case NQTCMD_STOP:
        if (playing_ || notifyEnabled_) {
            Stop(a != 0, true, b != 0);
            os::sleepMs(100);
        }
        return 0;
    case NQTCMD_RESUME:
        Resume();
        return 0;
    case NQTCMD_STEP:
        Step(static_cast<std::uint32_t>(a));
        return 0;
    case NQTCMD_GET_MEDIA:
        return reinterpret_cast<std::uintptr_t>(media());
    case NQTCMD_TRIM_THUMBNAILS: {
        ScanInvalidate(); // a scan that is under way must not build over this
        os::RecursiveLock guard(lock_);
        if (reader_ != nullptr) {
            // d - b as a 32-bit difference: negative when a stretch went.
            thumbnails_.Shift(static_cast<std::uint32_t>(a),
                              static_cast<std::int32_t>(static_cast<std::uint32_t>(d) -
                                                        static_cast<std::uint32_t>(b)));
            RefreshDuration();
        }
        return 0;
    }
    case NQTCMD_CLEAR_THUMBNAILS: {
        ScanInvalidate(); // a scan that is under way must not build over this
        os::RecursiveLock guard(lock_);
        if (reader_ != nullptr) {
            thumbnails_.Clear();
            RefreshDuration();
        }
        return 0;
    }
    case NQTCMD_INSERT_LEVELS: {
        ScanInvalidate(); // a scan that is under way must not build over this
        os::RecursiveLock guard(lock_);
        volume_.InsertSpan(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                           static_cast<std::uint32_t>(d));
        RefreshDuration();
        return 0;
    }
    case NQTCMD_DELETE_LEVELS: {
        ScanInvalidate(); // a scan that is under way must not build over this
        os::RecursiveLock guard(lock_);
        volume_.DeleteSpan(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
        RefreshDuration();
        return 0;
    }
    case NQTCMD_SET_IDLE_SCAN: {
        if (playing_) {
            Stop(false, true, true);
        }
        // Never a wait for a whole tick: the work bitmap goes when the next build starts.
        // Switched on, the flag is simply taken: a scan under way goes on undisturbed, since
        // one cut off inside a record would decode that record's speech again on its next
        // pass and build levels that depend on when the switch came. Switched off, the
        // caller waits only for the scan's step under way: the scan pauses without the lock
        // and ends there, so that nothing reads the recording once the caller changes it.
        if (a == 0) {
            ScanInvalidate();
        }
        dropWork_ = true;
        idleScan_ = a != 0;
        if (a == 0) {
            os::RecursiveLock guard(lock_);
        }
        return 0;
    }
    case NQTCMD_SWITCH_STREAMS:
        if (playing_ && a == 0 && b == 0) {
            Pause();
        }
        SetShowImages(a != 0);
        SetPlayAudio(b != 0);
        return 0;
    case NQTCMD_DUB_START: {
        os::RecursiveLock guard(lock_);
        if (audio_) {
            audio_->StopPlayback();
            audio_.reset();
        }
        if (!narration_) {
            narration_ = std::make_unique<CRecordAudio>();
        }
        dubbing_ = true;
        narration_->Start(static_cast<os::WindowHandle>(a), reinterpret_cast<const char16_t*>(b));
        return 0;
    }
    case NQTCMD_DUB_PAUSE: {
        os::RecursiveLock guard(lock_);
        if (narration_ && dubbing_) {
            narration_->Pause();
        }
    }
        Pause();
        return 0;
    case NQTCMD_DUB_RESUME: {
        os::RecursiveLock guard(lock_);
        if (narration_ && dubbing_) {
            narration_->Resume();
        }
    }
        Resume();
        return 0;
    case NQTCMD_DUB_STOP: {
        os::RecursiveLock guard(lock_);
        if (narration_) {
            narration_->Stop(false);
            narration_.reset();
            dubbing_ = false;
        }
    }
        Stop(true, true, true);
        return 0;
    default:
        return 0;
    }
}

} // namespace norvi::nqt
