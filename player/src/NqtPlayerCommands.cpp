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
        os::RecursiveLock guard(playerLock());
        AttachReader(reinterpret_cast<IReadFile*>(a));
        thumbnails().Reset();
        volume().Clear();
        SetIdleScan(true);
        return 0;
    }
    case NQTCMD_SET_STREAMS:
        SetStreamFlags(a != 0, b != 0);
        return 0;
    case NQTCMD_SET_VIEW:
        viewWindow_ = static_cast<os::WindowHandle>(a);
        viewDC_ = reinterpret_cast<os::DeviceContext*>(b);
        return 0;
    case NQTCMD_SET_NOTIFY: {
        // A paused run is ended too: nothing would end it during the wait below, and the
        // next start would wait for it once more.
        if (playing() || started()) {
            Stop(false, false, false);
        }
        for (int i = 0; i < 21 && started(); ++i) {
            os::sleepMs(100);
        }
        SetIdleScan(false);
        os::RecursiveLock guard(playerLock());
        SetNotifyEnabled(a != 0);
        return 0;
    }
    case NQTCMD_DETACH: {
        if (playing()) {
            Stop(false, false, false);
        }
        SetIdleScan(false);
        AttachReader(nullptr);
        os::RecursiveLock guard(playerLock());
        SetScreenCleared(false);
        ClearScreen();
        Repaint(0);
        return 0;
    }
    case NQTCMD_QUERY_SETTLED:
        if (seekPending()) {
            return 0;
        }
        Repaint(0);
        return 1;
    case NQTCMD_SET_NOTIFY_WINDOW:
        SetNotifyWindow(static_cast<os::WindowHandle>(a));
        return 0;
    case NQTCMD_PLAY: {
        {
            os::RecursiveLock guard(playerLock());
            DiscardHeld();
            HostResetImage();
            if (!screenCleared()) {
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
        if (playing() || notifyEnabled()) {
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
        os::RecursiveLock guard(playerLock());
        if (reader() != nullptr) {
            // d - b as a 32-bit difference: negative when a stretch went.
            thumbnails().Shift(static_cast<std::uint32_t>(a),
                               static_cast<std::int32_t>(static_cast<std::uint32_t>(d) -
                                                         static_cast<std::uint32_t>(b)));
            RefreshDuration();
        }
        return 0;
    }
    case NQTCMD_CLEAR_THUMBNAILS: {
        ScanInvalidate(); // a scan that is under way must not build over this
        os::RecursiveLock guard(playerLock());
        if (reader() != nullptr) {
            thumbnails().Clear();
            RefreshDuration();
        }
        return 0;
    }
    case NQTCMD_INSERT_LEVELS: {
        ScanInvalidate(); // a scan that is under way must not build over this
        os::RecursiveLock guard(playerLock());
        volume().InsertSpan(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                            static_cast<std::uint32_t>(d));
        RefreshDuration();
        return 0;
    }
    case NQTCMD_DELETE_LEVELS: {
        ScanInvalidate(); // a scan that is under way must not build over this
        os::RecursiveLock guard(playerLock());
        volume().DeleteSpan(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
        RefreshDuration();
        return 0;
    }
    case NQTCMD_SET_IDLE_SCAN: {
        if (playing()) {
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
        SetIdleScan(a != 0);
        if (a == 0) {
            os::RecursiveLock guard(playerLock());
        }
        return 0;
    }
    case NQTCMD_SWITCH_STREAMS:
        if (playing() && a == 0 && b == 0) {
            Pause();
        }
        SetShowImages(a != 0);
        SetPlayAudio(b != 0);
        return 0;
    case NQTCMD_DUB_START:
        StartNarration(static_cast<os::WindowHandle>(a), reinterpret_cast<const char16_t*>(b));
        return 0;
    case NQTCMD_DUB_PAUSE:
        PauseNarration();
        return 0;
    case NQTCMD_DUB_RESUME:
        ResumeNarration();
        return 0;
    case NQTCMD_DUB_STOP:
        EndNarration();
        return 0;
    default:
        return 0;
    }
}

} // namespace norvi::nqt
