#include "AudioCommand.h"

#include "Survey.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/TempFiles.h"
#include "recording/Format.h"
#include "recording/OldPlayFile.h"
#include "recording/PlayFile.h"
#include "speechcodec/SpeechTimeline.h"
#include "speechcodec/Wave.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>

namespace norvi::tool {
namespace {

// Speech came in audio packets from version 0x600 on; before, records held the audio
// library's own data, which nothing here can decode.
constexpr std::uint32_t kFirstPacketVersion = 0x600;

int fail(const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "norvi: %s: %s\n", file.c_str(), reason.c_str());
    return 1;
}

// Calls record(position, payload) for each audio record in stream order, with its stream
// position: in the distribution layout the delays of both streams count, in the working
// layout those of the audio stream. Stops early when record returns false. Sets *endMs to
// the position of the last audio record. Empty string, or why the file cannot be read.
using RecordFn = std::function<bool(std::uint64_t, std::span<const std::uint8_t>)>;

std::span<const std::uint8_t> payloadOf(const std::uint8_t* data, std::uint32_t length) {
    // A payload that passes its chunk's body reads as null: silence of its delay.
    return data ? std::span(data, length) : std::span<const std::uint8_t>();
}

std::string versionProblem(std::uint32_t version) {
    if (version >= kFirstPacketVersion) {
        return {};
    }
    return "version " + std::to_string(version) +
           " stores speech in a form older than audio packets, which cannot be decoded";
}

std::string readDistribution(const std::u16string& path, const RecordFn& record,
                             std::uint64_t* endMs) {
    rec::COldPlayFile reader;
    if (!reader.Open(path.c_str(), 0)) {
        return "cannot be read as a recording";
    }
    if (std::string problem = versionProblem(reader.GetVersion()); !problem.empty()) {
        return problem;
    }
    std::uint64_t clock = 0;
    for (;;) {
        std::uint8_t type = 0;
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0, delay = 0;
        std::int32_t chunkEnd = 0;
        const std::int32_t r = reader.NextRecord(&type, &data, &length, &delay, &chunkEnd);
        if (r < 0) {
            return {};
        }
        if (r == 0 && chunkEnd) {
            continue;
        }
        clock += delay;
        if (type == rec::kAudioRecord) {
            *endMs = clock;
            if (!record(clock, payloadOf(data, length))) {
                return {};
            }
        }
    }
}

std::string readWorking(const std::u16string& path, const RecordFn& record, std::uint64_t* endMs) {
    rec::CPlayFile reader;
    if (!reader.Open(path.c_str())) {
        return "cannot be read as a recording";
    }
    if (std::string problem = versionProblem(reader.GetVersion()); !problem.empty()) {
        return problem;
    }
    std::uint64_t clock = 0;
    for (;;) {
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0, delay = 0;
        std::int32_t chunkEnd = 0;
        const std::int32_t r = reader.ReadNext(kAudioStream, &data, &length, &delay, &chunkEnd);
        if (r < 0) {
            return {};
        }
        if (r == 0 && chunkEnd && delay == 0 && length == 0 && data == nullptr) {
            continue;
        }
        clock += delay;
        *endMs = clock;
        if (!record(clock, payloadOf(data, length))) {
            return {};
        }
    }
}

} // namespace

int cmdAudio(const std::vector<std::string>& args, const char* usage) {
    if (args.size() != 2 || (!args[0].empty() && args[0][0] == '-') ||
        (!args[1].empty() && args[1][0] == '-')) {
        std::fprintf(stderr, "norvi: audio: expects FILE and OUT.wav\n%s", usage);
        return 2;
    }
    const std::string& in = args[0];
    const std::string& out = args[1];
    const std::u16string inPath = os::fromNative(in);
    // Writing through a link replaces the file it points to.
    const std::u16string outPath = os::resolveLinks(os::fromNative(out));
    Layout layout;
    std::string damage;
    if (const std::string problem = checkStructure(inPath, &layout, &damage); !problem.empty()) {
        return fail(in, problem);
    }
    if (in == out || os::sameFile(inPath, outPath)) {
        return fail(out, "is the input file; choose another output file");
    }
    // The readers take a damaged file as far as it holds: said once, then read.
    if (!damage.empty()) {
        std::fprintf(stderr, "norvi: %s: %s\n", in.c_str(), damage.c_str());
    }

    // Written beside OUT first, so that a failure leaves no half file behind.
    const std::u16string temp = os::makeUniqueFile(u"~U", os::folderOf(outPath));
    if (temp.empty()) {
        return fail(out, std::string("cannot be written: ") + std::strerror(errno));
    }
    const auto discard = [&temp](const std::string& file, const std::string& reason) {
        os::deleteFile(temp);
        return fail(file, reason);
    };
    speech::WaveWriter wave;
    if (const std::string problem = wave.open(os::toNative(temp)); !problem.empty()) {
        return discard(out, problem);
    }
    // The speech streams into the wave file, so a long recording needs little memory.
    speech::SpeechTimeline timeline(
        [&wave](std::span<const std::int16_t> samples) { return wave.write(samples); },
        speech::WaveWriter::kMaxSamples);
    const auto record = [&timeline](std::uint64_t position, std::span<const std::uint8_t> p) {
        return timeline.addRecord(position, p);
    };
    std::uint64_t endMs = 0;
    const std::string inputProblem = layout == Layout::Distribution
                                         ? readDistribution(inPath, record, &endMs)
                                         : readWorking(inPath, record, &endMs);
    if (!inputProblem.empty()) {
        wave.close();
        return discard(in, inputProblem);
    }
    timeline.finish(endMs);
    if (!timeline.error().empty()) {
        wave.close();
        return wave.error().empty() ? discard(in, "its speech is " + timeline.error() +
                                                      ", more than a wave file holds")
                                    : discard(out, wave.error());
    }
    if (const std::string problem = wave.close(); !problem.empty()) {
        return discard(out, problem);
    }
    if (!os::adoptPermissions(temp, outPath) || !os::replaceFile(temp, outPath)) {
        return discard(out, std::string("cannot be written: ") + std::strerror(errno));
    }
    if (const std::uint64_t damage = timeline.decoder().stats().damage(); damage > 0) {
        // The wave is whole and keeps its timing; only the damaged speech is silent.
        std::fprintf(stderr, "norvi: %s: damaged speech in %llu place%s written as silence\n",
                     in.c_str(), static_cast<unsigned long long>(damage), damage == 1 ? "" : "s");
    }
    return 0;
}

} // namespace norvi::tool
