// Speech records and the measures the audio tests compare them with.
#pragma once

#include "speechcodec/Speech.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace norvi::audio::test {

using Record = std::vector<std::uint8_t>;

// An audio record of `packets` packets (of 10 frames, 300 ms, unless told) of real speech,
// starting at frame firstFrame of one seeded speech signal.
Record speechRecord(std::size_t firstFrame, int packets, int framesPerPacket = 10);

// The PCM one decoder gives for the records in order.
speech::Pcm decodeRecords(std::span<const Record> records);
speech::Pcm decodeRecord(const Record& record);

// Samples [first, first + count) of the speech signal the records are coded from, and of
// another seeded speech signal for input files.
speech::Pcm inputSpeech(std::size_t first, std::size_t count);

// Normalised correlation of a with b shifted by lag (b[i + lag] against a[i]).
double correlationAt(std::span<const std::int16_t> a, std::span<const std::int16_t> b,
                     std::size_t lag);
// The best of correlationAt over lags [from, to).
double bestCorrelation(std::span<const std::int16_t> a, std::span<const std::int16_t> b,
                       std::size_t from, std::size_t to, std::size_t* bestLag = nullptr);

// Where needle starts in hay at or after from; hay.size() when nowhere.
std::size_t findSamples(std::span<const std::int16_t> hay, std::span<const std::int16_t> needle,
                        std::size_t from = 0);

bool allSilent(std::span<const std::int16_t> samples);

} // namespace norvi::audio::test
