/*
 * Drives playback and the idle scan from one timer tick that holds lock_. While playing, OnTimer
 * carries out a waiting seek, corrects the clock against the sound being heard, feeds audio,
 * applies image records and checks for the end; otherwise it has the builders fill gaps in the
 * volume envelope and the thumbnails. The position is the tick count less clockBase_, so moving
 * clockBase_ is how the clock is held, hurried or slowed. Play, Step and Resume mostly set flags
 * and times, and the next ticks act on them. Seek has to come before StartClock, which derives
 * clockBase_ from position_.
 */
#include "PlayerBase.h"

#include "AudioPackets.h"
#include "platform/Clock.h"
#include "player/NqtCommands.h"

#include <algorithm>

namespace norvi::nqt {

namespace {

constexpr std::uint32_t kNewAudioFormat = 0x600; // audio records are packet chains from here

} // namespace

CPlayerBase::~CPlayerBase() {
    Shutdown();
}

// Can be called again, as each prepare-and-open does: an existing timer and output are kept. The
// first tick may run before OpenAudio, so the code that feeds sound tests audio_ for null.
void CPlayerBase::Init() {
    if (!timer_) {
        timer_ = std::make_unique<CTimerEx>(this, kTickMs);
        timer_->Register(PLAYER_TIMER_ID, kTickMs);
        timer_->Start();
    }
    os::RecursiveLock guard(lock_);
    OpenAudio();
}

// The volume builder calls this as well, so an output dropped earlier comes back when the scan has
// speech to convert.
void CPlayerBase::OpenAudio() {
    if (!audio_) {
        audio_ = std::make_unique<CNorviAudio>();
        audio_->OpenPlayback();
    }
}

void CPlayerBase::DropAudio() {
    if (audio_) {
        audio_->StopPlayback();
        audio_.reset();
    }
}

void* CPlayerBase::ConvertAudio(std::uintptr_t kind, const void* data, std::uintptr_t length,
                                std::uint32_t* ioLength, std::uint32_t* ioValue,
                                std::uint32_t* ioRate) {
    os::RecursiveLock guard(lock_);
    if (!audio_) {
        return nullptr;
    }
    return audio_->Convert(kind, data, length, ioLength, ioValue, ioRate);
}

void CPlayerBase::ReleasePcm(void* pcm) {
    if (audio_) {
        audio_->ReleaseMem(pcm);
    }
}

void CPlayerBase::Shutdown() {
    // Cleared before the timer is stopped, so that a build under way ends at its next pause
    // instead of working through its whole range.
    idleScan_ = false;
    playing_ = false;
    showImages_ = false;
    playAudio_ = false;
    // The tick in progress ends first: it may use the reader and the audio output.
    if (timer_) {
        // lock_ must not be held here: the tick needs it to finish, and waiting for the tick while
        // holding it would never end.
        timer_->Stop();
        timer_.reset();
    }
    {
        os::RecursiveLock guard(lock_);
        ReleaseReader();
        DropAudio();
        narration_.reset();
    }
    thumbFrom_ = 0;
    thumbNext_ = 0;
}

void CPlayerBase::ReleaseAudio() {
    // The scan ends at its next pause instead of holding the lock on.
    idleScan_ = false;
    os::RecursiveLock guard(lock_);
    DropAudio();
}

bool CPlayerBase::hasAudio() const {
    os::RecursiveLock guard(lock_);
    return audio_ != nullptr;
}

std::uint32_t CPlayerBase::imageClock() const {
    os::RecursiveLock guard(lock_);
    return imageClock_;
}

std::uint32_t CPlayerBase::audioClock() const {
    os::RecursiveLock guard(lock_);
    return audioClock_;
}

std::uint32_t CPlayerBase::stopAt() const {
    os::RecursiveLock guard(lock_);
    return stopAt_;
}

bool CPlayerBase::ownsReader() const {
    os::RecursiveLock guard(lock_);
    return ownsReader_;
}

// Destroys only a reader made by OpenFile; one from AttachReader is merely forgotten and stays the
// host's.
void CPlayerBase::ReleaseReader() {
    os::RecursiveLock guard(lock_);
    ScanInvalidate(); // a paused scan must not go on with the reader that goes
    if (ownsReader_) {
        ownReader_.reset();
    }
    reader_ = nullptr;
}

// A null or empty path leaves the present reader in place. A reader of our own is used again for
// the next file.
void CPlayerBase::OpenFile(const char16_t* path) {
    if (path == nullptr || path[0] == 0) {
        return;
    }
    os::RecursiveLock guard(lock_);
    // A reader that the host gave stays the host's: the file gets a reader of our own.
    if (reader_ == nullptr || !ownsReader_ || !ownReader_) {
        ReleaseReader();
        ownReader_ = std::make_unique<rec::CPlayFile>(true);
        reader_ = ownReader_.get();
    }
    ownsReader_ = true;
    IReadFile* r = reader_;
    r->Open(path);
    readerVersion_ = r->GetVersion();
    duration_ = r->GetLength();
    audioOffset_ = r->GetAudioOffset();
}

// Null detaches. The version, length and offset then keep their last values, and the idle tick
// tests reader_ before it uses them.
void CPlayerBase::AttachReader(IReadFile* reader) {
    os::RecursiveLock guard(lock_);
    ReleaseReader();
    reader_ = reader;
    ownsReader_ = false;
    if (reader != nullptr) {
        readerVersion_ = reader->GetVersion();
        duration_ = reader->GetLength();
        audioOffset_ = reader->GetAudioOffset();
    }
}

void CPlayerBase::RefreshDuration() {
    os::RecursiveLock guard(lock_);
    if (IReadFile* r = reader_) {
        duration_ = r->GetLength();
    }
}

// 0 means either no output or no position reported yet; UpdateClock also asks loaded() to tell the
// two apart.
std::uint32_t CPlayerBase::Heard() const {
    os::RecursiveLock guard(lock_);
    return audio_ ? audio_->heard() : 0;
}

// Does not wait for the window's thread, so the tick can call it with lock_ held.
void CPlayerBase::Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    os::postMessage(notifyWindow_, message, wParam, lParam);
}

