#pragma once

#include "testsupport/RecordingBuilder.h"
#include "testsupport/Signal.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace norvi::test {

// A plausible recording: screen records at a steady interval with seeded payloads of
// varying length (some empty still periods, a large first image), and speech as 300 ms
// audio records, each one packet of 10 real G.723.1 frames. Same options, same bytes.
struct RecordingOptions {
    uint32_t durationMs = 10000;     // the last screen record ends here
    uint32_t screenIntervalMs = 100; // one screen record per interval
    uint32_t chunkSpanMs = 1000;     // time covered by one chunk (per stream when working)
    uint32_t keyEvery = 5;           // every Nth screen chunk is a key chunk; 0: only the first
    bool audio = true;
    uint32_t audioStartMs = 0;          // audio begins after this much silence
    std::optional<uint32_t> audioEndMs; // no audio record ends after this (default durationMs)
    // Default Signal::speech(1) for every seed, so that fixtures share one cached encoding.
    Signal speech = Signal::speech(1);
    uint32_t largeRecordBytes = 70000; // first screen record; 0 for an ordinary one
    uint32_t seed = 1;
    uint32_t width = 1024;
    uint32_t height = 768;
    uint32_t version = kDefaultVersion;
    std::vector<Segment> segments;
    std::vector<Marker> markers;
};

// Descriptions, for tests that change or damage them before building.
RecordingPlan describeDistributionRecording(const RecordingOptions& options);
RecordingPlan describeWorkingRecording(const RecordingOptions& options);

BuiltRecording makeDistributionRecording(const RecordingOptions& options = {});
BuiltRecording makeWorkingRecording(const RecordingOptions& options = {});

} // namespace norvi::test
