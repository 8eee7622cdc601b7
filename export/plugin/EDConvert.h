// One export: the instance behind the plug-in's handle (CConvert) and its worker
// (CEDConvert), which binds the converter library, builds and writes the encoding profile,
// shows the settings and progress dialogs, runs the conversion and cleans up.
//
// Contract: Prepare() returns a PrepareResult (export/ExportPlugin.h); whatever it obtained
// before a failure is released by the destructor. Run() returns the converter's result, or
// -1 without a converter. A cancelled run leaves neither the output nor the profile file
// the instance wrote; a file that was at the profile path before is used as the profile and
// kept. Everything runs on the host's UI thread; the progress window's Cancel comes from
// inside Run, through the messages and Qt events the converter dispatches.
#pragma once

#include "export/MDContainer.h"
#include "export/MediaConverter.h"
#include "export/WMVProfile.h"
#include "export/WMVSettingSink.h"
#include "platform/Window.h"

#include <cstdint>
#include <memory>
#include <string>

namespace norvi::exporter {

class CProgressDlg;

enum class RunState : std::int32_t { Idle = 0, Running = 1, Finished = 2, Cancelled = 3 };

// Longest paths the instance takes: the recording's and the output's.
inline constexpr std::size_t kMaxInputPath = 255;
inline constexpr std::size_t kMaxOutputPath = 259;

class CEDConvert : public IMediaSink, public IWMVSettingSink {
public:
    // folder: where norvimedia, wmvcore and norvires are looked up (the plug-in's own).
    explicit CEDConvert(std::u16string folder);
    ~CEDConvert() override;
    CEDConvert(const CEDConvert&) = delete;
    CEDConvert& operator=(const CEDConvert&) = delete;

    // The setters' one operation: selector 0 input path, 1 output path, 2 parent window
    // (value is then the handle).
    void SetValue(std::int32_t selector, const void* value);
    std::int32_t Prepare(std::int32_t value);
    std::int32_t Run();
    // The progress window's cancel procedure.
    static void CancelProc(void* instance);

    // IMediaSink.
    void SetResult(std::int32_t code) override { result_ = code; }
    std::int32_t Reserved1(std::int32_t) override { return 0; }
    std::int32_t Reserved2(std::int32_t) override { return 0; }
    void OnProgress(std::uint32_t elapsedSeconds, std::uint32_t percent) override;
    void OnVideoFormat(std::int32_t width, std::int32_t height, std::int32_t value3,
                       std::int32_t value4, std::int32_t value5, std::int32_t value6) override;
    void OnAudioFormat(std::int32_t value1, std::int32_t value2, std::int32_t value3,
                       std::int32_t value4, std::int32_t value5, std::int32_t value6) override;
    virtual void SetReportedValue(std::int64_t value) { reportedValue_ = value; }

    // IWMVSettingSink.
    std::int32_t GetInt(std::int32_t key) override { return settings_.GetInt(key); }
    void SetInt(std::int32_t key, std::int32_t value) override { settings_.SetInt(key, value); }
    std::int32_t GetString(std::int32_t key, char16_t* buffer, std::int32_t capacity) override {
        return settings_.GetString(key, buffer, capacity);
    }
    void SetString(std::int32_t key, const char16_t* value) override {
        settings_.SetString(key, value);
    }
    void SetProfileChanged(std::int32_t changed) override { settings_.SetProfileChanged(changed); }

    RunState runState() const { return runState_; }
    const std::u16string& inputPath() const { return input_; }
    const std::u16string& outputPath() const { return output_; }
    bool cancelled() const { return cancelled_; }
    CProgressDlg* progressDialog() const { return progress_.get(); }

private:
    std::u16string libraryPath(const char16_t* dllName) const;
    void releaseProgress();
    void deleteProfileFile();

    std::u16string folder_;
    IMDConverter* converter_ = nullptr;
    std::int32_t result_ = 0;
    std::int64_t reportedValue_ = 0;
    RunState runState_ = RunState::Idle;
    std::unique_ptr<CWMVProfile> profile_;
    CMDContainer media_;
    std::int32_t video_[6] = {};
    std::int32_t audio8_ = 0;
    std::int32_t audio_[4] = {};
    std::u16string input_;
    std::u16string output_;
    // A path longer than the instance takes: refused at preparation, never cut.
    bool inputTooLong_ = false;
    bool outputTooLong_ = false;
    CExportSettings settings_;
    std::unique_ptr<CProgressDlg> progress_;
    bool cancelled_ = false;
    os::WindowHandle parent_ = 0;
    os::WindowHandle hostWindow_ = 0;
    // The profile file at key 26 is this instance's to delete only when it wrote it.
    bool wroteProfile_ = false;
};

// The handle the exports hand out: one pointer to the worker.
class CConvert {
public:
    explicit CConvert(std::u16string folder);
    virtual ~CConvert();
    CEDConvert* worker() const { return worker_; }

private:
    CEDConvert* worker_;
};

} // namespace norvi::exporter
