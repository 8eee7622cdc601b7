// norvi make: a synthetic recording of desktop work with speech.
#include "MakeCommand.h"

#include "ProgressBar.h"
#include "Scene.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/TempFiles.h"
#include "recording/Format.h"
#include "recording/OldRecordFile.h"
#include "recording/SegmentBlock.h"
#include "screencodec/ScreenCodec.h"
#include "speechcodec/LoadAudio.h"
#include "speechcodec/SpeechEncoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace norvi::tool {

namespace {

// Writes a recording without any real screen or microphone: a generated desktop scene drawn every
// 100 ms, with speech looped under it. parse fills the options, speechPackets turns a file,
// silence or the signal from voice into a set of encoded packets, and runMake walks through the
// time chunk by chunk, merging frames and packets into one sequence of records. A record stores
// only its delay after the one before, so the times must never go back. The result is built in a
// temporary file that replaces OUT after the commit.
constexpr std::uint32_t kFrameMs = 100;
constexpr std::uint32_t kChunkMs = 1000;
constexpr std::uint32_t kPacketMs = 300;
// Enough distinct speech to loop without an audible pattern, short enough to encode fast.
constexpr std::uint32_t kToneLoopMs = 30000;

struct MakeOptions {
    std::string out;
    std::uint64_t durationMs = 60000;
    std::uint32_t width = 1280;
    std::uint32_t height = 800;
    std::uint64_t keyIntervalMs = 10000;
    enum class Audio { Tone, Silence, File } audio = Audio::Tone;
    std::string speechFile;
    std::uint32_t segments = 0;
    std::uint32_t markers = 0;
    std::uint32_t seed = 1;
};

// strtod alone would accept too much: an empty text, a tail as in 5s, an overflow and words such
// as inf or nan are each refused by one of these tests. Forms like 1e3 do pass.
bool parseNumber(const std::string& text, double* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtod(text.c_str(), &end);
    return errno == 0 && end != text.c_str() && *end == '\0' && std::isfinite(*value);
}

bool parseCount(const std::string& text, std::uint32_t* value) {
    double v = 0;
    // The limit is tested before the cast, so the value fits 32 bits. 1e3 counts as 1000, while
    // 2.5 fails the floor test; *value is left alone on failure.
    if (!parseNumber(text, &v) || v < 0 || v > 1e6 || v != std::floor(v)) {
        return false;
    }
    *value = static_cast<std::uint32_t>(v);
    return true;
}

// Empty on success, else what is wrong with the arguments.
std::string parse(const std::vector<std::string>& args, MakeOptions* o) {
    int audioChoices = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the argument after the option and moves i past it, so the loop does not read it
        // again as an option or as OUT. False when the option comes last.
        const auto value = [&](std::string* out) {
            if (i + 1 == args.size()) {
                return false;
            }
            *out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--duration") {
            double s = 0;
            if (!value(&v) || !parseNumber(v, &s) || s <= 0 || s > 24 * 3600) {
                return "--duration needs seconds (more than 0, at most 86400)";
            }
            o->durationMs = static_cast<std::uint64_t>(std::llround(s * 1000));
        } else if (a == "--size") {
            unsigned w = 0, h = 0;
            char extra = 0;
            // The trailing %c catches leftovers: 1280x800 fills two fields, 1280x800p fills three
            // and is refused.
            if (!value(&v) || std::sscanf(v.c_str(), "%ux%u%c", &w, &h, &extra) != 2 || w < 64 ||
                h < 64 || w > 8192 || h > 8192) {
                return "--size needs WxH between 64x64 and 8192x8192";
            }
            o->width = w;
            o->height = h;
        } else if (a == "--key-interval") {
            double s = 0;
            if (!value(&v) || !parseNumber(v, &s) || s < 1 || s > 3600) {
                return "--key-interval needs seconds (1 to 3600)";
            }
            o->keyIntervalMs = static_cast<std::uint64_t>(std::llround(s * 1000));
        } else if (a == "--speech") {
            if (!value(&o->speechFile)) {
                return "--speech needs an audio file";
            }
            o->audio = MakeOptions::Audio::File;
            ++audioChoices;
        } else if (a == "--tone") {
            o->audio = MakeOptions::Audio::Tone;
            ++audioChoices;
        } else if (a == "--silence") {
            o->audio = MakeOptions::Audio::Silence;
            ++audioChoices;
        } else if (a == "--segments") {
            if (!value(&v) || !parseCount(v, &o->segments) || o->segments > 1000) {
                return "--segments needs a count (0 to 1000)";
            }
        } else if (a == "--markers") {
            if (!value(&v) || !parseCount(v, &o->markers) || o->markers > 1000) {
                return "--markers needs a count (0 to 1000)";
            }
        } else if (a == "--seed") {
            if (!value(&v) || !parseCount(v, &o->seed)) {
                return "--seed needs a number";
            }
        } else if (!a.empty() && a[0] == '-') {
            return "unknown option " + a;
        } else if (o->out.empty()) {
            o->out = a;
        } else {
            return "one OUT file only";
        }
    }
    if (o->out.empty()) {
        return "OUT is missing";
    }
    // Options are counted, not different kinds, so the same one given twice is refused too.
    if (audioChoices > 1) {
        return "choose one of --speech, --tone and --silence";
    }
    return {};
}

