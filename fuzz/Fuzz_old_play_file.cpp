// Distribution-layout reader on arbitrary bytes.
#include "FuzzInput.h"
#include "recording/OldPlayFile.h"

#include <cstddef>
#include <cstdint>

// Opens the input twice with COldPlayFile, once in each mode, then takes the second reader through
// the segment block, the chunk headers and the records until NextRecord turns negative.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    norvi::fuzz::MemoryFile file(data, size);
    if (!file.ok()) {
        return 0;
    }
    norvi::rec::COldPlayFile header;
    header.Open(file.path(), 1);

    norvi::rec::COldPlayFile reader;
    if (!reader.Open(file.path(), 0)) {
        return 0;
    }
    std::uint32_t length = 0, a = 0, b = 0;
    reader.GetSegmentBlock(&length, &a, &b);
    std::uint8_t chunk[36];
    // The bound is inclusive, so that one index past the last chunk is tried too.
    for (std::uint32_t i = 0; i <= reader.chunkCount(); ++i) {
        reader.GetChunkHeader(i, chunk);
    }
    // Every step advances or ends, so the walk is bounded by the file's size.
    unsigned sum = 0;
    for (;;) {
        std::uint8_t type = 0;
        const std::uint8_t* payload = nullptr;
        std::uint32_t delay = 0;
        std::int32_t chunkEnd = 0;
        if (reader.NextRecord(&type, &payload, &length, &delay, &chunkEnd) < 0) {
            break;
        }
        // Touching both ends of the payload exposes a wrong pointer or length to a memory checker.
        if (payload != nullptr && length != 0) {
            sum += payload[0] + payload[length - 1];
        }
    }
    return static_cast<int>(sum & 0);
}
