#include "screencodec/ScreenCodec.h"

#include <cstdlib>
#include <new>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace norvi::screen {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
} // namespace

void* allocatePixels(std::size_t bytes) {
    void* p = nullptr;
    if (bytes < kHugePage / 2) {
        p = std::malloc(bytes == 0 ? 1 : bytes);
    } else {
        // Whole huge pages, aligned to one, so that the hint covers all of them.
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        p = std::aligned_alloc(kHugePage, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (p != nullptr) {
            ::madvise(p, rounded, MADV_HUGEPAGE); // a hint: without it pages come one by one
        }
#endif
    }
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void freePixels(void* p) noexcept {
    std::free(p);
}

} // namespace norvi::screen
