// norvi narrate: the editor's narration, with the audio library's wave-file device as the
// microphone, so that the whole narration path runs without sound hardware.
#include "NarrateCommand.h"

#include "EngineLibrary.h"
#include "ProgressBar.h"
#include "ScratchFiles.h"
#include "TimeArgument.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Window.h"
#include "player/NqtCommands.h"
#include "speechcodec/LoadAudio.h"
#include "speechcodec/Wave.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace norvi::tool {

namespace {

// Speech is replaced in whole packets of ten 30 ms frames.
constexpr std::uint32_t kPacketMs = 300;
// Past the end of the stretch, how long the player may take to report that it stopped.
constexpr std::uint32_t kStopGraceMs = 10000;
// The player reports its position as soon as it plays; silence for this long means that
// no player runs.
constexpr std::uint32_t kStartTimeoutMs = 5000;
// After the playback stopped, how long the recorder may take to report its own end.
constexpr std::uint32_t kRecorderGraceMs = 1000;

struct NarrateArguments {
    std::string in;
    std::string out;
    std::string range;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::string input;
};

std::string parseArguments(const std::vector<std::string>& args, NarrateArguments* parsed) {
    std::vector<std::string> plain;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--input") {
            if (i + 1 == args.size()) {
                return "--input needs an audio file";
            }
            parsed->input = args[++i];
        } else if (arg.rfind("--input=", 0) == 0) {
            parsed->input = arg.substr(8);
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            return "unknown option " + arg;
        } else {
            plain.push_back(arg);
        }
    }
    if (plain.size() != 3) {
        return "expects IN OUT A-B --input AUDIO";
    }
    if (parsed->input.empty()) {
        return "--input AUDIO is missing";
    }
    parsed->in = plain[0];
    parsed->out = plain[1];
    parsed->range = plain[2];
    std::string_view rest;
    if (!parseRange(plain[2], &parsed->start, &parsed->end, &rest) || !rest.empty()) {
        return "A-B needs two times (milliseconds or h:mm:ss.t), A before B";
    }
    return {};
}

int fail(const std::string& subject, const std::string& reason) {
    std::fprintf(stderr, "norvi: narrate: %s: %s\n", subject.c_str(), reason.c_str());
    return 1;
}

// What the player and its narration recorder report to our window.
struct Reports {
    bool any = false;
    bool playbackStopped = false;
    bool recorderStopped = false;
    std::uint32_t position = 0;
    std::uint64_t recordedMs = 0;
};

// The notify and owner window, destroyed before the engine goes: the player's last
// reports then fail at once instead of waiting for this thread.
class ReportWindow {
public:
    explicit ReportWindow(Reports* reports)
        : handle_(os::createWindow([reports](std::uint32_t message, std::uintptr_t wParam,
                                             std::intptr_t) -> std::intptr_t {
              switch (message) {
              case nqt::NQTMSG_DUB_DATA:
                  reports->recordedMs += wParam;
                  break;
              case nqt::NQTMSG_DUB_STOPPED:
                  reports->recorderStopped = true;
                  break;
              case nqt::NQTMSG_STOPPED:
                  reports->playbackStopped = true;
                  break;
              case nqt::NQTMSG_POSITION:
                  reports->position = static_cast<std::uint32_t>(wParam);
                  break;
              default:
                  return 0;
              }
              reports->any = true;
              return 0;
          })) {}
    ~ReportWindow() { close(); }
    ReportWindow(const ReportWindow&) = delete;
    ReportWindow& operator=(const ReportWindow&) = delete;

    os::WindowHandle handle() const { return handle_; }
    void close() {
        if (handle_ != 0) {
            os::destroyWindow(handle_);
            handle_ = 0;
        }
    }

private:
    os::WindowHandle handle_;
};

} // namespace

