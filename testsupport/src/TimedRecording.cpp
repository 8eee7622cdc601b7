/*
 * Builds recordings whose content tells its own time: each frame is one flat colour that encodes
 * the frame number, and the audio has tone bursts at chosen moments. After playback, timedFrame()
 * and toneOnsets() turn colours and samples back into frame numbers and times.
 * makeTimedRecording() checks the options first, since the helpers divide by them, then makes
 * screen and audio events separately and lays them out. The distribution layout merges them into
 * shared chunks; the working layout keeps a chunk per stream and time span.
 */
#include "testsupport/TimedRecording.h"

#include "screencodec/ScreenCodec.h"
#include "testsupport/AudioPacket.h"
#include "testsupport/G723Codec.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>

namespace norvi::test {
namespace {

constexpr uint32_t kAudioRecordMs = kFramesPerPacket * kG723FrameMs; // 300
// The same in all timed frames, which lets timedFrame() reject a colour that is not one of theirs.
constexpr uint8_t kFrameRed = 0xC8;

void require(bool ok, const char* what) {
    if (!ok)
        throw std::invalid_argument(std::string("timed recording: ") + what);
}

screen::Image frameImage(const TimedRecordingOptions& o, uint32_t frame) {
    screen::Image image(o.width, o.height);
    const Rgb c = timedColour(frame);
    // Three bytes per pixel, blue first.
    for (size_t p = 0; p < image.pixels.size(); p += 3) {
        image.pixels[p] = c.b;
        image.pixels[p + 1] = c.g;
        image.pixels[p + 2] = c.r;
    }
    return image;
}

struct Event {
    uint32_t timeMs;
    bool audio;
    std::vector<uint8_t> payload;
    bool opensKey = false; // first record of a key chunk
};

// Screen records at 0, frameMs, ... up to the duration; an image of a key chunk's first
// record is sent whole, every other as an update (extra parts of a split update follow at
// the same time).
std::vector<Event> screenEvents(const TimedRecordingOptions& o) {
    std::vector<Event> events;
    screen::ScreenEncoder encoder(o.width, o.height);
    // Stands for no chunk yet, which makes the first image a key image.
    uint32_t lastChunk = UINT32_MAX;
    for (uint32_t i = 0;; ++i) {
        // Multiplied in 64 bits so the time can pass the duration without wrapping and end the
        // loop. Duration 1000 with frameMs 400 gives 0, 400 and 800.
        const uint64_t t64 = uint64_t{i} * o.frameMs;
        if (t64 > o.durationMs)
            break;
        const uint32_t t = static_cast<uint32_t>(t64);
        // A frame is shown from its time on, so one exactly on a border opens the new chunk: with
        // a span of 1000, time 1000 is in chunk 1. Both plans must divide screen times the same
        // way, or their key flags part from the images encoded here.
        const uint32_t chunk = t / o.chunkSpanMs;
        // Only the first frame in a chunk can be a key image: with keyEvery 2, that is the one
        // opening chunk 0, 2, 4 and so on.
        const bool key = chunk != lastChunk && (lastChunk == UINT32_MAX || chunk % o.keyEvery == 0);
        lastChunk = chunk;
        const auto payloads = encoder.encode(frameImage(o, i), key);
        for (size_t k = 0; k < payloads.size(); ++k)
            events.push_back({t, false, payloads[k], key && k == 0});
    }
    return events;
}

// Audio records end every 300 ms; the signal is coded as one stream.
std::vector<Event> audioEvents(const TimedRecordingOptions& o) {
    std::vector<Event> events;
    if (!o.audio)
        return events;
    // A rest shorter than a record gets no audio: 1000 ms make 3 records.
    const uint32_t records = o.durationMs / kAudioRecordMs;
    const size_t samplesPerRecord = kAudioRecordMs * kSampleRate / 1000;
    const auto pcm = timedSignal(o, records * samplesPerRecord);
    G723Encoder encoder;
    // The parts inside gaps are coded too, and their packets dropped below, so a packet after a
    // gap still holds the sound of its own time.
    const auto frames = encoder.encode(pcm);
    for (const AudioGap& g : o.audioGaps) {
        // Gaps on record borders mean that a record lies either wholly inside or wholly outside,
        // so testing its start time is enough.
        require(g.startMs < g.endMs && g.startMs % kAudioRecordMs == 0 &&
                    g.endMs % kAudioRecordMs == 0,
                "an audio gap that is empty or not on a record boundary");
    }
    const auto gapAt = [&](uint32_t from) -> const AudioGap* {
        for (const AudioGap& g : o.audioGaps) {
            if (from >= g.startMs && from < g.endMs)
                return &g;
        }
        return nullptr;
    };
    for (uint32_t j = 0; j < records; ++j) {
        const uint32_t from = j * kAudioRecordMs;
        if (const AudioGap* g = gapAt(from)) {
            // An unfolded gap leaves one empty record at its end; a folded one leaves none, and
            // the next record's delay spans it. For a gap from 300 to 900 followed by a packet
            // ending at 1200, the audio delays after 300 are 600 and 300 unfolded, or 900 folded.
            if (!g->folded && from + kAudioRecordMs == g->endMs)
                events.push_back({g->endMs, true, {}});
            continue;
        }
        const auto packet = buildAudioPacket(
            std::span(frames).subspan(size_t{j} * kFramesPerPacket, kFramesPerPacket));
        events.push_back({(j + 1) * kAudioRecordMs, true, packet});
    }
    return events;
}

uint16_t delay16(uint64_t ms) {
    require(ms <= 0xFFFF, "a gap between records over 65535 ms");
    return static_cast<uint16_t>(ms);
}

// The screen codec's description, which tells the image size to whoever plays the file.
Chunk screenChunk(const TimedRecordingOptions& o, bool key) {
    // The codec writes into a whole chunk header, of which only the 26 bytes from offset 9 are
    // taken over as the description.
    uint8_t header[kChunkHeaderBytes] = {};
    screen::writeScreenDescription(header, o.width, o.height, key);
    Chunk c;
    std::copy(header + 9, header + 35, c.screen.begin());
    return c;
}

RecordingPlan distributionPlan(const TimedRecordingOptions& o, std::vector<Event> events) {
    RecordingPlan plan;
    plan.layout = Layout::Distribution;
    // The sort has to be stable: the parts of a split update share one time and must keep their
    // order. Screen goes before audio at equal times.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.timeMs != b.timeMs ? a.timeMs < b.timeMs : !a.audio && b.audio;
    });
    uint32_t previous = 0;
    std::optional<uint32_t> current;
    for (Event& e : events) {
        // Audio is divided like the screen here, so chunk numbers never fall along the sorted list
        // and no chunk is opened twice.
        const uint32_t c = e.timeMs / o.chunkSpanMs;
        if (current != c) {
            // A chunk opened by an audio record carries the key flag of its screen part.
            const bool key = !current || c % o.keyEvery == 0;
            plan.chunks.push_back(screenChunk(o, key));
            current = c;
        }
        const uint16_t delay = delay16(e.timeMs - previous);
        previous = e.timeMs;
        plan.chunks.back().records.push_back(e.audio ? Record::audio(delay, std::move(e.payload))
                                                     : Record::screen(delay, std::move(e.payload)));
    }
    return plan;
}

