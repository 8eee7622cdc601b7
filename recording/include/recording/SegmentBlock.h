// Segments and markers as stored in a recording's segment block. Times stay in the
// block's centiseconds; the segment list converts them to milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

// Names and marker texts are stored as bytes: UTF-16 from recording version 2306 on,
// 8-bit text (UTF-8 here) with its terminating zero before that, with a length that counts
// two bytes a character either way. True when the bytes read as UTF-16 text rather than
// as 8-bit text.
bool nameBytesLookUtf16(std::string_view bytes);
// The stored name as UTF-8 text: UTF-16 when the bytes look like it, else the 8-bit text up
// to its first zero, read as UTF-8 when it is valid UTF-8 and as Windows-1252 otherwise.
std::string nameText(std::string_view bytes);

} // namespace norvi::rec
