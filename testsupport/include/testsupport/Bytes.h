/*
 * Packs and unpacks unsigned integers in byte buffers one byte at a time, so the results do not
 * depend on host byte order or alignment. The append functions grow the vector, while the put
 * functions only overwrite bytes that already exist.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace norvi::test {

// Little-endian access to fixture bytes; out-of-range reads throw so that a wrong
// offset in a test fails loudly instead of reading garbage.
inline uint8_t u8At(std::span<const uint8_t> b, size_t off) {
    if (off >= b.size())
        throw std::out_of_range("u8At past end");
    return b[off];
}

inline uint16_t le16At(std::span<const uint8_t> b, size_t off) {
    if (off + 2 > b.size())
        throw std::out_of_range("le16At past end");
    // Bytes CD AB give 0xABCD.
    return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}

inline uint32_t le32At(std::span<const uint8_t> b, size_t off) {
    if (off + 4 > b.size())
        throw std::out_of_range("le32At past end");
    // Each byte is widened before shifting; as a promoted int, a top byte of 0x80 or more would
    // shift into the sign bit.
    return static_cast<uint32_t>(b[off]) | (static_cast<uint32_t>(b[off + 1]) << 8) |
           (static_cast<uint32_t>(b[off + 2]) << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}

inline void appendLe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void appendLe32(std::vector<uint8_t>& out, uint32_t v) {
    // Lowest byte first: 0x11223344 appends 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void putLe16(std::vector<uint8_t>& out, size_t off, uint16_t v) {
    // Checked before either write, so a throw leaves the buffer unchanged.
    if (off + 2 > out.size())
        throw std::out_of_range("putLe16 past end");
    out[off] = static_cast<uint8_t>(v);
    out[off + 1] = static_cast<uint8_t>(v >> 8);
}

inline void putLe32(std::vector<uint8_t>& out, size_t off, uint32_t v) {
    if (off + 4 > out.size())
        throw std::out_of_range("putLe32 past end");
    for (int i = 0; i < 4; ++i)
        out[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace norvi::test
