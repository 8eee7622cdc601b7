// How the export drives the converter library "norvimedia": its two exports, the media
// control and the converter objects, and the sink through which the converter reports.
//
// Contract: the converter encodes the input recording into the output file following the
// profile document whose path profilePathFor(output) gives; it reports the frame size
// through OnVideoFormat before SetUp returns, progress through OnProgress while Run works,
// and keeps the caller's user interface alive during Run. Cancel, called from inside Run
// (by a progress window) or from another thread, makes Run return soon. Operations return
// 0 on success.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvi::exporter {

class IMediaSink {
public:
    virtual ~IMediaSink() = default;
    virtual void SetResult(std::int32_t code) = 0;
    virtual std::int32_t Reserved1(std::int32_t value) = 0;
    virtual std::int32_t Reserved2(std::int32_t value) = 0;
    // Percent 1 to 100.
    virtual void OnProgress(std::uint32_t elapsedSeconds, std::uint32_t percent) = 0;
    virtual void OnVideoFormat(std::int32_t width, std::int32_t height, std::int32_t value3,
                               std::int32_t value4, std::int32_t value5, std::int32_t value6) = 0;
    virtual void OnAudioFormat(std::int32_t value1, std::int32_t value2, std::int32_t value3,
                               std::int32_t value4, std::int32_t value5, std::int32_t value6) = 0;
};

// Slot 1 is Initialise: the converter is freed with its control, never through this
// interface.
class IMDConverter {
public:
    virtual std::int32_t Initialise(void* hostWindow, IMediaSink* sink) = 0;
    // Returns when the conversion has ended or was cancelled: 0 when the file was written.
    virtual std::int32_t Run(std::int32_t flags) = 0;
    virtual std::int32_t SetUp(IMediaSink* sink, const char16_t* input, const char16_t* output,
                               std::int32_t mode) = 0;
    virtual std::int32_t SetInput(const char16_t* input) = 0;
    virtual std::int32_t Cancel() = 0;
    // Why the last SetUp or Run failed, in a few words; empty when it did not.
    virtual const char* GetProblem() = 0;

protected:
    ~IMDConverter() = default;
};

// Results of the converter's Run (SetUp returns 0 or kInputFailed).
enum ConverterResult : std::int32_t {
    kConverted = 0,
    kNotSetUp = 1,
    kInputFailed = 2,   // the recording cannot be read
    kProfileFailed = 3, // no profile document, or one the converter cannot follow
    kOutputFailed = 4,  // the output cannot be written
    kCancelled = 5,
};

inline constexpr std::int32_t kConverterObject = 4;

// Slot 1 is GetObject; the control is freed with MDDeleteInstance.
class IMDControl {
public:
    // kind 4: the converter, which stays the control's. *object stays null for others.
    virtual std::int32_t GetObject(std::int32_t kind, void** object) = 0;

protected:
    ~IMDControl() = default;
};

struct MDRect {
    std::int32_t left, top, right, bottom;
};

// "MDNewInstance": null on failure. "MDDeleteInstance" frees what it returned.
using MDNewInstanceFn = IMDControl* (*)(void* hostWindow, const MDRect* rect);
using MDDeleteInstanceFn = void (*)(IMDControl* control);

// The profile document's path for an output: the output path with its extension replaced
// by ".prx" (added when there is none). Empty for an empty output.
std::u16string profilePathFor(std::u16string_view output);

// Creates folder and every missing parent. A path longer than 259 characters is left
// alone; a trailing separator is dropped. True when the folder exists afterwards.
bool createFolderChain(std::u16string_view folder);

} // namespace norvi::exporter
