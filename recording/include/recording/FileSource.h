// Read access to a recording file: from a read-only view of the whole file when one can
// be mapped, else with positioned reads of the same bytes.
#pragma once

#include "platform/FileMapping.h"

#include <cstddef>
#include <cstdint>

namespace norvi::rec {

class FileSource {
public:
    // Gives access to the first `length` bytes, mapped when possible. False when the
    // mapping object cannot be made (an empty or too short file); positioned reads still
    // work then. A refused view only switches to positioned reads.
    bool attach(os::FileHandle handle, std::uint64_t length);
    void reset();

    bool mapped() const { return static_cast<bool>(view_); }
    std::uint64_t length() const { return length_; }
    // Pointer to [offset, offset + size) inside the view, or null when not mapped or out
    // of range.
    const std::uint8_t* at(std::uint64_t offset, std::size_t size) const;
    // Lets the process drop the mapped pages of a range it is done with.
    void release(std::uint64_t offset, std::uint64_t size) const {
        view_.release(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
    }
    // Makes the mapped pages of a range present ahead of their use (a hint).
    void populate(std::uint64_t offset, std::uint64_t size) const;
    // Copies up to size bytes at offset; returns the count copied (short at the end).
    std::size_t copy(std::uint64_t offset, std::uint8_t* destination, std::size_t size) const;
    // The same with a positioned read even when mapped: for small pieces scattered over a
    // long file (chunk headers), where a read costs less than faulting in their pages.
    std::size_t read(std::uint64_t offset, std::uint8_t* destination, std::size_t size) const;

private:
    os::FileHandle handle_ = os::kInvalidFile;
    std::uint64_t length_ = 0;
    os::MappedView view_;
};

} // namespace norvi::rec
