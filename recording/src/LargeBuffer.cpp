#include "recording/LargeBuffer.h"

#include <cstdlib>
#include <sys/mman.h>

namespace norvi::rec {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
} // namespace

void LargeBufferFree::operator()(std::uint8_t* p) const {
    std::free(p);
}

LargeBuffer allocateLarge(std::size_t bytes, LargeUse use) {
    if (bytes < kHugePage / 2 || use == LargeUse::Partly) {
        return LargeBuffer(static_cast<std::uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes)));
    }
    // Whole huge pages, aligned to one, so that the hint can cover all of them.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, rounded));
    if (p != nullptr) {
        ::madvise(p, rounded, MADV_HUGEPAGE); // a hint: without it pages come one by one
    }
    return LargeBuffer(p);
}

} // namespace norvi::rec