void CPlayerBase::Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    // Bounded: the window's thread may be waiting for our lock inside a command.
    std::intptr_t result = 0;
    os::sendMessageTimeout(notifyWindow_, message, wParam, lParam, kSendTimeoutMs, &result);
}

void CPlayerBase::OnTimer(std::uint32_t id) {
    os::RecursiveLock guard(lock_);
    if (playing_) {
        // Until a step falls due the whole tick is skipped: clock, sound and picture stay where
        // they are.
        if (stepping_ && !StepDue()) {
            return;
        }
        if (seekPending_ && !ApplySeek()) {
            return;
        }
        // A step past the end stopped the player inside the seek.
        if (!playing_ || id != PLAYER_TIMER_ID) {
            return;
        }
        UpdateClock();
        if (playAudio_ && playing_) {
            // A stopAt_ of 0 means play to the end. A held record keeps the sound going past the
            // stop test, because audioClock_ already counts its span although it has not been
            // handed on.
            if (stopAt_ != 0 && audioClock_ >= stopAt_ && !audioHeld_) {
                playAudio_ = false;
            } else if (audioHeld_ || audioClock_ < audioOffset_ + position_ + kQueueAheadMs) {
                FeedAudio();
            }
        }
        if (showImages_ && playing_) {
            if (stopAt_ != 0 && imageClock_ >= stopAt_) {
                showImages_ = false;
            } else {
                AdvanceImages();
                if (playAudio_) {
                    CatchUpToAudio();
                }
            }
        }
        // Taken anew, since decoding pictures above used time that UpdateClock did not see.
        position_ = os::tickCount() - clockBase_;
        NotifyPosition();
        CheckEnd();
        return;
    }
    // The builders let this hold go too while they pause.
    scanOuterLock_ = &guard;
    // Declared after guard and so destroyed before it, while lock_ is still held: scanOuterLock_
    // must not outlive the guard it points to, or a later ScanPause would unlock a dead object.
    struct Forget {
        os::RecursiveLock** outer;
        ~Forget() { *outer = nullptr; }
    } forget{&scanOuterLock_};
    IReadFile* r = reader_;
    if (idleScan_ && r != nullptr && duration_ > 0) {
        thumbnails_.SetDuration(duration_);
        // The envelope runs on audio time, which is the position plus audioOffset_: an offset of
        // 200 and a duration of 10000 give 10200.
        volume_.SetDuration(audioOffset_ + duration_);
        // Limits what one tick asks for to 30 thumbnail slots. If the interval were 1000 ms, a gap
        // starting at 5000 would be built to 35000 at most; the sums below are made in 64 bits so
        // that they cannot wrap.
        const std::uint32_t span = 30 * thumbnails_.Interval();
        std::uint32_t from = 0;
        std::uint32_t to = 0;
        if (volume_.GetMissingRange(&from, &to)) {
            BuildVolume(from, static_cast<std::uint32_t>(
                                  std::min<std::uint64_t>(to, std::uint64_t{from} + span)));
        }
        if (thumbnails_.GetMissingRange(&from, &to)) {
            to =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(to, std::uint64_t{from} + span));
            ClearScreen();
            BuildThumbnails(from, to);
        }
    }
}

