/*
 * Gives bounds-checked access to a file's first length_ bytes, through a mapped view or positioned
 * reads. attach() sets the handle, length and view that the other methods share. at() hands out
 * pointers into the view, which reset() drops, while copy() falls back to read() when there is no
 * view.
 */
#include "recording/FileSource.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace norvi::rec {

bool FileSource::attach(os::FileHandle handle, std::uint64_t length) {
    reset();
    handle_ = handle;
    length_ = length;
    const os::FileMapping mapping = os::FileMapping::create(handle, length);
    if (!mapping) {
        // handle_ and length_ stay set here, so copy() and read() still work while at() returns
        // null.
        return false;
    }
    view_ = mapping.view(0, static_cast<std::size_t>(length));
    return true;
}

void FileSource::reset() {
    view_.reset();
    // The handle is forgotten, not closed; COldPlayFile closes its own.
    handle_ = os::kInvalidFile;
    length_ = 0;
}

const std::uint8_t* FileSource::at(std::uint64_t offset, std::size_t size) const {
    // Subtracting after the offset check cannot wrap: with length_ 100, offset 90 and size 20, 20
    // > 10 gives null.
    if (!view_ || offset > length_ || size > length_ - offset) {
        return nullptr;
    }
    return view_.data() + offset;
}

void FileSource::populate(std::uint64_t offset, std::uint64_t size) const {
    if (!view_ || offset >= length_ || size == 0) {
        return;
    }
    // madvise takes whole pages.
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // Rounds down to a page start: with 4096-byte pages, address 5000 becomes 4096.
    const auto start = reinterpret_cast<std::uintptr_t>(view_.data() + offset) & ~(page - 1);
    const auto end =
        reinterpret_cast<std::uintptr_t>(view_.data()) + std::min(length_, offset + size);
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ);
}

std::size_t FileSource::copy(std::uint64_t offset, std::uint8_t* destination,
                             std::size_t size) const {
    if (offset >= length_ || size == 0) {
        return 0;
    }
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, length_ - offset));
    if (view_) {
        std::memcpy(destination, view_.data() + offset, size);
        return size;
    }
    return read(offset, destination, size);
}

std::size_t FileSource::read(std::uint64_t offset, std::uint8_t* destination,
                             std::size_t size) const {
    if (offset >= length_ || size == 0) {
        return 0;
    }
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, length_ - offset));
    std::size_t done = 0;
    // A failed read reports 0, even if some bytes arrived.
    if (!os::readAt(handle_, offset, destination, size, &done)) {
        return 0;
    }
    return done;
}

} // namespace norvi::rec
