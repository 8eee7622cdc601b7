#include "recording/SegmentBlock.h"

#include "recording/Format.h"

#include <algorithm>

namespace norvi::rec {

namespace {
constexpr std::size_t kSegmentHead = 9;
constexpr std::size_t kMarkerHead = 6;
constexpr std::size_t kMaxText = 255;
} // namespace

SegmentBlockContent parseSegmentBlock(const std::uint8_t* block, std::size_t length,
                                      std::uint32_t segmentsField, std::uint32_t markersField) {
    SegmentBlockContent out;
    if (block == nullptr || length == 0) {
        return out;
    }
    std::size_t pos = 0;
    if (segmentsField >= 2) {
        bool valid = true;
        for (std::uint32_t i = 0; i < segmentsField - 1; ++i) {
            // A cut entry ends the block: what follows it is no marker.
            if (pos + kSegmentHead > length || pos + kSegmentHead + block[pos] > length) {
                return out;
            }
            const std::uint8_t n = block[pos];
            const std::uint8_t* name = block + pos + kSegmentHead;
            if (n == 0 || name[0] == 0) {
                valid = false;
            }
            if (valid) {
                out.segments.push_back({getU32(block + pos + 1), getU32(block + pos + 5),
                                        std::string(reinterpret_cast<const char*>(name), n)});
            }
            pos += kSegmentHead + n;
        }
    }
    for (std::uint32_t i = 0; i < markersField; ++i) {
        if (pos + kMarkerHead > length) {
            break;
        }
        const std::uint8_t n = block[pos];
        if (pos + kMarkerHead + n > length) {
            break;
        }
        out.markers.push_back({getU32(block + pos + 2),
                               std::string(reinterpret_cast<const char*>(block + pos + 6), n)});
        pos += kMarkerHead + n;
    }
    return out;
}

std::vector<std::uint8_t> buildSegmentBlock(const SegmentBlockContent& content) {
    std::size_t size = 0;
    for (const auto& s : content.segments) {
        size += kSegmentHead + std::min(s.name.size(), kMaxText);
    }
    for (const auto& m : content.markers) {
        size += kMarkerHead + std::min(m.text.size(), kMaxText);
    }
    std::vector<std::uint8_t> block(std::max<std::size_t>(size, kMinSegmentBlock), 0);
    std::size_t pos = 0;
    for (const auto& s : content.segments) {
        const std::size_t n = std::min(s.name.size(), kMaxText);
        block[pos] = static_cast<std::uint8_t>(n);
        putU32(&block[pos + 1], s.startCs);
        putU32(&block[pos + 5], s.endCs);
        std::copy_n(s.name.data(), n, block.data() + pos + kSegmentHead);
        pos += kSegmentHead + n;
    }
    for (const auto& m : content.markers) {
        const std::size_t n = std::min(m.text.size(), kMaxText);
        block[pos] = static_cast<std::uint8_t>(n);
        block[pos + 1] = 1;
        putU32(&block[pos + 2], m.timeCs);
        std::copy_n(m.text.data(), n, block.data() + pos + kMarkerHead);
        pos += kMarkerHead + n;
    }
    return block;
}

} // namespace norvi::rec