// Chooses between free-running time (elapsed) and the output's report (heard). Elapsed time is
// taken as it is while nothing queued is audible or audio is off; otherwise the clock is nudged
// towards the sound instead of being set to it.
void CPlayerBase::UpdateClock() {
    const std::uint32_t now = os::tickCount();
    std::uint32_t elapsed = now - clockBase_;
    const std::uint32_t heard = Heard();
    const std::uint32_t position = position_;
    if (awaitingHeard_ && heard != 0 && heard >= awaitHeard_) {
        awaitingHeard_ = false;
    }
    // While no queued sound is being heard, the output's position says nothing about now.
    const bool silent =
        audioStarved_ || awaitingHeard_ || (queuedValid_ && audioOffset_ + position >= queuedEnd_);
    if (silent && playAudio_) {
        position_ = elapsed;
    } else if (heard == 0) {
        const bool loaded = audio_ && audio_->loaded();
        // Only sound already handed on is worth waiting for: speech that starts late in
        // the recording must not hold the clock.
        if (playAudio_ && loaded && position == 0 && queuedValid_) {
            clockBase_ = now; // wait for the audio output to report a position
        } else {
            position_ = elapsed;
        }
    } else if (!playAudio_) {
        position_ = elapsed;
    } else if (heard > position + kAudioSlackMs) {
        // The sound is ahead, so the clock gains 100 ms a tick: at tick 10000 a base of 8000
        // becomes 7900 and the position 2100 instead of 2000.
        clockBase_ -= 100;
        position_ = now - clockBase_;
    } else if (heard + kAudioSlackMs < position || elapsed > heard + 300) {
        // In the last 2100 ms before the stop time the clock is not slowed any more: with stopAt_
        // at 10000, from 7900 on.
        const bool nearStop = stopAt_ != 0 && elapsed + 2100 >= stopAt_;
        if (!nearStop && elapsed > position + 1) {
            // The sound lags, so only half of the time passed is counted: from position 1000 with
            // 1040 elapsed the clock goes to 1020. Moving clockBase_ as well makes the next tick
            // continue from there.
            elapsed = position + (elapsed - position) / 2;
            clockBase_ = now - elapsed;
        }
        position_ = elapsed;
    } else {
        position_ = elapsed;
    }
}

