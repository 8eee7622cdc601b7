/*
 * Converts a recording into a video file, driven through a set-up step and then a run. SetUp
 * probes the input and keeps its size and duration; Run picks the container, writes to a temporary
 * file and puts it in the output's place only on success. In between, convert merges screen and
 * speech records into evenly spaced frames and an audio track. Failures pass through one function
 * that keeps the text and tells the sink the code.
 */
#include "Converter.h"

#include "MediaWriter.h"
#include "ProfileReader.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/TempFiles.h"
#include "platform/Window.h"
#include "screencodec/ScreenCodec.h"
#include "speechcodec/SpeechTimeline.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace norvi::media {

namespace {

// Larger profile documents are not ones the runtime writes.
constexpr std::int64_t kMaxProfileBytes = 1 << 20;

// Returns an empty string on success, otherwise a phrase starting "its profile", which convert
// puts after the output's name.
std::string readProfile(const std::u16string& path, ProfileSettings* settings) {
    const os::FileHandle file = os::openFile(path, {});
    if (file == os::kInvalidFile) {
        return "its profile " + os::toNative(path) + " cannot be read: " + std::strerror(errno);
    }
    const std::int64_t size = os::fileSize(file);
    // The clamp bounds the allocation even for a negative or huge size; the check below then
    // refuses such sizes, an empty file and a short read.
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, kMaxProfileBytes)));
    std::size_t got = 0;
    const bool read = size > 0 && size <= kMaxProfileBytes &&
                      os::readAt(file, 0, bytes.data(), bytes.size(), &got) && got == bytes.size();
    os::closeFile(file);
    if (!read) {
        return "its profile " + os::toNative(path) + " cannot be read";
    }
    if (std::string problem = readProfileDocument(bytes.data(), bytes.size(), settings);
        !problem.empty()) {
        return "its profile " + os::toNative(path) + ": " + problem;
    }
    return {};
}

} // namespace

// Keeps the text, reports the code to the sink if there is one, and returns the code so that
// callers can fail and return in one statement.
std::int32_t CMDConverter::fail(std::int32_t code, std::string problem) {
    problem_ = std::move(problem);
    if (sink_ != nullptr) {
        sink_->SetResult(code);
    }
    return code;
}

std::int32_t CMDConverter::Initialise(void* /*hostWindow*/, exporter::IMediaSink* sink) {
    sink_ = sink;
    return 0;
}

std::int32_t CMDConverter::SetInput(const char16_t* input) {
    if (input != nullptr) {
        input_ = input;
    }
    return 0;
}

// Only raises a flag. convert looks at it before each record and after each written frame, so a
// run ends at the next such point.
std::int32_t CMDConverter::Cancel() {
    cancelled_ = true;
    return 0;
}

// A null sink or input keeps the one given earlier through Initialise or SetInput; the output has
// to be passed here each time.
std::int32_t CMDConverter::SetUp(exporter::IMediaSink* sink, const char16_t* input,
                                 const char16_t* output, std::int32_t /*mode*/) {
    // Cleared first, so that after a failed set-up Run refuses instead of working with old
    // details.
    setUp_ = false;
    // Run does not clear this flag, so a Cancel made between SetUp and Run still holds, and a
    // cancelled converter needs a new SetUp.
    cancelled_ = false;
    problem_.clear();
    if (sink != nullptr) {
        sink_ = sink;
    }
    if (input != nullptr) {
        input_ = input;
    }
    output_ = os::wideString(output);
    if (input_.empty()) {
        return fail(exporter::kInputFailed, "no recording was given");
    }
    if (output_.empty()) {
        return fail(exporter::kOutputFailed, "no output file was given");
    }
    if (std::string problem = probeRecording(input_, &info_); !problem.empty()) {
        return fail(exporter::kInputFailed, os::toNative(input_) + ": " + problem);
    }
    setUp_ = true;
    if (sink_ != nullptr) {
        // Frame size, then bits per pixel of the screen image; speech is 8 kHz mono 16-bit.
        sink_->OnVideoFormat(static_cast<std::int32_t>(info_.width),
                             static_cast<std::int32_t>(info_.height), 24, 0, 0, 0);
        sink_->OnAudioFormat(1, 1, 8000, 16000, 2, 16);
    }
    return 0;
}

// Reports only when the whole percentage changes. For 6000 ms, position 40 gives 0, raised to 1,
// and position 3000 gives 50; the last frame may end past the duration, hence the cap at the
// total.
void CMDConverter::progress(std::uint64_t positionMs) {
    // At least 1, as an empty recording would otherwise divide by zero.
    const std::uint64_t total = std::max<std::uint64_t>(info_.durationMs, 1);
    const auto percent = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(std::min(positionMs, total) * 100 / total, 1, 100));
    if (percent != lastPercent_ && sink_ != nullptr) {
        lastPercent_ = percent;
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - started_);
        sink_->OnProgress(static_cast<std::uint32_t>(elapsed.count()), percent);
    }
}

