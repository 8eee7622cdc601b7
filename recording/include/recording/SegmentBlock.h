// Segments and markers as stored in a recording's segment block. Times stay in the
// block's centiseconds; the segment list converts them to milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace norvi::rec {

struct SegmentEntry {
    std::uint32_t startCs = 0;
    std::uint32_t endCs = 0;
    std::string name; // at most 255 bytes
};

struct MarkerEntry {
    std::uint32_t timeCs = 0;
    std::string text; // at most 255 bytes
};

struct SegmentBlockContent {
    std::vector<SegmentEntry> segments;
    std::vector<MarkerEntry> markers;
};

// Reads a block of `length` bytes as the segment list loads it. segmentsField is header
// offset 24 (segments + 1), markersField header offset 22. A segment is kept only while
// every segment before it, and itself, has a name whose first byte is not zero; a
// truncated block ends at the last complete entry.
SegmentBlockContent parseSegmentBlock(const std::uint8_t* block, std::size_t length,
                                      std::uint32_t segmentsField, std::uint32_t markersField);

// The block bytes for content: segment entries, then marker entries, zero-filled to at
// least 1024 bytes. Names longer than 255 bytes are cut at 255.
std::vector<std::uint8_t> buildSegmentBlock(const SegmentBlockContent& content);

} // namespace norvi::rec
