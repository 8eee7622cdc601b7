// The narration recorder: records from the audio library into a file of 30 zero bytes
// followed by the recorded packet chains, and reports each block to a window.
#pragma once

#include "NorviAudio.h"
#include "platform/File.h"
#include "platform/Window.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace norvi::nqt {

class CRecordAudio : public IAudioSink {
public:
    static constexpr std::uint32_t kHeaderBytes = 30;

    CRecordAudio() = default;
    virtual ~CRecordAudio();
    CRecordAudio(const CRecordAudio&) = delete;
    CRecordAudio& operator=(const CRecordAudio&) = delete;

    // 0 without a window or a path, or for a path longer than a path may be; else 1,
    // also when the file cannot be created (recording then runs without writing).
    std::int32_t Start(os::WindowHandle window, const char16_t* path);
    // Called on the library's thread with a block of recorded data.
    void WriteAudio(const void* data, std::uint32_t length, std::uintptr_t extra) override;
    void Pause();
    void Resume();
    void Stop(bool notify);

    bool recording() const;

private:
    void CloseFile();

    // Start and Stop run on the player's threads, WriteAudio on the library's.
    mutable std::mutex mutex_;
    os::WindowHandle window_ = 0;
    os::FileHandle file_ = os::kInvalidFile;
    std::uint64_t end_ = 0; // where the next block goes
    std::u16string path_;
    std::unique_ptr<CNorviAudio> audio_;
};

} // namespace norvi::nqt