int runNarrate(const std::vector<std::string>& args, std::string* usageError) {
    NarrateArguments parsed;
    *usageError = parseArguments(args, &parsed);
    if (!usageError->empty()) {
        return 2;
    }
    std::string culprit;
    std::u16string inPath, outPath;
    if (std::string problem =
            EngineLibrary::checkInOut(parsed.in, parsed.out, &culprit, &inPath, &outPath);
        !problem.empty()) {
        return fail(culprit, problem);
    }
    const std::u16string host = os::programFolder() + u"/" + os::libraryFileName(u"norvihost");
    if (!os::fileExists(host)) {
        return fail(parsed.range,
                    "the preview player is unavailable: " + os::toNative(host) + " is missing");
    }

    // The microphone: the input decoded to speech-rate samples in a wave file of our own,
    // which also keeps the device description free of the user's path.
    speech::Pcm pcm;
    const std::size_t wanted =
        static_cast<std::size_t>(parsed.end - parsed.start) * speech::kSampleRate / 1000;
    if (std::string problem = speech::loadAudio(parsed.input, &pcm, wanted); !problem.empty()) {
        return fail(parsed.input, problem);
    }
    if (pcm.size() < static_cast<std::size_t>(kPacketMs) * speech::kSampleRate / 1000) {
        return fail(parsed.input, "holds less than " + std::to_string(kPacketMs) + " ms of sound");
    }
    ScratchFiles scratch;
    const std::u16string microphone = scratch.create(u".wav");
    const std::u16string speaker = scratch.create(u".wav");
    if (microphone.empty() || speaker.empty()) {
        return fail(parsed.range,
                    std::string("cannot create a temporary file: ") + std::strerror(errno));
    }
    if (std::string problem = speech::writeWave(os::toNative(microphone), pcm); !problem.empty()) {
        return fail(parsed.range, "cannot write a temporary file: " + problem);
    }
    const std::string device = "wav:" + os::toNative(speaker) + "," + os::toNative(microphone);
    if (std::count(device.begin(), device.end(), ',') != 1) {
        return fail(parsed.range, "the temporary folder's path holds a comma, which the audio "
                                  "device description cannot carry");
    }
    // The player's audio library reads it when the first attach loads the player.
    ::setenv("NORVI_AUDIO", device.c_str(), 1);

    EngineLibrary engine;
    if (std::string problem = engine.load(); !problem.empty()) {
        std::fprintf(stderr, "norvi: narrate: %s\n", problem.c_str());
        return 1;
    }
    IEditor* editor = engine.editor();
    Reports reports;
    ReportWindow window(&reports);
    editor->GetPlayer()->SetOwnerWindow(window.handle());
    editor->GetPlayer()->SetNotifyWindow(window.handle());
    if (std::string problem = engine.openRecording(inPath); !problem.empty()) {
        return fail(parsed.in, problem);
    }
    const std::uint32_t duration = editor->GetDuration();
    if (parsed.start >= duration) {
        return fail(parsed.range, "the range starts at or after the end of the recording (" +
                                      std::to_string(duration) + " ms)");
    }
    const std::uint32_t end = std::min(parsed.end, duration);
    if (end - parsed.start < kPacketMs) {
        return fail(parsed.range, "the range is shorter than one audio packet (" +
                                      std::to_string(kPacketMs) + " ms)");
    }

    ProgressBar bar("narrating");
    editor->StartNarration(window.handle(), parsed.start, end);
    const std::uint32_t began = os::tickCount();
    const std::uint32_t limit = end - parsed.start + kStopGraceMs;
    std::uint32_t stoppedAt = 0;
    for (;;) {
        os::waitMessages(50);
        const std::uint32_t now = os::tickCount() - began;
        if (reports.position > parsed.start) {
            bar.update(reports.position - parsed.start, end - parsed.start);
        }
        if (reports.recorderStopped) {
            break;
        }
        if (reports.playbackStopped) {
            // The recorder posts its end right after the player's; give it a moment.
            if (stoppedAt == 0) {
                stoppedAt = std::max<std::uint32_t>(now, 1);
            } else if (now - stoppedAt > kRecorderGraceMs) {
                break;
            }
        }
        if (!reports.any && now > kStartTimeoutMs) {
            bar.finish();
            return fail(parsed.range, "the preview player did not start (is the player host "
                                      "with its player and audio library beside norvi?)");
        }
        if (now > limit) {
            bar.finish();
            return fail(parsed.range, "the player did not report the end of the stretch within " +
                                          std::to_string(limit / 1000) + " s");
        }
    }
    bar.finish();
    window.close();
    if (editor->FinishNarration(parsed.start, end) != 1) {
        const std::string reason = EngineLibrary::errorText(editor->GetEditError());
        return fail(parsed.range, reason.empty()
                                      ? "no narration was recorded (" +
                                            std::to_string(reports.recordedMs) + " ms reported)"
                                      : reason);
    }
    if (std::string problem = engine.saveRecording(outPath); !problem.empty()) {
        return fail(parsed.out, problem);
    }
    return 0;
}

} // namespace norvi::tool
