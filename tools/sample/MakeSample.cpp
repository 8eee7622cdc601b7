// Writes a sample recording made with the test fixtures: a minute of screen updates with
// speech, two segments and a marker.
#include "testsupport/RecordingGenerator.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_recording OUT.nrf\n");
        return 2;
    }
    try {
        norvi::test::RecordingOptions options;
        options.durationMs = 60000;
        options.screenIntervalMs = 100;
        options.chunkSpanMs = 1000;
        options.keyEvery = 10;
        options.segments = {{2000, 15000, "Introduction"}, {15000, 42000, "Walkthrough"}};
        options.markers = {{30000, "Check the settings"}};
        norvi::test::makeDistributionRecording(options).writeTo(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_sample_recording: %s\n", e.what());
        return 1;
    }
    return 0;
}
