// Byte layout of a screen payload, shared by the encoder and the decoder (README.md).
#pragma once

#include <cstddef>
#include <cstdint>

namespace norvi::screen::wire {

// Format tag 0xB in the high nibble, version 1 in the low nibble.
inline constexpr std::uint8_t kTag = 0xB1;
inline constexpr std::uint8_t kFlagKey = 0x01;

// Offsets of the fixed head.
inline constexpr std::size_t kTagAt = 0, kFlagsAt = 1, kWidthAt = 2, kHeightAt = 4, kMovesAt = 6,
                             kRectsAt = 8, kRawAt = 10, kHeadSize = 14;
// Each move: u16 source x, source y, x, y, width, height.
inline constexpr std::size_t kMoveSize = 12;
// Each rectangle: u16 x, y, width, height.
inline constexpr std::size_t kRectSize = 8;
inline constexpr std::size_t kMaxRects = 0xFFFF;
// The encoder sends at most this many moves, all in an update's first payload.
inline constexpr std::size_t kMaxMoves = 64;

inline constexpr int kZstdLevel = 1;

struct Rect {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    std::size_t bytes() const { return std::size_t{w} * h * 3; }
    bool operator==(const Rect&) const = default;
};

// A region of the image as it was before the payload, copied to x, y.
struct Move {
    std::uint32_t fromX = 0, fromY = 0;
    Rect to;
};

inline std::uint16_t getU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t getU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void putU16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void putU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

} // namespace norvi::screen::wire
