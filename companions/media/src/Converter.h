// The converter object of norvimedia and the media control that hands it out.
#pragma once

#include "MediaWriter.h"
#include "RecordingSource.h"
#include "export/MediaConverter.h"

#include <atomic>
#include <chrono>
#include <string>

namespace norvi::media {

class CMDConverter final : public exporter::IMDConverter {
public:
    std::int32_t Initialise(void* hostWindow, exporter::IMediaSink* sink) override;
    std::int32_t Run(std::int32_t flags) override;
    std::int32_t SetUp(exporter::IMediaSink* sink, const char16_t* input, const char16_t* output,
                       std::int32_t mode) override;
    std::int32_t SetInput(const char16_t* input) override;
    // Safe from any thread and from inside Run (a progress window's Cancel).
    std::int32_t Cancel() override;
    // The pointer leads into problem_'s own storage, so it holds good only until problem_ next
    // changes or the converter is destroyed; a caller that keeps the text must copy it.
    const char* GetProblem() override { return problem_.c_str(); }

    ~CMDConverter() = default;

private:
    std::int32_t fail(std::int32_t code, std::string problem);
    std::int32_t convert(const std::u16string& temp, Container container);
    void progress(std::uint64_t positionMs);

    exporter::IMediaSink* sink_ = nullptr;
    std::u16string input_;
    std::u16string output_;
    bool setUp_ = false;
    SourceInfo info_;
    // Atomic because Cancel may come from another thread while Run is working; the other members
    // are plain and have no such protection.
    std::atomic<bool> cancelled_{false};
    std::string problem_;
    // A steady clock, so that setting the system time does not disturb a duration measured from
    // here.
    std::chrono::steady_clock::time_point started_;
    std::uint32_t lastPercent_ = 0;
};

class CMDControl final : public exporter::IMDControl {
public:
    std::int32_t GetObject(std::int32_t kind, void** object) override;
    ~CMDControl() = default;

private:
    // Held by value: the converter lives exactly as long as its control, and pointers to it end
    // with MDDeleteInstance.
    CMDConverter converter_;
};

} // namespace norvi::media
