/*
 * Gives read-only windows onto an open file through mmap. FileMapping::create() checks a handle
 * against the file's size and keeps both values without duplicating the handle, so the handle has
 * to stay open while view() is used. Each MappedView owns its own region, which stays valid after
 * the handle is closed and is unmapped by reset(). A failure yields an empty object, not an
 * exception.
 */
#include "platform/FileMapping.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace norvi::os {

FileMapping FileMapping::create(FileHandle handle, std::uint64_t size) {
    FileMapping mapping;
    if (handle == kInvalidFile || size == 0) {
        errno = EINVAL;
        return mapping;
    }
    const std::int64_t fileBytes = fileSize(handle);
    if (fileBytes < 0) {
        return mapping;
    }
    // Touching a mapped page wholly past the end of the file raises SIGBUS, so a size beyond the
    // file is refused here. The check runs once; view() trusts size_ afterwards.
    if (static_cast<std::uint64_t>(fileBytes) < size) {
        errno = EINVAL;
        return mapping;
    }
    mapping.handle_ = handle;
    mapping.size_ = size;
    return mapping;
}

MappedView FileMapping::view(std::uint64_t offset, std::size_t length) const {
    MappedView result;
    // Testing offset > size_ first keeps size_ - offset from wrapping, and comparing length with
    // the remainder avoids an overflowing offset + length.
    if (handle_ == kInvalidFile || length == 0 || offset > size_ || length > size_ - offset ||
        !mappingAllowed()) {
        return result;
    }
    static const std::uint64_t pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // mmap takes only page-aligned offsets. With 4096-byte pages, offset 5000 and length 100 give
    // base 4096 and lead 904: 1004 bytes are mapped and data_ points 904 bytes in.
    const std::uint64_t base = offset - offset % pageSize;
    const std::size_t lead = static_cast<std::size_t>(offset - base);
    void* address =
        ::mmap(nullptr, lead + length, PROT_READ, MAP_SHARED, handle_, static_cast<off_t>(base));
    if (address == MAP_FAILED) {
        return result;
    }
    result.base_ = address;
    result.baseLength_ = lead + length;
    result.data_ = static_cast<const std::uint8_t*>(address) + lead;
    result.length_ = length;
    return result;
}

MappedView::MappedView(MappedView&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), baseLength_(std::exchange(other.baseLength_, 0)),
      data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)) {}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
    if (this != &other) {
        reset();
        base_ = std::exchange(other.base_, nullptr);
        baseLength_ = std::exchange(other.baseLength_, 0);
        data_ = std::exchange(other.data_, nullptr);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

MappedView::~MappedView() {
    reset();
}

void MappedView::release(std::size_t offset, std::size_t length) const {
    if (data_ == nullptr || offset >= length_) {
        return;
    }
    length = std::min(length, length_ - offset);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(data_ + offset);
    const auto last = first + length;
    // Whole pages inside the range only: a page shared with bytes still in use stays.
    const std::uintptr_t from = (first + page - 1) / page * page;
    // With 4096-byte pages, a range from address 5000 to 13000 gives from 8192 and to 12288, so
    // one page is dropped. The view stays usable: a dropped page is read from the file again when
    // touched.
    const std::uintptr_t to = last / page * page;
    if (to > from) {
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
}

void MappedView::reset() {
    if (base_ != nullptr) {
        ::munmap(base_, baseLength_);
    }
    base_ = nullptr;
    baseLength_ = 0;
    data_ = nullptr;
    length_ = 0;
}

bool mappingAllowed() {
    // Read on every call: the setting may change while the process runs (tests do).
    const char* value = std::getenv("NORVI_NO_MMAP");
    return value == nullptr || std::strcmp(value, "1") != 0;
}

} // namespace norvi::os
