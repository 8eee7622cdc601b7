// Walks over the audio packets of a record or of recorded data without decoding them:
// only each packet's marker, size and duration are read, never past the data.
#pragma once

#include <cstdint>

namespace norvi::nqt {

struct PacketCut {
    std::uint32_t offset = 0; // first byte still to play; beyond the data when its last
                              // packet claims more bytes than there are
    std::uint32_t skippedMs = 0;
};

// Where to start playing a packet chain so that about targetMs is skipped: a packet that
// overshoots the target by at most half its duration is skipped, else kept. The walk
// ends at a packet without the marker, at a packet of size 0, or once fewer than 11
// bytes remain.
PacketCut cutPackets(const std::uint8_t* data, std::uint32_t length, std::uint32_t targetMs);

// Where the first packet that starts at or after targetMs begins; the same walk.
PacketCut cutPacketsAfter(const std::uint8_t* data, std::uint32_t length, std::uint32_t targetMs);

// Sum of the durations of the packets of a chain.
std::uint32_t chainDuration(const std::uint8_t* data, std::uint32_t length);

} // namespace norvi::nqt