// Applies the records that are due. Decoding takes time, so the position is renewed after each
// record, and the loop ends once imageClock_ lies beyond it, the stop time is reached or
// ProcessImage has no more to give.
void CPlayerBase::AdvanceImages() {
    if (imageClock_ > position_) {
        return;
    }
    bool applied = false;
    while (ProcessImage(1) == 1) {
        applied = true;
        position_ = os::tickCount() - clockBase_;
        if ((stopAt_ != 0 && stopAt_ <= position_) || position_ < imageClock_) {
            break;
        }
    }
    // The position is told once the picture of it is painted.
    PresentChanges();
    if (applied) {
        NotifyPosition();
    }
}

// Moves the clock up to the sound in jumps of kAudioSlackMs and draws the records of each jump, so
// the picture passes through the stages between. With the sound two and a half slacks ahead it
// makes about two jumps. It breaks off early when no record is due before heard.
void CPlayerBase::CatchUpToAudio() {
    const std::uint32_t heard = Heard();
    while (heard > position_ + kAudioSlackMs) {
        position_ += kAudioSlackMs;
        clockBase_ = os::tickCount() - position_;
        if (imageClock_ >= heard) {
            break;
        }
        AdvanceImages();
        NotifyPosition();
    }
}

bool CPlayerBase::StepDue() {
    if (position_ < os::tickCount() - clockBase_) {
        // The step is cut at the stop time: from 2000 with a step of 500 and stopAt_ at 2300 the
        // new position is 2300.
        std::uint32_t p = position_ + stepSize_;
        if (stopAt_ != 0 && stopAt_ < p) {
            p = stopAt_;
        }
        position_ = p;
        seekPending_ = true;
        return true;
    }
    return false;
}

// Brings the picture to position_ by applying records without painting and then repainting once.
// False tells the tick to give up, as the player was stopped on the way.
bool CPlayerBase::ApplySeek() {
    const bool wasStepping = stepping_;
    if (showImages_) {
        while (imageClock_ < position_) {
            if (!playing_) {
                return false;
            }
            if (ProcessImage(0) == 0) {
                if (notifyEnabled_ && !playing_) {
                    return false;
                }
                break;
            }
        }
        // The next record lies beyond the stop time, so without notification the run ends here
        // with its last picture kept.
        if (stopAt_ != 0 && stopAt_ < imageClock_ && !notifyEnabled_) {
            Stop(false, true, true);
            return false;
        }
        Repaint(0);
        if (wasStepping) {
            // The walk took time; the clock is set so that it runs on from position_ and does not
            // skip that time.
            clockBase_ = os::tickCount() - position_;
            if (position_ > duration_) {
                position_ = duration_.load();
                Stop(true, false, true);
            }
            if (playAudio_) {
                if (IReadFile* r = reader_) {
                    FlushAudio();
                    audioResync_ = true;
                    audioClock_ = r->SeekAudio(audioOffset_ + position_);
                }
            }
            // Each Step command moves once. playing_ stays set, so the following ticks run at
            // normal speed unless another Step or a Pause arrives.
            stepping_ = false;
            if (notifyEnabled_) {
                Post(NQTMSG_POSITION, position_, 0);
                seekPending_ = false;
                return true;
            }
        } else {
            if (IReadFile* r = reader_) {
                audioClock_ = r->SeekAudio(audioOffset_ + position_);
            }
            clockBase_ = os::tickCount() - position_;
        }
    }
    seekPending_ = false;
    return true;
}

// Positions past the end or the stop time are not told: with stopAt_ at 8000, a tick at 8012 posts
// nothing.
void CPlayerBase::NotifyPosition() {
    const std::uint32_t p = position_;
    if (notifyEnabled_ && p <= duration_ && (stopAt_ == 0 || p <= stopAt_)) {
        Post(NQTMSG_POSITION, p, 0);
    }
}

void CPlayerBase::CheckEnd() {
    if (!playAudio_ && !showImages_ && (stopAt_ == 0 || stopAt_ <= position_)) {
        // A run to the end of the recording clears the screen, while one with a stop time keeps
        // the last picture.
        const bool keep = !(stopAt_ == 0 && playing_);
        Stop(notifyEnabled_, keep, true);
    }
}

