// Writes the seed corpus of the fuzz targets, made with the test fixtures:
// make_fuzz_corpus DIR  ->  DIR/old_play_file, DIR/play_file, DIR/segment_block
#include "testsupport/Bytes.h"
#include "testsupport/FileBytes.h"
#include "testsupport/RecordingBuilder.h"
#include "testsupport/RecordingGenerator.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace norvi::test;

RecordingOptions small(std::uint32_t seed) {
    RecordingOptions o;
    o.durationMs = 1500;
    o.screenIntervalMs = 250;
    o.chunkSpanMs = 500;
    o.keyEvery = 2;
    o.largeRecordBytes = 0;
    o.width = 64;
    o.height = 48;
    o.seed = seed;
    return o;
}

// Shrinks screen payloads so that seeds stay small and mutations reach the structure.
void trim(RecordingPlan& plan) {
    for (Chunk& c : plan.chunks) {
        for (Record& r : c.records) {
            if (r.type == kScreenRecord && r.payload.size() > 24) {
                r.payload.resize(24);
            }
        }
    }
}

std::vector<RecordingPlan> variants(Layout layout) {
    std::vector<RecordingPlan> out;
    RecordingOptions plain = small(1);
    RecordingOptions named = small(2);
    named.segments = {{100, 900, "Intro"}, {1000, 1400, "Main part"}};
    named.markers = {{500, "note"}};
    RecordingOptions late = small(3);
    late.audioStartMs = 700;
    for (const RecordingOptions& o : {plain, named, late}) {
        out.push_back(layout == Layout::Distribution ? describeDistributionRecording(o)
                                                     : describeWorkingRecording(o));
        trim(out.back());
    }
    // Damaged and unusual shapes.
    RecordingPlan truncated = out[0];
    truncated.damage.truncateTo = 1200;
    out.push_back(truncated);
    RecordingPlan extraChunks = out[0];
    extraChunks.damage.chunkCount = 50;
    out.push_back(extraChunks);
    RecordingPlan areas = out[1];
    areas.area1Length = 7;
    areas.area2Length = 3;
    out.push_back(areas);
    RecordingPlan extended;
    extended.layout = layout;
    extended.chunks.push_back(keyChunk(
        {Record::screen(40, {1, 2, 3}), Record::extended(70000, 16), Record::screen(10, {4})}));
    if (layout == Layout::Working) {
        extended.chunks.back().records[1] = Record::screen(60000);
    }
    out.push_back(extended);
    return out;
}

void writeAll(const std::filesystem::path& dir, const std::vector<RecordingPlan>& plans) {
    std::filesystem::create_directories(dir);
    int n = 0;
    for (const RecordingPlan& plan : plans) {
        const BuiltRecording built = buildRecording(plan);
        writeFileBytes((dir / ("seed" + std::to_string(n++) + ".nrf")).string(), built.bytes);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus DIR\n");
        return 2;
    }
    try {
        const std::filesystem::path root(argv[1]);
        writeAll(root / "old_play_file", variants(Layout::Distribution));
        writeAll(root / "play_file", variants(Layout::Working));

        const std::filesystem::path blocks = root / "segment_block";
        std::filesystem::create_directories(blocks);
        const std::vector<std::vector<Segment>> segmentSets = {
            {},
            {{1000, 5000, "Intro"}},
            {{0, 10, "a"}, {20, 30, ""}, {40, 50, "c"}},
            {{100, 200, std::string(255, 'x')}}};
        const std::vector<std::vector<Marker>> markerSets = {{}, {{3000, "note"}, {4000, "x"}}};
        int n = 0;
        for (const auto& segments : segmentSets) {
            for (const auto& markers : markerSets) {
                std::vector<std::uint8_t> bytes;
                appendLe32(bytes, static_cast<std::uint32_t>(segments.size() + 1));
                appendLe16(bytes, static_cast<std::uint16_t>(markers.size()));
                const std::vector<std::uint8_t> block = buildSegmentBlock(segments, markers, 64);
                bytes.insert(bytes.end(), block.begin(), block.end());
                writeFileBytes((blocks / ("seed" + std::to_string(n++))).string(), bytes);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_fuzz_corpus: %s\n", e.what());
        return 1;
    }
    return 0;
}
