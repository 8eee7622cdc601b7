// The playback engine: the reader of the recording, one clock for the screen and audio
// streams, the timer thread that drives them and the notifications to the host's window.
// The screen and envelope work is the derived player's.
#pragma once

#include "AudioVolume.h"
#include "NorviAudio.h"
#include "RecordAudio.h"
#include "Snapshot.h"
#include "TimerEx.h"
#include "TimerHandler.h"
#include "engine/IReadFile.h"
#include "platform/Raster.h"
#include "platform/ThreadAnnotations.h"
#include "platform/Window.h"
#include "recording/PlayFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace norvi::nqt {

class CPlayerBase : public ITimerHandler {
public:
    static constexpr std::uint32_t kTickMs = 10;
    // How far the audio may be from the clock before the clock is pulled towards it.
    static constexpr std::uint32_t kAudioSlackMs = 1050;
    static constexpr std::uint32_t kQueueAheadMs = 21000;
    // The longest gap after the queued sound that the audio library fills with silence.
    static constexpr std::uint32_t kGapFillMs = 2100;
    // Bounded waits for the window that receives the waiting notifications.
    static constexpr std::uint32_t kSendTimeoutMs = 2000;

    CPlayerBase() = default;
    CPlayerBase(const CPlayerBase&) = delete;
    CPlayerBase& operator=(const CPlayerBase&) = delete;

    void OnTimer(std::uint32_t id) override;
    virtual ~CPlayerBase();
    // Lock, timer thread and audio output; what exists is kept.
    virtual void Init();
    virtual std::int32_t ProcessImage(std::int32_t paint) = 0;
    virtual void ClearScreen() = 0;
    virtual std::int32_t BuildThumbnails(std::uint32_t from, std::uint32_t to) = 0;
    virtual std::int32_t BuildVolume(std::uint32_t from, std::uint32_t to) = 0;
    virtual void Repaint(std::int32_t flag) = 0;
    // Presents what ProcessImage applied with paint set since the last present.
    virtual void PresentChanges() {}

    // Opens path with the player's own reader (reported as done even when it fails).
    void OpenFile(const char16_t* path);
    // Takes a reader that stays its giver's; null releases the current one.
    void AttachReader(IReadFile* reader);
    void Play(std::uint32_t start, std::uint32_t stopAt);
    void Pause();
    void Resume();
    void Step(std::uint32_t length);
    void Stop(bool notify, bool keepScreen, bool idleScanAfter);
    void SetShowImages(bool on);
    void SetPlayAudio(bool on);
    // Stops audio output and destroys the audio component (before the player goes).
    void ReleaseAudio();