void CPlayerBase::Seek(std::uint32_t start, std::uint32_t stopAt) {
    if (reader_ == nullptr) {
        return;
    }
    // Cleared before the lock is asked for, so that a tick busy in ApplySeek leaves its loop and
    // gives the lock up soon.
    playing_ = false;
    os::sleepMs(20);
    os::RecursiveLock guard(lock_);
    ClearScreen();
    // From 0 without notification only the cleared screen is shown: no stream is placed, and Play
    // does not start the clock either.
    if (start == 0 && !notifyEnabled_) {
        Repaint(0);
        return;
    }
    // Read again under the lock, as the reader may have gone during the sleep.
    IReadFile* r = reader_;
    if (r == nullptr) {
        return;
    }
    imageClock_ = r->SeekImage(start);
    // What was queued for the old position must not be heard at the new one.
    FlushAudio();
    audioClock_ = r->SeekAudio(audioOffset_ + start);
    // At tick 50000 a start of 3000 gives a base of 47000, so the elapsed time begins at 3000.
    clockBase_ = os::tickCount() - start;
    stopAt_ = stopAt;
    position_ = start;
    seekPending_ = true;
}

void CPlayerBase::FindCaptureWindow() {
    std::uint32_t from = 0;
    std::uint32_t next = 0;
    if (thumbnails_.GetMissingRangeNear(position_, &from, &next)) {
        thumbFrom_ = from;
        thumbNext_ = next;
    } else {
        // Nothing is missing: the capture window is used up.
        thumbFrom_ = duration_.load();
        // With both ends at duration_, CaptureSlot answers false without searching the store
        // again.
        thumbNext_ = duration_.load();
    }
}

// Tells whether the picture at shownClock may fill the slot at thumbFrom_: it must be at least
// kReachMs past the slot's start, and notification must be on. A used-up window is looked up once
// more first.
bool CPlayerBase::CaptureSlot(std::uint32_t shownClock, std::uint32_t* from) {
    if (shownClock >= thumbNext_ && thumbFrom_ >= thumbNext_) {
        if (thumbNext_ >= duration_) {
            return false;
        }
        FindCaptureWindow();
        if (shownClock >= thumbNext_ && thumbFrom_ >= thumbNext_) {
            return false;
        }
    }
    if (shownClock >= std::uint64_t{thumbFrom_} + CSnapshot::kReachMs && notifyEnabled_) {
        *from = thumbFrom_;
        return true;
    }
    return false;
}

void CPlayerBase::StartClock() {
    if (notifyEnabled_) {
        thumbnails_.SetDuration(duration_);
        FindCaptureWindow();
    } else {
        thumbFrom_ = 0;
        thumbNext_ = 0;
    }
    // The window hears of the start first: its answer may take a while, and sound and
    // clock must start together, when the first tick can feed the output at once.
    if (!dubbing_ && notifyEnabled_) {
        Send(NQTMSG_STARTED, 0, 0);
    }
    if (!dubbing_) {
        os::RecursiveLock guard(lock_);
        if (!audio_) {
            audio_ = std::make_unique<CNorviAudio>();
        }
        audio_->StartPlayback();
    }
    // Time spent paused drops out: paused at 4000 and resumed at tick 90000, the base is 86000.
    clockBase_ = os::tickCount() - position_;
    started_ = true;
    // Set last, so that no tick plays with the old clockBase_. started_ stays set through a pause
    // and is cleared only by Stop.
    playing_ = true;
}

