// Working-layout reader on arbitrary bytes: indexing, reading both streams, seeking.
#include "FuzzInput.h"
#include "recording/PlayFile.h"

#include <cstddef>
#include <cstdint>

namespace {

// Opens the input with CPlayFile, reads the screen and audio streams to their limit or end, then
// seeks each stream to several times and reads a few records from there. drain does the reading
// and touches the first and last byte of each payload, so that a memory checker sees a wrong
// pointer or length.
unsigned drain(norvi::rec::CPlayFile& reader, std::int32_t kind, unsigned limit) {
    unsigned sum = 0;
    for (unsigned i = 0; i < limit; ++i) {
        const std::uint8_t* payload = nullptr;
        std::uint32_t length = 0, delay = 0;
        std::int32_t chunkEnd = 0;
        if (reader.ReadNext(kind, &payload, &length, &delay, &chunkEnd) < 0) {
            break;
        }
        if (payload != nullptr && length != 0) {
            sum += payload[0] + payload[length - 1];
        }
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    norvi::fuzz::MemoryFile file(data, size);
    if (!file.ok()) {
        return 0;
    }
    norvi::rec::CPlayFile reader;
    if (!reader.Open(file.path())) {
        return 0;
    }
    // Reads are bounded by the input: each returns a record or moves to the next chunk.
    const unsigned limit = static_cast<unsigned>(size) + 16;
    unsigned sum = drain(reader, norvi::kScreenStream, limit);
    sum += drain(reader, norvi::kAudioStream, limit);
    const std::uint32_t length = reader.GetLength();
    // Covers the start, the middle, the exact end and a time far beyond it.
    for (std::uint32_t t : {0u, 1u, length / 2, length, 0xFFFFFFFFu}) {
        reader.SeekImage(t);
        sum += drain(reader, norvi::kScreenStream, 4);
        reader.SeekAudio(t);
        sum += drain(reader, norvi::kAudioStream, 4);
    }
    // Yields 0 while still using sum.
    return static_cast<int>(sum & 0);
}
