#pragma once

// A recording that tells its own time: every screen image is one colour that names the
// frame shown, and the speech is silence with tone bursts at known times. A painted picture
// or a stretch of heard audio can so be placed on the recording's timeline.

#include "testsupport/RecordingBuilder.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace norvi::test {

struct ToneBurst {
    uint32_t startMs = 0;
    uint32_t lengthMs = 0;
};

// A stretch without speech records. Plain: one silence record (no payload) spans it.
// Folded: nothing spans it; the next speech record's delay covers it as well, so its
// sound lies at the end of a span longer than the sound. Bounds are multiples of 300 ms.
struct AudioGap {
    uint32_t startMs = 0;
    uint32_t endMs = 0;
    bool folded = false;
};

struct TimedRecordingOptions {
    Layout layout = Layout::Working;
    uint32_t durationMs = 3000; // the last screen image appears here
    uint32_t frameMs = 100;     // a new image every frameMs, from 0
    uint32_t width = 160;
    uint32_t height = 120;
    uint32_t chunkSpanMs = 1000; // screen chunks start at multiples of this
    uint32_t keyEvery = 2;       // every Nth screen chunk is a key chunk (the first always)
    bool audio = true;           // 300 ms audio records up to the last whole one
    std::vector<ToneBurst> bursts = {{450, 250}, {1650, 250}, {2550, 250}};
    std::vector<AudioGap> audioGaps;
    double toneHz = 1000.0;
    int toneAmplitude = 12000;
};

// The colour of frame i (shown from i × frameMs): red 0xC8 marks a frame, green and blue
// hold i. Neither black nor the player's background colour can be taken for a frame.
struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};
Rgb timedColour(uint32_t frame);
// The frame a colour shows; nullopt for any other colour.
std::optional<uint32_t> timedFrame(Rgb colour);

// The speech signal before coding: 8 kHz samples from 0, silence except for the bursts.
std::vector<int16_t> timedSignal(const TimedRecordingOptions& options, size_t count);

// Times (ms from the first sample) at which a tone starts after at least minSilenceMs of
// quiet: the first 5 ms window whose level rises above threshold.
std::vector<uint32_t> toneOnsets(std::span<const int16_t> pcm, int rate = 8000,
                                 int threshold = 2000, uint32_t minSilenceMs = 150);

// Throws std::invalid_argument for options that cannot be built.
BuiltRecording makeTimedRecording(const TimedRecordingOptions& options = {});

} // namespace norvi::test