void CPlayerBase::Play(std::uint32_t start, std::uint32_t stopAt) {
    // Waits up to 2.1 seconds (21 times 100 ms) for an earlier run to be ended by Stop, then goes
    // on regardless.
    for (int i = 0; i < 21 && started_; ++i) {
        os::sleepMs(100);
    }
    playing_ = false;
    // The scan moves the same reader through the recording, so it is switched off and the image
    // stream placed again before playing.
    if (idleScan_ && !screenCleared_) {
        idleScan_ = false;
        os::RecursiveLock guard(lock_);
        if (IReadFile* r = reader_) {
            imageClock_ = r->SeekImage(start);
        }
        ClearScreen();
        seekPending_ = true;
    }
    screenCleared_ = false;
    idleScan_ = false;
    Seek(start, stopAt);
    if (start != 0 || notifyEnabled_) {
        {
            os::RecursiveLock guard(lock_);
            if (start != 0 && playAudio_) {
                // The record found for start may begin before it; FeedAudio then cuts off the
                // packets that lie earlier.
                audioResync_ = true;
            }
        }
        StartClock();
    }
}

// Leaves position_ and started_ as they are, so that StartClock can go on from the same place.
void CPlayerBase::Pause() {
    stepping_ = false;
    playing_ = false;
    if (!dubbing_) {
        os::RecursiveLock guard(lock_);
        if (audio_) {
            audio_->PausePlayback();
        }
    }
    if (notifyEnabled_) {
        Post(NQTMSG_PAUSED, 0, 0);
    }
}

void CPlayerBase::Resume() {
    stepping_ = false;
    playing_ = false;
    StartClock();
}

void CPlayerBase::Step(std::uint32_t length) {
    // Set before stepping_, because a tick may act on the flag at once.
    stepSize_ = length;
    stepping_ = true;
    if (!playing_) {
        StartClock();
    }
}

// Ends a run and resets its times. If the player is paused or idle, only the output is stopped and
// started_ cleared: no message is sent, and the position, stop time and notification flag remain.
void CPlayerBase::Stop(bool notify, bool keepScreen, bool idleScanAfter) {
    os::RecursiveLock guard(lock_);
    if (playing_) {
        idleScan_ = false;
        playing_ = false;
        // Play does not switch the streams on again, so they have to be set anew for the next run.
        showImages_ = false;
        playAudio_ = false;
        stepping_ = false;
        if (!dubbing_) {
            if (audio_) {
                audio_->StopPlayback();
            }
            audioStarved_ = false;
            FlushAudio();
        }
        if (notifyEnabled_ && notify) {
            // Sent before the reset below, while stopAt_ still holds this run's value. The
            // notification flag falls afterwards, so a run reports its stop once.
            Send(NQTMSG_STOPPED, stopAt_, keepScreen ? 1 : 0);
        }
        audioClock_ = 0;
        imageClock_ = 0;
        position_ = 0;
        clockBase_ = 0;
        if (stopAt_ == 0 && !keepScreen) {
            screenCleared_ = false;
            ClearScreen();
            Repaint(1);
        } else {
            stopAt_ = 0;
            Repaint(0);
        }
        notifyEnabled_ = false;
        if (narration_ && dubbing_) {
            narration_->Stop(true);
            dubbing_ = false;
            idleScan_ = false;
        } else {
            idleScan_ = idleScanAfter;
        }
    } else if (!dubbing_) {
        if (audio_) {
            audio_->StopPlayback();
        }
        audioStarved_ = false;
    }
    started_ = false;
}

void CPlayerBase::SetShowImages(bool on) {
    if (showImages_ == on) {
        return;
    }
    showImages_ = on;
    const std::uint32_t now = os::tickCount();
    if (!on) {
        os::RecursiveLock guard(lock_);
        screenCleared_ = false;
        ClearScreen();
        Repaint(0);
    } else if (reader_ != nullptr && clockBase_ < now) {
        os::RecursiveLock guard(lock_);
        if (IReadFile* r = reader_) {
            imageClock_ = r->SeekImage(now - clockBase_);
        }
        // Records up to the present time must be applied before the picture is right; the next
        // tick does that in ApplySeek.
        seekPending_ = true;
    }
}

