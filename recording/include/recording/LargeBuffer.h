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

// At least `bytes` bytes, uninitialised; null when memory cannot be had.
LargeBuffer allocateLarge(std::size_t bytes);

} // namespace norvi::rec
