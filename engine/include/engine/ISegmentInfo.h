// Read access to the open recording's segments and markers.
#pragma once

#include "engine/SegmentRecord.h"

#include <cstdint>

namespace norvi {

// Nine operations in this slot order and no destructor slot. Times are milliseconds.
// Arrays and records stay the engine's and are valid until the next change.
class ISegmentInfo {
public:
    // Sorted by start time; *count receives the number of entries.
    virtual SegmentRecord* const* GetSegments(std::int32_t* count) = 0;
    virtual SegmentRecord* const* GetMarkers(std::int32_t* count) = 0;
    virtual SegmentRecord* FindSegmentWithin(std::uint32_t from, std::uint32_t to) = 0;
    virtual SegmentRecord* FindSegmentAt(std::uint32_t time) = 0;
    virtual SegmentRecord* FindMarkerIn(std::uint32_t from, std::uint32_t to) = 0;
    virtual SegmentRecord* FindSegmentByName(const char* text, std::int32_t length) = 0;
    virtual SegmentRecord* FindMarkerByName(const char* text, std::int32_t length) = 0;
    // Edge of the segment before the first one that ends at or after time; 0 and
    // *index = -1 when there is none.
    virtual std::int32_t PrevSegmentEdge(std::uint32_t time, std::int32_t wantEnd,
                                         std::int32_t* index) = 0;
    // Edge of the first segment that starts at or after time; -1 and *index = -1 when
    // there is none.
    virtual std::int32_t NextSegmentEdge(std::uint32_t time, std::int32_t wantEnd,
                                         std::int32_t* index) = 0;

protected:
    ~ISegmentInfo() = default;
};

} // namespace norvi
