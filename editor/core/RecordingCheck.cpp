/*
 * Walks a recording from its file header over the optional segment block to the chunk headers,
 * without reading chunk bodies, and compares what the header names with what the file holds. The
 * walk ends at the smaller of the named and the actual length, so a chunk counts only when both
 * lengths cover it. Once the file is open, each way out closes it.
 */
#include "RecordingCheck.h"

#include "platform/File.h"
#include "recording/Format.h"

#include <algorithm>

namespace norvi::editor {

namespace {

bool readExactly(os::FileHandle file, std::uint64_t offset, std::uint8_t* buffer,
                 std::size_t length) {
    std::size_t done = 0;
    return os::readAt(file, offset, buffer, length, &done) && done == length;
}

} // namespace

RecordingCheck CheckRecording(std::u16string_view path) {
    using namespace rec;
    RecordingCheck check;
    const os::FileHandle file =
        os::openFile(path, {os::Access::Read, os::ShareRead | os::ShareWrite});
    if (file == os::kInvalidFile)
        return check;
    std::uint8_t header[kFileHeaderSize];
    const std::int64_t size = os::fileSize(file);
    if (size < 0 || !readExactly(file, 0, header, sizeof header) ||
        !(hasMagic(header) || getU32(header + fh::kMagic) == 0)) {
        os::closeFile(file);
        return check;
    }
    check.fileSize = static_cast<std::uint64_t>(size);
    check.namedLength = getU32(header + fh::kFileLength);
    check.namedChunks = getU32(header + fh::kChunks);
    // With 1000 bytes named and 600 present the walk stops at 600, so a chunk from 550 to 650
    // counts as cut. Bytes past the named length are ignored and are no damage.
    const std::uint64_t dataLength = std::min(check.namedLength, check.fileSize);
    std::uint64_t position =
        kFileHeaderSize + getU16(header + fh::kOptional1) + getU16(header + fh::kOptional2);
    bool cutShort = false;
    if (getU32(header + fh::kSegments) != 0 || getU16(header + fh::kMarkers) != 0) {
        std::uint8_t head[kSegmentBlockHead];
        if (position + sizeof head > dataLength || !readExactly(file, position, head, sizeof head))
            cutShort = true;
        else
            position += sizeof head + getU32(head);
        cutShort = cutShort || position > dataLength;
    }
    while (!cutShort && check.wholeChunks < check.namedChunks) {
        std::uint8_t chunk[kChunkHeaderSize];
        if (position + sizeof chunk > dataLength ||
            !readExactly(file, position, chunk, sizeof chunk))
            break;
        const std::uint64_t end = position + sizeof chunk + getU32(chunk + ch::kBodyLength);
        if (end > dataLength) {
            cutShort = true;
            break;
        }
        position = end;
        ++check.wholeChunks;
    }
    os::closeFile(file);
    // A chunk header that does not fit leaves cutShort false; the lower chunk count reports it
    // here.
    check.damaged =
        cutShort || check.namedLength > check.fileSize || check.wholeChunks < check.namedChunks;
    return check;
}

} // namespace norvi::editor