RecordingPlan workingPlan(const TimedRecordingOptions& o, std::vector<Event> screen,
                          std::vector<Event> audio) {
    RecordingPlan plan;
    plan.layout = Layout::Working;
    std::map<uint32_t, std::vector<Record>> screenChunks, audioChunks;
    std::map<uint32_t, bool> keys;
    uint32_t last = 0;
    for (Event& e : screen) {
        const uint32_t c = e.timeMs / o.chunkSpanMs;
        // Only the first record in a chunk sets the flag; later ones have opensKey false and would
        // clear it.
        if (!keys.count(c))
            keys[c] = e.opensKey;
        screenChunks[c].push_back(Record::screen(delay16(e.timeMs - last), std::move(e.payload)));
        last = e.timeMs;
    }
    // Audio delays start again from 0, as the streams are timed apart.
    last = 0;
    for (Event& e : audio) {
        // An audio record covers the time before its stamp, so one ending on a border stays in the
        // earlier chunk: with a span of 900, audio at 900 goes to chunk 0 but a frame at 900 to
        // chunk 1.
        audioChunks[(e.timeMs - 1) / o.chunkSpanMs].push_back(
            Record::audio(delay16(e.timeMs - last), std::move(e.payload)));
        last = e.timeMs;
    }
    const uint32_t chunks = std::max(screenChunks.empty() ? 0 : screenChunks.rbegin()->first + 1,
                                     audioChunks.empty() ? 0 : audioChunks.rbegin()->first + 1);
    // Within a span the screen chunk precedes the audio chunk, and a span with neither adds
    // nothing.
    for (uint32_t c = 0; c < chunks; ++c) {
        if (auto it = screenChunks.find(c); it != screenChunks.end()) {
            Chunk chunk = screenChunk(o, keys[c]);
            chunk.records = std::move(it->second);
            chunk.kind = kScreenStream;
            plan.chunks.push_back(std::move(chunk));
        }
        if (auto it = audioChunks.find(c); it != audioChunks.end()) {
            Chunk chunk = audioChunk(std::move(it->second));
            chunk.kind = kAudioStream;
            plan.chunks.push_back(std::move(chunk));
        }
    }
    return plan;
}

} // namespace

