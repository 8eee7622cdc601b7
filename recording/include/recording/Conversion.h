// Copies a recording from one layout into the other, keeping every stream position.
#pragma once

#include "recording/RecordWriterBase.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace norvi::rec {

// done and total in the same unit (bytes or milliseconds).
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Distribution layout -> working layout: interleaved delays become per-stream delays,
// screen chunks keep the source chunks' boundaries and screen descriptions, the segment
// block and version are carried. dropLeadingSilence drops empty audio records before the
// first speech (used for recordings that are to be inserted). 1 or 0.
// *written (when not null) receives the place and header of every chunk of the target;
// sourceChunks (when not null) are chunks of the source found already.
std::int32_t ConvertToWorking(const char16_t* source, const char16_t* target,
                              bool dropLeadingSilence, const ProgressFn& progress = {},
                              std::vector<WrittenChunk>* written = nullptr,
                              const std::vector<WrittenChunk>* sourceChunks = nullptr);

// Working layout -> distribution layout: both streams merged by position into chunks that
// follow the screen chunks and keep their screen descriptions. 1 or 0.
std::int32_t ConvertToDistribution(const char16_t* source, const char16_t* target,
                                   const ProgressFn& progress = {});

} // namespace norvi::rec
