/*
 * Turns a set of options into a recording plan with made-up but repeatable content, and has
 * buildRecording() make the bytes. Both describe functions walk the same sorted event list from
 * timeline(), which also rejects zero spans and intervals before chunkOf() divides by them. The
 * distribution form mixes both kinds of record in one chunk and measures each delay from the
 * record before, whatever its kind. The working form keeps separate screen and audio chunks per
 * time span, each stream with its own clock. Payload sizes and screen bytes come from hashes of
 * seed and record number, not from running state.
 */
#include "testsupport/RecordingGenerator.h"

#include "Mix.h"
#include "testsupport/AudioPacket.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace norvi::test {
namespace {

using detail::hash3;

constexpr uint32_t kAudioRecordMs = kFramesPerPacket * kG723FrameMs; // 300

// The index counts separately for each kind, and the payload is derived from it, so both layouts
// give a record the same number.
struct Event {
    uint32_t timeMs;
    bool audio;
    size_t index; // screen record number, or audio packet number
};

void require(bool ok, const char* what) {
    if (!ok)
        throw std::invalid_argument(std::string("recording generator: ") + what);
}

// A record's delay has 16 bits; a longer gap throws here, since the cast alone would silently wrap
// it.
uint16_t delay16(uint64_t ms) {
    require(ms <= 0xFFFF, "a gap between records over 65535 ms");
    return static_cast<uint16_t>(ms);
}

// Screen records at every interval and at the end; audio records end every 300 ms.
std::vector<Event> timeline(const RecordingOptions& o) {
    require(o.durationMs > 0, "durationMs is 0");
    require(o.screenIntervalMs > 0 && o.screenIntervalMs <= 0xFFFF, "bad screenIntervalMs");
    require(o.chunkSpanMs > 0, "chunkSpanMs is 0");
    std::vector<Event> events;
    size_t s = 0;
    // The strict comparison leaves the end time to the push after the loop, so it appears once:
    // interval 400 and duration 1000 give 400, 800, 1000, and interval 500 gives 500, 1000.
    for (uint32_t t = o.screenIntervalMs; t < o.durationMs; t += o.screenIntervalMs)
        events.push_back({t, false, s++});
    events.push_back({o.durationMs, false, s});
    if (o.audio) {
        const uint64_t end = o.audioEndMs.value_or(o.durationMs);
        size_t j = 0;
        // Only whole records fit: from 0 to 1000 ms they end at 300, 600 and 900, and the last 100
        // ms get none. The 64-bit sum keeps a late start from wrapping.
        for (uint64_t t = uint64_t{o.audioStartMs} + kAudioRecordMs; t <= end; t += kAudioRecordMs)
            events.push_back({static_cast<uint32_t>(t), true, j++});
    }
    // At equal times the screen record goes before the audio record.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.timeMs != b.timeMs ? a.timeMs < b.timeMs : !a.audio && b.audio;
    });
    return events;
}

// A record ending exactly on a border belongs to the chunk before it: with a span of 1000, time
// 1000 is in chunk 0 and 1001 in chunk 1. The time must be above 0, or the subtraction wraps.
uint32_t chunkOf(const RecordingOptions& o, uint32_t timeMs) {
    return (timeMs - 1) / o.chunkSpanMs;
}

// Goes by chunk number, not by chunks written: keyEvery 3 picks 0, 3, 6 and so on, plus whichever
// chunk comes first. With keyEvery 0 only the first is a key chunk.
bool isKeyChunk(const RecordingOptions& o, uint32_t chunk, bool first) {
    return first || (o.keyEvery > 0 && chunk % o.keyEvery == 0);
}

std::vector<uint8_t> seededBytes(uint32_t seed, size_t record, size_t length) {
    std::vector<uint8_t> out(length);
    // One hash fills eight bytes, low byte first. The inner bound cuts the last block short:
    // length 10 takes two bytes from the second hash.
    for (size_t i = 0; i < length; i += 8) {
        const uint64_t h = hash3(seed, record, i / 8);
        for (size_t k = 0; k < 8 && i + k < length; ++k)
            out[i + k] = static_cast<uint8_t>(h >> (8 * k));
    }
    return out;
}

// A key chunk opens with a full image; later updates vary, a fifth of them still periods.
std::vector<uint8_t> screenPayload(const RecordingOptions& o, size_t index, bool opensKey) {
    const uint64_t h = hash3(o.seed, index, 0x5C4EE);
    size_t length;
    // largeRecordBytes overrides the size of record 0 even where it opens a key chunk. Otherwise a
    // key image has 4000 to 11999 bytes and a non-empty update 16 to 3015.
    if (index == 0 && o.largeRecordBytes > 0)
        length = o.largeRecordBytes;
    else if (opensKey)
        length = 4000 + h % 8000;
    else if (h % 5 == 0)
        length = 0;
    else
        length = 16 + (h >> 8) % 3000;
    return seededBytes(o.seed, index, length);
}

