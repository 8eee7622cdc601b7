/*
 * Records sound into a file and tells a window how it goes. Start creates the file and opens the
 * recording; WriteAudio then appends each block it is given and posts its duration and level,
 * until Stop closes the file. The mutex covers the file, its write position and the window.
 */
#include "RecordAudio.h"

#include "AudioPackets.h"
#include "platform/Path.h"
#include "player/NqtCommands.h"

namespace norvi::nqt {

CRecordAudio::~CRecordAudio() {
    // The library's thread must be done before the file and the window go.
    audio_.reset();
    // Taken only after the audio object is gone: WriteAudio takes the same mutex, so waiting for
    // the library's thread under it could deadlock.
    std::lock_guard guard(mutex_);
    CloseFile();
}

void CRecordAudio::CloseFile() {
    if (file_ != os::kInvalidFile) {
        os::closeFile(file_);
        file_ = os::kInvalidFile;
    }
}

std::int32_t CRecordAudio::Start(os::WindowHandle window, const char16_t* path) {
    if (window == 0 || path == nullptr) {
        return 0;
    }
    // A longer path would name another file once cut.
    if (os::wideLength(path) >= os::kMaxPath) {
        return 0;
    }
    {
        std::lock_guard guard(mutex_);
        path_ = os::wideString(path);
        window_ = window;
        CloseFile();
        file_ = os::openFile(path_, {.access = os::Access::ReadWrite,
                                     .share = os::ShareNone,
                                     .disposition = os::Disposition::CreateAlways,
                                     .temporary = true});
        end_ = 0;
        if (file_ != os::kInvalidFile) {
            // Room for a header, so blocks of 300 and 200 bytes land at kHeaderBytes and
            // kHeaderBytes + 300.
            const std::uint8_t zeros[kHeaderBytes] = {};
            std::size_t done = 0;
            if (os::writeAt(file_, 0, zeros, sizeof zeros, &done)) {
                end_ = done;
            }
        }
    }
    if (!audio_) {
        audio_ = std::make_unique<CNorviAudio>(this);
    }
    // Outside the lock, with file and window already set for the first block.
    audio_->OpenRecording();
    return 1;
}

void CRecordAudio::WriteAudio(const void* data, std::uint32_t length, std::uintptr_t extra) {
    std::lock_guard guard(mutex_);
    if (file_ == os::kInvalidFile || data == nullptr || length == 0) {
        return;
    }
    const std::uint32_t ms = chainDuration(static_cast<const std::uint8_t*>(data), length);
    std::size_t done = 0;
    os::writeAt(file_, end_, data, length, &done);
    // Advances by the bytes really written, not by length.
    end_ += done;
    // The panel's meter reads the level here; the library's own value (its recording
    // time) is of no use to it.
    (void)extra;
    const std::uint32_t level = audio_ ? audio_->Level() : 0;
    os::postMessage(window_, NQTMSG_DUB_DATA, ms, static_cast<std::intptr_t>(level));
}

void CRecordAudio::Pause() {
    if (audio_) {
        audio_->PauseRecording();
    }
}

void CRecordAudio::Resume() {
    if (audio_) {
        audio_->StartRecording();
    }
}

void CRecordAudio::Stop(bool notify) {
    if (audio_) {
        // Runs before the lock is taken, so that a WriteAudio still under way can finish.
        audio_->StopRecording();
        audio_.reset();
    }
    std::lock_guard guard(mutex_);
    CloseFile();
    if (notify) {
        // Posted after the close, because the file was opened unshared and the receiver could not
        // open it earlier.
        os::postMessage(window_, NQTMSG_DUB_STOPPED, 0, 0);
    }
    window_ = 0;
}

bool CRecordAudio::recording() const {
    return audio_ != nullptr && audio_->opened();
}

} // namespace norvi::nqt