// A voice-like test signal: a pitched buzz through two moving formants, in syllables and
// pauses, so that the speech stream sounds and looks like someone talking.
std::vector<std::int16_t> voice(std::uint32_t ms, std::uint32_t seed) {
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(ms) * 8);
    // A small generator whose unsigned arithmetic wraps round; the same seed gives the same
    // sequence and so the same sound.
    std::uint32_t state = seed * 747796405u + 2891336453u;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    double phase = 0;
    for (std::size_t i = 0; i < pcm.size();) {
        const std::size_t syllable = 1200 + next() % 1600; // 150-350 ms
        const bool pause = next() % 6 == 0;
        // The ranges keep the mixed tones below 4000 Hz, half the sample rate: at most 2299 for f2
        // plus 3 * 199 for the third harmonic makes 2896.
        const double pitch = 110 + next() % 90;
        const double f1 = 400 + next() % 500, f2 = 1100 + next() % 1200;
        for (std::size_t k = 0; k < syllable && i < pcm.size(); ++k, ++i) {
            const double t = static_cast<double>(k) / static_cast<double>(syllable);
            // Half a sine wave per syllable, from 0 up to 1 and back, so the jump to a new pitch
            // and new formants falls where the sound is silent.
            const double envelope = pause ? 0 : std::sin(M_PI * t);
            phase += 2 * M_PI * pitch / 8000.0;
            const double buzz =
                std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.3 * std::sin(3 * phase);
            const double time = static_cast<double>(i) / 8000.0;
            const double shaped = buzz * (0.6 * std::sin(2 * M_PI * f1 * time) +
                                          0.4 * std::sin(2 * M_PI * f2 * time));
            // buzz stays within 1.8 and the two weights add up to 1, so the peak is at most 6000 *
            // 1.8 = 10800 and fits 16 bits.
            pcm[i] = static_cast<std::int16_t>(6000 * envelope * shaped);
        }
    }
    return pcm;
}

// Audio payloads of 300 ms to loop over the recording; empty with *error set on failure.
std::vector<std::vector<std::uint8_t>> speechPackets(const MakeOptions& o, std::string* error) {
    std::vector<std::int16_t> pcm;
    if (o.audio == MakeOptions::Audio::File) {
        // Looped, so no more than the recording needs is decoded and encoded.
        const std::size_t needed = static_cast<std::size_t>(o.durationMs) * 8 + 2400;
        // The 2400 extra samples make up for the cut to whole packets below: 1000 ms asks for 8000
        // + 2400 = 10400 samples, which the cut turns into 9600, still 1200 ms.
        const std::string problem = speech::loadAudio(o.speechFile, &pcm, needed);
        if (!problem.empty()) {
            *error = o.speechFile + ": " + problem;
            return {};
        }
    } else if (o.audio == MakeOptions::Audio::Silence) {
        // One silent packet is enough, since runMake repeats the set.
        pcm.assign(static_cast<std::size_t>(kPacketMs) * 8, 0);
    } else {
        pcm = voice(kToneLoopMs, o.seed);
    }
    // Whole packets only, so the loop joins at a packet boundary.
    const std::size_t packetSamples = static_cast<std::size_t>(kPacketMs) * 8;
    // A clip shorter than a packet is padded, so the division below yields at least one. Longer
    // ones lose their tail: 5000 samples become 4800.
    if (pcm.size() < packetSamples) {
        pcm.resize(packetSamples, 0);
    }
    pcm.resize(pcm.size() / packetSamples * packetSamples);
    speech::SpeechEncoder encoder;
    const std::vector<speech::Frame> frames = encoder.encode(pcm);
    std::vector<std::vector<std::uint8_t>> packets;
    std::string problem = encoder.error();
    if (problem.empty()) {
        problem = speech::buildPackets(frames, &packets);
    }
    if (!problem.empty()) {
        *error = "cannot encode speech: " + problem;
        return {};
    }
    return packets;
}

} // namespace