// Green holds the low byte of the frame number and blue the high byte: frame 300 gives 44 and 1,
// read back as 44 + 256.
Rgb timedColour(uint32_t frame) {
    return {kFrameRed, static_cast<uint8_t>(frame & 0xFF), static_cast<uint8_t>(frame >> 8)};
}

// Needs exact colour values, as a change of one in green or blue names another frame.
std::optional<uint32_t> timedFrame(Rgb colour) {
    if (colour.r != kFrameRed)
        return std::nullopt;
    return uint32_t{colour.g} | uint32_t{colour.b} << 8;
}

std::vector<int16_t> timedSignal(const TimedRecordingOptions& o, size_t count) {
    std::vector<int16_t> pcm(count, 0);
    // Where bursts overlap, the later one in the list replaces the samples; what lies past count
    // is cut off.
    for (const ToneBurst& burst : o.bursts) {
        const size_t first = size_t{burst.startMs} * kSampleRate / 1000;
        const size_t end =
            std::min(count, size_t{burst.startMs + burst.lengthMs} * kSampleRate / 1000);
        for (size_t i = first; i < end; ++i) {
            // Time runs from the burst's own start, so each begins at phase zero.
            const double t = static_cast<double>(i - first) / kSampleRate;
            pcm[i] = static_cast<int16_t>(
                std::lround(o.toneAmplitude * std::sin(2.0 * std::numbers::pi * o.toneHz * t)));
        }
    }
    return pcm;
}

// Looks at the peak of windows of about 5 ms and reports the start of a loud window that follows
// enough quiet. At rate 8000 a window has 40 samples, and one starting at sample 800 is reported
// as 100 ms. A last incomplete window is ignored.
std::vector<uint32_t> toneOnsets(std::span<const int16_t> pcm, int rate, int threshold,
                                 uint32_t minSilenceMs) {
    std::vector<uint32_t> onsets;
    const size_t window = static_cast<size_t>(rate) * 5 / 1000;
    // Rates below 200 give an empty window, with which the loop would never advance.
    if (window == 0)
        return onsets;
    uint32_t quietMs = minSilenceMs; // the start counts as quiet
    for (size_t at = 0; at + window <= pcm.size(); at += window) {
        int peak = 0;
        for (size_t i = at; i < at + window; ++i)
            peak = std::max(peak, std::abs(int{pcm[i]}));
        if (peak > threshold) {
            // A quiet spell shorter than minSilenceMs counts as part of the same tone, so no
            // second onset is reported.
            if (quietMs >= minSilenceMs)
                onsets.push_back(static_cast<uint32_t>(at * 1000 / static_cast<size_t>(rate)));
            quietMs = 0;
        } else {
            quietMs += 5;
        }
    }
    return onsets;
}

BuiltRecording makeTimedRecording(const TimedRecordingOptions& o) {
    require(o.durationMs > 0 && o.frameMs > 0 && o.chunkSpanMs > 0 && o.keyEvery > 0,
            "a duration, frame, chunk span or key spacing of 0");
    require(o.frameMs <= 0xFFFF, "frames further apart than a record delay can say");
    // Numbers start at 0, so the last frame is durationMs / frameMs, and it must fit the 16 bits
    // of green and blue.
    require(o.durationMs / o.frameMs <= 0xFFFF, "more frames than the colours can name");
    std::vector<Event> screen = screenEvents(o);
    std::vector<Event> audio = audioEvents(o);
    if (o.layout == Layout::Working)
        return buildRecording(workingPlan(o, std::move(screen), std::move(audio)));
    std::vector<Event> all = std::move(screen);
    all.insert(all.end(), std::make_move_iterator(audio.begin()),
               std::make_move_iterator(audio.end()));
    return buildRecording(distributionPlan(o, std::move(all)));
}

} // namespace norvi::test
