// The record shared by segments and markers; crosses between the application and the
// engine by pointer.
#pragma once

#include <cstdint>

namespace norvi {

enum SegmentKind : std::uint8_t { kSegment = 0, kMarker = 1 };

struct SegmentRecord {
    std::uint32_t start = 0; // ms
    std::uint32_t end = 0;   // ms; 0 for a marker
    char name[260] = {};     // 8-bit text, zero-filled after it
    std::uint8_t nameLength = 0;
    std::uint8_t kind = kSegment;
};

} // namespace norvi