    // State, for the host's commands and for tests.
    std::uint32_t position() const { return position_; }
    std::uint32_t duration() const { return duration_; }
    std::uint32_t imageClock() const { return imageClock_; }
    std::uint32_t audioClock() const { return audioClock_; }
    std::uint32_t stopAt() const { return stopAt_; }
    bool playing() const { return playing_; }
    bool started() const { return started_; }
    bool showImages() const { return showImages_; }
    bool playAudio() const { return playAudio_; }
    bool idleScan() const { return idleScan_; }
    bool notifyEnabled() const { return notifyEnabled_; }
    bool seekPending() const { return seekPending_; }
    bool screenCleared() const { return screenCleared_; }
    bool dubbing() const { return dubbing_; }
    bool ownsReader() const { return ownsReader_; }
    IReadFile* reader() const { return reader_; }
    bool hasAudio() const;
    CSnapshot& thumbnails() { return thumbnails_; }
    CAudioVolume& volume() { return volume_; }

protected:
    // The destructor's first step; derived players call it before their own members go.
    void Shutdown();
    void ReleaseReader();
    void RefreshDuration();
    std::uint32_t Heard() const;
    void Seek(std::uint32_t start, std::uint32_t stopAt);
    void StartClock();
    void UpdateClock() REQUIRES(lock_);
    void AdvanceImages();
    void CatchUpToAudio();
    bool StepDue();
    bool ApplySeek();
    void NotifyPosition();
    void CheckEnd();
    void FeedAudio();
    // The idle scan's pause: sleeps ms with the player's lock let go, so that commands and
    // edits do not wait for it. False when the scan must end: it was switched off,
    // playback started, or the reader or the caches changed meanwhile.
    bool ScanPause(os::RecursiveLock& held, std::uint32_t ms) REQUIRES(lock_);
    // Marks a change that a running scan must not build over.
    void ScanInvalidate() { ++scanEpoch_; }
    // Drops what the audio output has queued and starts the record times afresh.
    void FlushAudio();
    void Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    void Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    std::unique_ptr<CTimerEx> timer_;
    std::unique_ptr<CNorviAudio> audio_;
    std::atomic<IReadFile*> reader_{nullptr};
    std::unique_ptr<rec::CPlayFile> ownReader_;
    std::atomic<bool> ownsReader_{true};
    std::atomic<std::uint32_t> duration_{0};
    std::atomic<std::uint32_t> clockBase_{0};
    std::atomic<std::uint32_t> position_{0};
    std::atomic<std::uint32_t> imageClock_{0};
    std::atomic<std::uint32_t> audioClock_{0};
    std::atomic<std::uint32_t> audioOffset_{0};
    std::atomic<os::WindowHandle> notifyWindow_{0};
    std::atomic<os::WindowHandle> viewWindow_{0};
    std::atomic<os::DeviceContext*> viewDC_{nullptr};
    std::atomic<bool> showImages_{true};
    std::atomic<bool> playAudio_{true};
    std::atomic<bool> playing_{false};
    std::atomic<bool> notifyEnabled_{false};
    std::atomic<bool> seekPending_{false};
    std::atomic<std::uint32_t> stopAt_{0};
    std::atomic<std::uint32_t> readerVersion_{0};
    std::atomic<std::uint32_t> stepSize_{0};
    std::atomic<bool> stepping_{false};
    std::atomic<bool> idleScan_{true};
    // Declared in this order so that the envelope goes first, then the thumbnail store.
    CSnapshot thumbnails_;
    CAudioVolume volume_;
    std::atomic<std::uint32_t> thumbFrom_{0};
    std::atomic<std::uint32_t> thumbNext_{0};
    std::atomic<bool> screenCleared_{false};
    std::unique_ptr<CRecordAudio> narration_;
    std::atomic<bool> dubbing_{false};
    std::atomic<bool> started_{false};
    // The player lock: the timer thread holds it for a whole tick; the owner may take it
    // again.
    mutable os::RecursiveMutex lock_;
    std::atomic<bool> audioResync_{false};
    std::atomic<std::uint32_t> scanEpoch_{0};
    // The timer thread's own hold of the lock during an idle-scan tick, let go with the
    // builder's in ScanPause; touched only on the timer thread.
    os::RecursiveLock* scanOuterLock_ = nullptr;
    std::atomic<bool> audioStarved_{false};

private:
    // Guarded by lock_: the audio record read but not yet handed to the library (it waits
    // for its time).
    std::vector<std::uint8_t> audioCopy_ GUARDED_BY(lock_); // reused by every fed record
    bool audioHeld_ GUARDED_BY(lock_) = false;
    std::uint32_t audioStart_ GUARDED_BY(lock_) = 0;   // where its sound begins (audio time)
    std::uint32_t audioSoundMs_ GUARDED_BY(lock_) = 0; // length of its packets from there
    std::uint32_t audioSkip_ GUARDED_BY(lock_) = 0;    // bytes left out before a new position
    // Guarded by lock_: the end of the sound handed to the library since it was last opened
    // or flushed.
    bool queuedValid_ GUARDED_BY(lock_) = false;
    std::uint32_t queuedEnd_ GUARDED_BY(lock_) = 0;
    // Guarded by lock_: a record played at once after a silence; until the output reports
    // its time, the position it reports is the old one.
    bool awaitingHeard_ GUARDED_BY(lock_) = false;
    std::uint32_t awaitHeard_ GUARDED_BY(lock_) = 0;
};

} // namespace norvi::nqt
