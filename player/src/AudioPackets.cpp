/*
 * Walks chains of audio packets by their heads to find where playback can start at a given time,
 * or how long a chain lasts. A head has the marker at byte 0, the packet's size, by which the walk
 * advances, at 2 and its milliseconds at 6, little-endian. The functions share no state, and a
 * wrong marker ends each walk.
 */
#include "AudioPackets.h"

#include <algorithm>

namespace norvi::nqt {

namespace {

constexpr std::uint16_t kMarker = 0xABCD;
constexpr std::uint32_t kHead = 10;

std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

// Cuts at the packet boundary nearest targetMs; a chain that ends earlier is cut where the walk
// stopped.
PacketCut cutPackets(const std::uint8_t* data, std::uint32_t length, std::uint32_t targetMs) {
    PacketCut cut;
    // Also keeps the unsigned length - kHead below from wrapping.
    if (data == nullptr || length <= kHead) {
        return cut;
    }
    std::uint64_t offset = 0;
    std::uint64_t skipped = 0;
    // The loop bound keeps every packet head (10 bytes) inside the data.
    while (offset < length - kHead) {
        const std::uint8_t* p = data + offset;
        const std::uint16_t size = u16(p + 2);
        if (u16(p) != kMarker || size == 0) {
            break;
        }
        const std::uint16_t duration = u16(p + 6);
        offset += size;
        skipped += duration;
        if (skipped >= targetMs) {
            // With 60 ms packets, target 80 overshoots by 40, so the cut returns to 60; target 100
            // overshoots by 20 and stays at 120. An exact half stays after the packet.
            if ((skipped - targetMs) * 2 > duration) {
                offset -= size;
                skipped -= duration;
            }
            break;
        }
    }
    cut.offset = static_cast<std::uint32_t>(offset);
    cut.skippedMs = static_cast<std::uint32_t>(skipped);
    return cut;
}

// Unlike cutPackets, never steps back: with 60 ms packets, target 80 cuts at 120.
PacketCut cutPacketsAfter(const std::uint8_t* data, std::uint32_t length, std::uint32_t targetMs) {
    PacketCut cut;
    if (data == nullptr || length <= kHead || targetMs == 0) {
        return cut;
    }
    std::uint64_t offset = 0;
    std::uint64_t skipped = 0;
    while (offset < length - kHead && skipped < targetMs) {
        const std::uint8_t* p = data + offset;
        const std::uint16_t size = u16(p + 2);
        if (u16(p) != kMarker || size == 0) {
            break;
        }
        offset += size;
        skipped += u16(p + 6);
    }
    if (skipped < targetMs) {
        offset = std::uint64_t{length}; // no packet starts there: nothing of it plays
    }
    cut.offset = static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, UINT32_MAX));
    cut.skippedMs = static_cast<std::uint32_t>(skipped);
    return cut;
}

std::uint32_t chainDuration(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length <= kHead) {
        return 0;
    }
    std::uint64_t consumed = 0;
    std::uint32_t total = 0;
    while (consumed + kHead < length) {
        const std::uint8_t* p = data + consumed;
        const std::uint16_t size = u16(p + 2);
        if (u16(p) != kMarker) {
            break;
        }
        total += u16(p + 6);
        // Tested after adding, so a zero-size packet still counts its duration; stopping here
        // prevents an endless loop.
        if (size == 0) {
            break;
        }
        consumed += size;
    }
    return total;
}

} // namespace norvi::nqt