std::int32_t CMDConverter::Run(std::int32_t /*flags*/) {
    if (!setUp_) {
        return fail(exporter::kNotSetUp, "the conversion was not set up");
    }
    started_ = std::chrono::steady_clock::now();
    // Zero is below the lowest percentage reported, so the first call to progress in a run always
    // gets through.
    lastPercent_ = 0;
    problem_.clear();
    Container container = Container::Asf;
    // Judged by the output's name, since the data itself goes to a file with a temporary name.
    if (!containerFor(output_, &container)) {
        return fail(exporter::kOutputFailed,
                    os::toNative(output_) +
                        ": only .wmv, .asf, .mp4 and .webm files can be written");
    }
    // Written beside the output and renamed at the end: a failed or cancelled run never
    // leaves a half file under the output's name.
    const std::u16string temp = os::makeUniqueFile(u"~U", os::folderOf(output_));
    if (temp.empty()) {
        return fail(exporter::kOutputFailed,
                    os::toNative(output_) + ": cannot be written: " + std::strerror(errno));
    }
    const std::int32_t result = convert(temp, container);
    if (result != exporter::kConverted) {
        // convert has already told the sink through fail, so only the temporary file is left to
        // deal with.
        os::deleteFile(temp);
        return result;
    }
    if (!os::adoptPermissions(temp, output_) || !os::replaceFile(temp, output_)) {
        // Saved before the deletion, which may overwrite errno.
        const int error = errno;
        os::deleteFile(temp);
        return fail(exporter::kOutputFailed,
                    os::toNative(output_) + ": cannot be written: " + std::strerror(error));
    }
    if (sink_ != nullptr) {
        sink_->SetResult(exporter::kConverted);
    }
    return exporter::kConverted;
}

// Fills temp and returns kConverted, or the code from fail. The profile is found from the output's
// name, not from temp's.
std::int32_t CMDConverter::convert(const std::u16string& temp, Container container) {
    const std::string outName = os::toNative(output_);
    ProfileSettings settings;
    if (std::string problem = readProfile(exporter::profilePathFor(output_), &settings);
        !problem.empty()) {
        return fail(exporter::kProfileFailed, outName + ": " + problem);
    }
    MediaWriter writer;
    if (std::string problem = writer.open(os::toNative(temp), container, settings);
        !problem.empty()) {
        return fail(exporter::kOutputFailed, outName + ": " + problem);
    }
    RecordingSource source;
    if (std::string problem = source.open(input_); !problem.empty()) {
        return fail(exporter::kInputFailed, os::toNative(input_) + ": " + problem);
    }

    // Shared by the audio callback and the frame loop: the first text that lands here stops both
    // loops below.
    std::string writeProblem;
    speech::SpeechTimeline speech([&](std::span<const std::int16_t> samples) {
        writeProblem = writer.writeAudio(samples);
        return writeProblem.empty();
    });
    screen::ScreenDecoder screen;
    const std::int64_t frameTime = settings.video.frameTime;
    // Frame time is in units of 100 ns, and the count is rounded up. With 400000 (40 ms), a
    // recording of 1010 ms gives 26 frames, the last starting at 1000 ms; an empty one still gets
    // one frame.
    const std::uint64_t frames = std::max<std::uint64_t>(
        1, (info_.durationMs * 10000 + static_cast<std::uint64_t>(frameTime) - 1) /
               static_cast<std::uint64_t>(frameTime));
    std::uint64_t frame = 0;
    const auto frameMs = [frameTime](std::uint64_t k) {
        return k * static_cast<std::uint64_t>(frameTime) / 10000;
    };
    // A frame shows every screen record up to and including its time.
    const auto emitFramesBefore = [&](std::uint64_t position) {
        // Strictly before: with 40 ms frames, a record at 80 lets frames 0 and 40 out first and is
        // then applied, so frame 80 already shows it.
        while (frame < frames && frameMs(frame) < position && writeProblem.empty()) {
            writeProblem = writer.writeVideo(&screen.image());
            ++frame;
            progress(frameMs(frame));
            // Keeps the caller's windows alive (its toolkit's too, through the busy hook); a
            // Cancel may come from here.
            os::dispatchPending();
            if (cancelled_) {
                return;
            }
        }
    };
    SourceRecord record;
    while (writeProblem.empty() && !cancelled_ && source.next(&record)) {
        // Earlier frames must be written before the record changes the image, because the decoder
        // holds only the current picture.
        emitFramesBefore(record.position);
        if (cancelled_ || !writeProblem.empty()) {
            break;
        }
        if (record.screen) {
            if (record.screenReset) {
                // The reset comes before the payload and happens even when the payload is empty.
                screen.reset();
            }
            if (!record.payload.empty()) {
                screen.apply(record.payload.data(), record.payload.size()); // damage: skipped
            }
        } else {
            speech.addRecord(record.position, record.payload);
        }
    }
    // No record follows, so the remaining frames up to the count repeat the last image.
    emitFramesBefore(UINT64_MAX);
    if (cancelled_) {
        return fail(exporter::kCancelled, "cancelled");
    }
    if (writeProblem.empty()) {
        // Ends the speech where the last frame ends, 1040 ms in the example of 26 frames, not at
        // the recording's duration. It may still write samples, so writeProblem is checked after
        // it.
        speech.finish(frameMs(frames));
    }
    if (!writeProblem.empty()) {
        return fail(exporter::kOutputFailed, outName + ": " + writeProblem);
    }
    if (std::string problem = writer.finish(); !problem.empty()) {
        return fail(exporter::kOutputFailed, outName + ": " + problem);
    }
    progress(info_.durationMs);
    return exporter::kConverted;
}

// Returns 0 on success and 1 for a null pointer or another kind. The object is a member of this
// control, so the pointer is good only while the control lives; it has to be cast back to
// IMDConverter, the type it was stored as.
std::int32_t CMDControl::GetObject(std::int32_t kind, void** object) {
    if (object == nullptr) {
        return 1;
    }
    if (kind != exporter::kConverterObject) {
        return 1;
    }
    *object = static_cast<exporter::IMDConverter*>(&converter_);
    return 0;
}

} // namespace norvi::media
