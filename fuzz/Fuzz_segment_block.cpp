// Segment block parsing on arbitrary bytes; what parses must build and parse back equal.
#include "recording/Format.h"
#include "recording/SegmentBlock.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Parses a block, rebuilds it, parses the result and aborts if segments or markers differ. Damaged
// input need not survive unchanged; the comparison starts from what the first parse accepted.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) {
        return 0;
    }
    // The first 6 bytes stand for header offsets 24 and 22.
    const std::uint32_t segments = norvi::rec::getU32(data);
    const std::uint32_t markers = norvi::rec::getU16(data + 4);
    using namespace norvi::rec;
    const SegmentBlockContent content = parseSegmentBlock(data + 6, size - 6, segments, markers);
    const std::vector<std::uint8_t> block = buildSegmentBlock(content);
    // The segment count passed in is one more than the number of entries, so two parsed segments
    // are announced as 3. Markers are counted as they are.
    const SegmentBlockContent again = parseSegmentBlock(
        block.data(), block.size(), static_cast<std::uint32_t>(content.segments.size() + 1),
        static_cast<std::uint32_t>(content.markers.size()));
    bool same = again.segments.size() == content.segments.size() &&
                again.markers.size() == content.markers.size();
    // Testing same first ends the loop at a difference and keeps lists of unequal size from being
    // indexed.
    for (std::size_t i = 0; same && i < content.segments.size(); ++i) {
        same = again.segments[i].startCs == content.segments[i].startCs &&
               again.segments[i].endCs == content.segments[i].endCs &&
               again.segments[i].name == content.segments[i].name;
    }
    for (std::size_t i = 0; same && i < content.markers.size(); ++i) {
        same = again.markers[i].timeCs == content.markers[i].timeCs &&
               again.markers[i].text == content.markers[i].text;
    }
    if (!same) {
        std::abort();
    }
    return 0;
}