int runMake(const std::vector<std::string>& args, std::string* usageError) {
    MakeOptions o;
    *usageError = parse(args, &o);
    if (!usageError->empty()) {
        return 2;
    }
    const auto fail = [&o](const std::string& reason) {
        std::fprintf(stderr, "norvi: %s: %s\n", o.out.c_str(), reason.c_str());
        return 1;
    };
    std::string error;
    // Encoded before the temporary file exists, so a bad audio file leaves nothing behind. The
    // test for an empty set also keeps the % packets.size() further down from dividing by zero.
    const std::vector<std::vector<std::uint8_t>> packets = speechPackets(o, &error);
    if (packets.empty()) {
        std::fprintf(stderr, "norvi: %s\n", error.c_str());
        return 1;
    }

    const std::u16string outPath = os::fromNative(o.out);
    const std::u16string temp = os::makeUniqueFile(u"~U", os::folderOf(outPath));
    if (temp.empty()) {
        return fail(std::string("cannot be written: ") + std::strerror(errno));
    }
    bool ok = false;
    {
        rec::COldRecordFile writer;
        rec::SegmentBlockContent marks;
        for (std::uint32_t i = 0; i < o.segments; ++i) {
            // Multiplying before dividing makes each end equal the next start, with the last at
            // the full duration: three segments in 10000 ms run 0-3333, 3333-6666 and 6666-10000.
            // They are stored in units of 10 ms, so 3333 becomes 333.
            const std::uint64_t start = o.durationMs * i / o.segments;
            const std::uint64_t end = o.durationMs * (i + 1) / o.segments;
            marks.segments.push_back({static_cast<std::uint32_t>(start / 10),
                                      static_cast<std::uint32_t>(end / 10),
                                      "Segment " + std::to_string(i + 1)});
        }
        for (std::uint32_t i = 0; i < o.markers; ++i) {
            // Markers sit in the middle of equal parts: three in 60000 ms fall at 10000, 30000 and
            // 50000.
            const std::uint64_t at = o.durationMs * (2 * i + 1) / (2 * o.markers);
            marks.markers.push_back(
                {static_cast<std::uint32_t>(at / 10), "Marker " + std::to_string(i + 1)});
        }
        if (o.segments + o.markers > 0) {
            const std::vector<std::uint8_t> block = rec::buildSegmentBlock(marks);
            writer.SetSegmentBlock(block.data(), static_cast<std::uint32_t>(block.size()),
                                   o.segments + 1, o.markers);
        }
        if (!writer.Create(temp.c_str())) {
            os::deleteFile(temp);
            return fail(std::string("cannot be written: ") + std::strerror(errno));
        }

        DesktopScene scene(o.width, o.height, o.seed);
        screen::ScreenEncoder encoder(o.width, o.height);
        ProgressBar bar("making");
        std::uint64_t last = 0; // time of the last record written
        // When the next packet is due: the time its sound ends, not where it begins.
        std::uint64_t nextAudio = kPacketMs;
        std::size_t packet = 0;
        const auto add = [&](std::uint8_t type, const std::vector<std::uint8_t>& payload,
                             std::uint64_t at) {
            writer.AddRecord(type, payload.data(), static_cast<std::uint32_t>(payload.size()),
                             static_cast<std::uint32_t>(at - last));
            last = at;
        };
        std::uint8_t description[rec::kChunkHeaderSize] = {};
        for (std::uint64_t chunkStart = 0; chunkStart < o.durationMs; chunkStart += kChunkMs) {
            // The last chunk may be short: a duration of 2500 ends with one from 2000 to 2500.
            const std::uint64_t chunkEnd = std::min(chunkStart + kChunkMs, o.durationMs);
            // An interval of 10000 marks the chunks at 0, 10000, 20000 and so on; the first frame
            // of such a chunk is the one encoded as a key frame.
            const bool key = chunkStart % o.keyIntervalMs == 0;
            screen::writeScreenDescription(description, o.width, o.height, key);
            writer.SetTemplate(description);
            for (std::uint64_t t = chunkStart; t < chunkEnd; t += kFrameMs) {
                if (t > 0) {
                    scene.advance(kFrameMs);
                }
                // Speech that ends before this frame goes first; at a tie the screen leads.
                while (nextAudio < t) {
                    // The set repeats: the 30000 ms tone gives 100 packets, so packet number 100
                    // is the first one again.
                    add(rec::kAudioRecord, packets[packet++ % packets.size()], nextAudio);
                    nextAudio += kPacketMs;
                }
                const bool keyFrame = key && t == chunkStart;
                const auto payloads = encoder.encode(scene.frame(), keyFrame);
                for (std::size_t i = 0; i < payloads.size(); ++i) {
                    add(rec::kScreenRecord, payloads[i], t); // later parts: delay 0
                }
            }
            if (chunkEnd == o.durationMs) {
                // The screen lasts to the end too; speech due by then follows.
                while (nextAudio < o.durationMs) {
                    add(rec::kAudioRecord, packets[packet++ % packets.size()], nextAudio);
                    nextAudio += kPacketMs;
                }
                // An empty screen record marks the end time, since the last frame came up to 100
                // ms earlier. A packet due at exactly that time is written by the loop below,
                // after it.
                add(rec::kScreenRecord, {}, o.durationMs);
            }
            // Inclusive, so speech due on the border stays in the chunk that ends there: the
            // packet at 3000 goes into the chunk from 2000.
            while (nextAudio <= chunkEnd) {
                add(rec::kAudioRecord, packets[packet++ % packets.size()], nextAudio);
                nextAudio += kPacketMs;
            }
            writer.Flush();
            if (writer.writeFailed()) {
                break;
            }
            bar.update(chunkEnd, o.durationMs);
        }
        bar.finish();
        ok = writer.Commit();
    }
    if (!ok || !os::adoptPermissions(temp, outPath) || !os::replaceFile(temp, outPath)) {
        // Kept before the clean-up, which may change errno.
        const int code = errno;
        os::deleteFile(temp);
        return fail(std::string("cannot be written: ") + std::strerror(code));
    }
    return 0;
}

} // namespace norvi::tool