std::vector<uint8_t> audioPayload(const RecordingOptions& o, size_t packet) {
    // Packet n starts at frame n * kFramesPerPacket, so successive audio records carry on through
    // the same run of frames.
    return speechPayload(o.speech, packet * kFramesPerPacket, 1);
}

Chunk screenChunk(const RecordingOptions& o, bool key) {
    Chunk c;
    c.screen = key ? keyScreenDescription(o.width, o.height)
                   : continuationScreenDescription(o.width, o.height);
    return c;
}

RecordingPlan basePlan(const RecordingOptions& o, Layout layout) {
    RecordingPlan plan;
    plan.layout = layout;
    plan.version = o.version;
    plan.segments = o.segments;
    plan.markers = o.markers;
    return plan;
}

} // namespace

RecordingPlan describeDistributionRecording(const RecordingOptions& o) {
    RecordingPlan plan = basePlan(o, Layout::Distribution);
    uint32_t previous = 0;
    // Empty until the first event, and an empty optional differs from every number, so the first
    // event opens a chunk, and a key one, whatever its number.
    std::optional<uint32_t> current;
    for (const Event& e : timeline(o)) {
        const uint32_t c = chunkOf(o, e.timeMs);
        if (current != c) {
            plan.chunks.push_back(screenChunk(o, isKeyChunk(o, c, !current)));
            current = c;
        }
        Chunk& chunk = plan.chunks.back();
        const uint16_t delay = delay16(e.timeMs - previous);
        previous = e.timeMs;
        if (e.audio) {
            chunk.records.push_back(Record::audio(delay, audioPayload(o, e.index)));
        } else {
            // Audio may already stand in the chunk, so the test is for an earlier screen record,
            // not for an empty chunk.
            const bool opensKey =
                isKeyDescription(chunk.screen) &&
                std::none_of(chunk.records.begin(), chunk.records.end(),
                             [](const Record& r) { return r.type == kScreenRecord; });
            chunk.records.push_back(Record::screen(delay, screenPayload(o, e.index, opensKey)));
        }
    }
    return plan;
}

RecordingPlan describeWorkingRecording(const RecordingOptions& o) {
    RecordingPlan plan = basePlan(o, Layout::Working);
    // Per time span, the screen chunk then the audio chunk, as the working-copy writer
    // flushes them.
    std::map<uint32_t, std::vector<Record>> screen, audio;
    // Delays count within one stream, so each keeps the time of its own last record.
    uint32_t lastScreen = 0;
    uint32_t lastAudio = 0;
    for (const Event& e : timeline(o)) {
        const uint32_t c = chunkOf(o, e.timeMs);
        if (e.audio) {
            // The silence is filed under the span where it ends, which can be earlier than the
            // first packet's. Moving lastAudio there leaves that packet a delay of 300.
            if (e.index == 0 && o.audioStartMs > 0) {
                // Leading silence is an empty audio record, as the engine stores it.
                audio[chunkOf(o, o.audioStartMs)].push_back(Record::audio(delay16(o.audioStartMs)));
                lastAudio = o.audioStartMs;
            }
            audio[c].push_back(
                Record::audio(delay16(e.timeMs - lastAudio), audioPayload(o, e.index)));
            lastAudio = e.timeMs;
        } else {
            // Must be read before screen[c], which inserts an entry and would make the map
            // non-empty.
            const bool first = screen.empty();
            auto& records = screen[c];
            const bool opensKey = records.empty() && isKeyChunk(o, c, first);
            records.push_back(Record::screen(delay16(e.timeMs - lastScreen),
                                             screenPayload(o, e.index, opensKey)));
            lastScreen = e.timeMs;
        }
    }
    // One past the highest chunk number in either map; spans without records are skipped by the
    // lookups below.
    const uint32_t chunks = std::max(screen.empty() ? 0 : screen.rbegin()->first + 1,
                                     audio.empty() ? 0 : audio.rbegin()->first + 1);
    // Mirrors the first flag above, so a chunk described as key is also the one whose first
    // payload was sized as a full image.
    bool firstScreen = true;
    for (uint32_t c = 0; c < chunks; ++c) {
        if (auto it = screen.find(c); it != screen.end()) {
            Chunk chunk = screenChunk(o, isKeyChunk(o, c, firstScreen));
            chunk.records = std::move(it->second);
            chunk.kind = kScreenStream;
            plan.chunks.push_back(std::move(chunk));
            firstScreen = false;
        }
        if (auto it = audio.find(c); it != audio.end()) {
            Chunk chunk = audioChunk(std::move(it->second));
            chunk.kind = kAudioStream;
            plan.chunks.push_back(std::move(chunk));
        }
    }
    return plan;
}

BuiltRecording makeDistributionRecording(const RecordingOptions& options) {
    return buildRecording(describeDistributionRecording(options));
}

BuiltRecording makeWorkingRecording(const RecordingOptions& options) {
    return buildRecording(describeWorkingRecording(options));
}

} // namespace norvi::test
