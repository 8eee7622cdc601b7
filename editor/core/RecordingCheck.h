// What a recording file holds against what its header names: the readers index only the
// chunks that lie within the file, so a file cut short opens with part of its content.
#pragma once

#include <cstdint>
#include <string_view>

namespace norvi::editor {

struct RecordingCheck {
    // The header names more than the file holds, or its last chunk is cut short.
    bool damaged = false;
    std::uint64_t namedLength = 0; // file length in the header
    std::uint64_t fileSize = 0;
    std::uint32_t namedChunks = 0; // chunk count in the header
    std::uint32_t wholeChunks = 0; // chunks that lie entirely within the file
};

// Walks the file header, the segment block head and the chunk headers as the readers do.
// A file that cannot be read or is no recording counts as undamaged: opening it reports
// that.
RecordingCheck CheckRecording(std::u16string_view path);

} // namespace norvi::editor
