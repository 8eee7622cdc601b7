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

namespace test {
class PlayerProbe;
}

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

    // State, for the host's commands and for tests. The clocks, the stop position and the
    // reader's ownership are the lock's: their getters wait for a tick in progress.
    std::uint32_t position() const { return position_; }
    std::uint32_t duration() const { return duration_; }
    std::uint32_t imageClock() const;
    std::uint32_t audioClock() const;
    std::uint32_t stopAt() const;
    bool playing() const { return playing_; }
    bool started() const { return started_; }
    bool showImages() const { return showImages_; }
    bool playAudio() const { return playAudio_; }
    bool idleScan() const { return idleScan_; }
    bool notifyEnabled() const { return notifyEnabled_; }
    bool seekPending() const { return seekPending_; }
    bool screenCleared() const { return screenCleared_; }
    bool dubbing() const { return dubbing_; }
    bool ownsReader() const;
    IReadFile* reader() const { return reader_; }
    bool hasAudio() const;
    CSnapshot& thumbnails() { return thumbnails_; }
    CAudioVolume& volume() { return volume_; }

protected:
    // The player lock, for the derived player's presentation and builders.
    os::RecursiveMutex& playerLock() const RETURN_CAPABILITY(lock_) { return lock_; }
    // The destructor's first step; derived players call it before their own members go.
    void Shutdown();
    void RefreshDuration();
    // The idle scan's pause: sleeps ms with the player's lock let go, so that commands and
    // edits do not wait for it. False when the scan must end: it was switched off,
    // playback started, or the reader or the caches changed meanwhile.
    bool ScanPause(os::RecursiveLock& held, std::uint32_t ms) REQUIRES(lock_);
    // Marks a change that a running scan must not build over.
    void ScanInvalidate() { ++scanEpoch_; }

    // The screen side of the clock, for ProcessImage: the time of the last screen record
    // read, moved on by each record's delay; ScreenEnded when the stream has no more.
    std::uint32_t imageTime() const REQUIRES(lock_) { return imageClock_; }
    void AddImageTime(std::uint32_t delay) REQUIRES(lock_) { imageClock_ += delay; }
    void ScreenEnded() { showImages_ = false; }
    // Both streams switched as they are, without a seek; the screen is cleared when it
    // goes off.
    void SetStreamFlags(bool images, bool audio);
    void SetIdleScan(bool on) { idleScan_ = on; }
    void SetScreenCleared(bool on) { screenCleared_ = on; }
    void SetNotifyEnabled(bool on) { notifyEnabled_ = on; }
    void SetNotifyWindow(os::WindowHandle window) { notifyWindow_ = window; }
    // The audio stream's time at the clock's 0: audio time is this plus the position.
    std::uint32_t audioOffset() const { return audioOffset_; }
    std::uint32_t readerVersion() const REQUIRES(lock_) { return readerVersion_; }

    // The audio output, made and opened if there is none.
    void OpenAudio() REQUIRES(lock_);
    // Speech to PCM through the audio output (null without it); ReleasePcm gives the
    // result back.
    void* ConvertAudio(std::uintptr_t kind, const void* data, std::uintptr_t length,
                       std::uint32_t* ioLength, std::uint32_t* ioValue, std::uint32_t* ioRate);
    void ReleasePcm(void* pcm) REQUIRES(lock_);

    // The narration: recording replaces audio playback until it ends.
    void StartNarration(os::WindowHandle window, const char16_t* path);
    void PauseNarration();
    void ResumeNarration();
    void EndNarration();

    // Thumbnails captured while playing: the slot that the picture shown at shownClock
    // goes into, or false when none is due; CaptureDone with the next slot to fill.
    bool CaptureSlot(std::uint32_t shownClock, std::uint32_t* from);
    void CaptureDone(std::uint32_t next) { thumbFrom_ = next; }

