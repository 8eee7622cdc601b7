// Read-only file mapping (CreateFileMapping + MapViewOfFile). Callers keep a fallback to
// positioned reads: a view may be refused at any time (NORVI_NO_MMAP=1 refuses all views,
// for file systems where mapping is unwise).
#pragma once

#include "platform/File.h"

#include <cstddef>
#include <cstdint>

namespace norvi::os {

class MappedView;

// The mapping object of the first `size` bytes of a file. Creation fails for an empty
// request and when the file is shorter than `size`, as a read-only mapping does.
class FileMapping {
public:
    FileMapping() = default;
    static FileMapping create(FileHandle handle, std::uint64_t size);
    explicit operator bool() const { return handle_ != kInvalidFile; }
    std::uint64_t size() const { return size_; }
    // A view of [offset, offset + length) inside the mapping; empty view on failure.
    MappedView view(std::uint64_t offset, std::size_t length) const;

private:
    FileHandle handle_ = kInvalidFile;
    std::uint64_t size_ = 0;
};

class MappedView {
public:
    MappedView() = default;
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;
    MappedView(MappedView&& other) noexcept;
    MappedView& operator=(MappedView&& other) noexcept;
    ~MappedView();

    explicit operator bool() const { return data_ != nullptr; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return length_; }
    // Drops the pages of [offset, offset + length) from this process's memory; they stay
    // in the page cache and are read again if touched. Keeps a long sequential read from
    // holding the whole file in the process.
    void release(std::size_t offset, std::size_t length) const;
    void reset();

private:
    friend class FileMapping;
    void* base_ = nullptr;
    std::size_t baseLength_ = 0;
    const std::uint8_t* data_ = nullptr;
    std::size_t length_ = 0;
};

bool mappingAllowed();

} // namespace norvi::os
