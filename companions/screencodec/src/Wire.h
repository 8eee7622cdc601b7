// Byte layout of a screen payload, shared by the encoder and the decoder (README.md).
#pragma once

#include "platform/ByteOrder.h"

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

using byteorder::getU16;
using byteorder::getU32;
using byteorder::putU16;
using byteorder::putU32;

} // namespace norvi::screen::wire