void CPlayerBase::SetPlayAudio(bool on) {
    if (playAudio_ == on) {
        return;
    }
    {
        os::RecursiveLock guard(lock_);
        if (on) {
            audioStarved_ = false;
            if (audio_ && !dubbing_) {
                audio_->StartPlayback();
            }
        }
        // Done in both directions: switching off must silence what is queued, and switching on
        // must not replay an old record still held.
        FlushAudio();
    }
    playAudio_ = on;
    const std::uint32_t now = os::tickCount();
    if (playAudio_ && reader_ != nullptr && clockBase_ < now) {
        os::RecursiveLock guard(lock_);
        audioResync_ = true;
        if (IReadFile* r = reader_) {
            // The current position in audio time: an offset of 200, tick 52000 and base 47000 give
            // 5200.
            audioClock_ = r->SeekAudio(audioOffset_ + now - clockBase_);
        }
    }
}

// Unlike SetShowImages and SetPlayAudio this places neither stream and leaves the queue alone, so
// it suits a player about to start, where Seek does both.
void CPlayerBase::SetStreamFlags(bool images, bool audio) {
    showImages_ = images;
    if (!images) {
        os::RecursiveLock guard(lock_);
        screenCleared_ = false;
        ClearScreen();
        Repaint(0);
    }
    playAudio_ = audio;
}

void CPlayerBase::StartNarration(os::WindowHandle window, const char16_t* path) {
    os::RecursiveLock guard(lock_);
    DropAudio();
    if (!narration_) {
        narration_ = std::make_unique<CRecordAudio>();
    }
    // From here StartClock, Pause, Stop and FlushAudio leave the playback output alone.
    dubbing_ = true;
    narration_->Start(window, path);
}

void CPlayerBase::PauseNarration() {
    {
        os::RecursiveLock guard(lock_);
        if (narration_ && dubbing_) {
            narration_->Pause();
        }
    }
    Pause();
}

void CPlayerBase::ResumeNarration() {
    {
        os::RecursiveLock guard(lock_);
        if (narration_ && dubbing_) {
            narration_->Resume();
        }
    }
    // Called without the lock, as StartClock may wait for the window's answer.
    Resume();
}

void CPlayerBase::EndNarration() {
    {
        os::RecursiveLock guard(lock_);
        if (narration_) {
            narration_->Stop(false);
            narration_.reset();
            // Cleared before Stop, which then takes its ordinary path for a running player and
            // lets the idle scan resume instead of keeping it off.
            dubbing_ = false;
        }
    }
    Stop(true, true, true);
}

// Lets held (and the tick's outer hold) go for the pause and takes them again, which the
// analysis cannot follow through the references: it is told only that lock_ is held on entry
// and on return.
bool CPlayerBase::ScanPause(os::RecursiveLock& held, std::uint32_t ms) NO_THREAD_SAFETY_ANALYSIS {
    // Noted before the lock goes: the epoch reveals a change that leaves the same reader attached,
    // such as an edit of the thumbnail store.
    const std::uint32_t epoch = scanEpoch_;
    IReadFile* const r = reader_;
    os::RecursiveLock* outer = scanOuterLock_;
    held.unlock();
    // lock_ is recursive and the tick holds it too; unless both holds go, other threads stay shut
    // out during the sleep.
    if (outer != nullptr) {
        outer->unlock();
    }
    os::sleepMs(ms);
    if (outer != nullptr) {
        outer->lock();
    }
    held.lock();
    // On false the builder has to end without using its reader again.
    return idleScan_ && !playing_ && reader_ == r && scanEpoch_ == epoch;
}

void CPlayerBase::FlushAudio() {
    os::RecursiveLock guard(lock_);
    if (audio_ && !dubbing_) {
        audio_->StopQueue();
    }
    // The reader has already moved past a held record, so after this it is lost unless the stream
    // is placed again.
    audioHeld_ = false;
    queuedValid_ = false;
    awaitingHeard_ = false;
}

