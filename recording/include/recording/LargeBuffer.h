// Buffers of a megabyte and more for chunks and write batches. They are taken in whole huge
// pages where the system allows it: touching fresh memory a page at a time costs a fault
// per 4 KiB, which on virtual machines costs more than copying the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace norvi::rec {

struct LargeBufferFree {
    void operator()(std::uint8_t* p) const;
};
using LargeBuffer = std::unique_ptr<std::uint8_t[], LargeBufferFree>;

// How much of a buffer its owner touches: huge pages pay only for buffers that are filled.
// A buffer sized for the largest case and mostly used in part (a chunk buffer, a reader's
// buffer) takes its pages one by one, so that a small file never clears megabytes.
enum class LargeUse { Whole, Partly };

// At least `bytes` bytes, uninitialised; null when memory cannot be had.
LargeBuffer allocateLarge(std::size_t bytes, LargeUse use = LargeUse::Whole);

} // namespace norvi::rec