private:
    // Drives one operation of the scheduler at a time in the tests.
    friend class test::PlayerProbe;

    void ReleaseReader();
    std::uint32_t Heard() const;
    void Seek(std::uint32_t start, std::uint32_t stopAt);
    void StartClock();
    // The capture window of thumbnails from the position on.
    void FindCaptureWindow();
    void UpdateClock() REQUIRES(lock_);
    void AdvanceImages() REQUIRES(lock_);
    void CatchUpToAudio() REQUIRES(lock_);
    bool StepDue() REQUIRES(lock_);
    bool ApplySeek() REQUIRES(lock_);
    void NotifyPosition() REQUIRES(lock_);
    void CheckEnd() REQUIRES(lock_);
    void FeedAudio();
    // Drops what the audio output has queued and starts the record times afresh.
    void FlushAudio();
    // Stops audio output and destroys the audio component.
    void DropAudio() REQUIRES(lock_);
    void Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    void Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    // Set up before the timer thread starts (Init) and gone after it stopped (Shutdown);
    // only the owner's calls touch it.
    std::unique_ptr<CTimerEx> timer_;

    // The player lock: the timer thread holds it for a whole tick; the owner may take it
    // again.
    mutable os::RecursiveMutex lock_;

    // Guarded by lock_: the audio output, the reader of our own, the narration recorder,
    // and the read positions of both streams with the stop position, which only ticks and
    // commands holding the lock touch.
    std::unique_ptr<CNorviAudio> audio_ GUARDED_BY(lock_);
    std::unique_ptr<rec::CPlayFile> ownReader_ GUARDED_BY(lock_);
    bool ownsReader_ GUARDED_BY(lock_) = true;
    std::uint32_t readerVersion_ GUARDED_BY(lock_) = 0;
    std::unique_ptr<CRecordAudio> narration_ GUARDED_BY(lock_);
    std::uint32_t imageClock_ GUARDED_BY(lock_) = 0; // end of the last screen record read
    std::uint32_t audioClock_ GUARDED_BY(lock_) = 0; // end of the last audio record read
    std::uint32_t stopAt_ GUARDED_BY(lock_) = 0;
    bool audioResync_ GUARDED_BY(lock_) = false;  // the next sound is cut at the position
    bool audioStarved_ GUARDED_BY(lock_) = false; // a record waits for its time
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

    // Atomic: the run and its switches. Commands read and set them without the lock, so
    // that stopping, pausing, stepping or switching a stream or the scan never waits for a
    // tick (Seek clears playing_ before it takes the lock, to end the tick's driving); the
    // tick reads them under it.
    std::atomic<bool> playing_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> stepping_{false};
    std::atomic<std::uint32_t> stepSize_{0};
    std::atomic<bool> showImages_{true};
    std::atomic<bool> playAudio_{true};
    std::atomic<bool> idleScan_{true};
    std::atomic<bool> notifyEnabled_{false};
    std::atomic<bool> seekPending_{false};
    std::atomic<bool> screenCleared_{false};
    std::atomic<bool> dubbing_{false};
    // Atomic: the clock. StartClock and the stream switches read and set it on the
    // commands' thread without the lock; ticks move it under the lock.
    std::atomic<std::uint32_t> clockBase_{0};
    std::atomic<std::uint32_t> position_{0};
    std::atomic<std::uint32_t> duration_{0};
    // Atomic: the reader, set only under the lock; commands look whether there is one
    // before they wait for the lock.
    std::atomic<IReadFile*> reader_{nullptr};
    // Atomic: set under the lock with the reader, read without it by the host's thread,
    // which asks for the levels of the timeline (GetVolumeLevels).
    std::atomic<std::uint32_t> audioOffset_{0};
    // Atomic: set by its command and read by every notification, the commands' without
    // the lock.
    std::atomic<os::WindowHandle> notifyWindow_{0};
    // Atomic: the thumbnails still to capture while playing; StartClock sets them on the
    // commands' thread without the lock, painting under the lock moves them on.
    std::atomic<std::uint32_t> thumbFrom_{0};
    std::atomic<std::uint32_t> thumbNext_{0};
    // Atomic: bumped by the commands without the lock, so that a change never waits for a
    // scan tick; the scan checks it in ScanPause.
    std::atomic<std::uint32_t> scanEpoch_{0};
    // Locked inside (their own mutexes), filled by the scan and read by the host's thread.
    // Declared in this order so that the envelope goes first, then the thumbnail store.
    CSnapshot thumbnails_;
    CAudioVolume volume_;

    // The timer thread's only: its own hold of the lock during an idle-scan tick, let go
    // with the builder's in ScanPause.
    os::RecursiveLock* scanOuterLock_ = nullptr;
};

} // namespace norvi::nqt