// Handles at most one record a call. A timed record is read, given its start time and held, then
// passed on in this call or a later one when it is due.
void CPlayerBase::FeedAudio() {
    os::RecursiveLock guard(lock_);
    IReadFile* r = reader_;
    if (r == nullptr || !audio_) {
        return;
    }
    const bool timed = audio_->hasTimedPlay() && readerVersion_ >= kNewAudioFormat;
    if (!audioHeld_) {
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        std::uint32_t delay = 0;
        std::int32_t chunkEnd = 0;
        const bool ended = r->ReadNext(kAudioStream, &data, &length, &delay, &chunkEnd) == -1;
        const std::uint32_t clock = audioClock_;
        audioClock_ += delay;
        if (ended) {
            playAudio_ = false;
            return;
        }
        if (data == nullptr || length == 0) {
            return; // silence of its delay: nothing for the library
        }
        // A held record is passed on in a later call, so its bytes are kept here and not just the
        // reader's pointer.
        audioCopy_.assign(data, data + length);
        if (!timed) {
            // Without packet times the record is passed on at once, at the start of its span.
            if (!audio_->hasTimedPlay()) {
                audio_->Play(length, audioCopy_.data());
            } else {
                audio_->PlayEx(length, audioCopy_.data(), clock);
            }
            // Nothing is noted as queued on this path, so UpdateClock relies on the heard position
            // alone.
            return;
        }
        // The sound ends where the record's span ends; speech that runs longer than the
        // span starts at its beginning or follows on after what was queued before.
        audioSoundMs_ = chainDuration(audioCopy_.data(), length);
        const std::uint32_t end = clock + delay;
        // A span from 4000 to 5000 with 600 ms of sound starts it at 4400; the minimum keeps the
        // start from going below 0. If earlier sound is queued up to 4700, the start moves to
        // 4700.
        audioStart_ = end - std::min(audioSoundMs_, end);
        if (queuedValid_ && static_cast<std::int32_t>(queuedEnd_ - audioStart_) > 0) {
            audioStart_ = queuedEnd_;
        }
        audioSkip_ = 0;
        if (audioResync_) {
            // Playing from a new position: the first sound is cut there, from the first
            // packet at or after it, so that nothing plays late.
            const std::uint32_t now = audioOffset_ + position_;
            if (now > audioStart_) {
                const PacketCut cut = cutPacketsAfter(audioCopy_.data(), length, now - audioStart_);
                if (cut.offset >= length) {
                    // audioResync_ stays set, so the next record is tested against the position
                    // too.
                    return; // all of it lies before the position
                }
                // For a start of 4400 and a position of 4700 the cut is sought 300 ms in. If it
                // falls at 320, the start becomes 4720 and 600 ms of sound shrink to 280.
                audioSkip_ = cut.offset;
                audioStart_ += cut.skippedMs;
                audioSoundMs_ -= std::min(audioSoundMs_, cut.skippedMs);
            }
            audioResync_ = false;
        }
        audioHeld_ = true;
    }
    const std::uint32_t now = audioOffset_ + position_;
    const std::uint32_t start = audioStart_;
    // The library fills a short gap after the queued sound with silence; after a longer
    // one, or with nothing queued, it plays a record at once, so that waits for its time.
    const bool follows = queuedValid_ && static_cast<std::int32_t>(start - queuedEnd_) <=
                                             static_cast<std::int32_t>(kGapFillMs);
    if (!follows && static_cast<std::int32_t>(start - now) > 0) {
        // The record stays held and is tried again next tick without reading another; meanwhile
        // this flag lets the clock run on elapsed time.
        audioStarved_ = true;
        return;
    }
    audioHeld_ = false;
    audioStarved_ = false;
    if (!follows) {
        awaitHeard_ = start; // what the output reports before it is stale
        awaitingHeard_ = true;
    }
    audio_->PlayExEx(static_cast<std::uint32_t>(audioCopy_.size()) - audioSkip_,
                     audioCopy_.data() + audioSkip_, start);
    // Start plus remaining length, which the next record is measured against: 4400 and 600 give
    // 5000.
    queuedEnd_ = audioStart_ + audioSoundMs_;
    queuedValid_ = true;
}

} // namespace norvi::nqt
