// The chunk header's screen description: bytes 9-34.
#include "Wire.h"
#include "screencodec/ScreenCodec.h"

#include <cstring>

namespace norvi::screen {

namespace {

// Offsets count from the start of the chunk header. The 26 bytes from 9 end at 34; the magic fills
// 19 to 22, the version 23.
constexpr std::size_t kStart = 9, kLength = 26;
constexpr std::size_t kContinuesAt = 9, kKeyAt = 10, kWidthAt = 11, kHeightAt = 15, kMagicAt = 19,
                      kVersionAt = 23;
constexpr std::uint8_t kMagic[4] = {'N', 'S', 'C', 'R'};
constexpr std::uint8_t kVersion = 1;

} // namespace

// The buffer must hold at least 35 bytes. Sizes are stored unchecked; readScreenDescription
// refuses those out of range.
void writeScreenDescription(std::uint8_t* chunkHeader, std::uint32_t width, std::uint32_t height,
                            bool key) {
    // Must come before the fields are set; it leaves bytes 24 to 34, which no field uses, as zero.
    std::memset(chunkHeader + kStart, 0, kLength);
    // The readers take byte 9 non-zero with byte 10 zero for a continuation chunk.
    chunkHeader[kContinuesAt] = 1;
    chunkHeader[kKeyAt] = key ? 1 : 0;
    wire::putU32(chunkHeader + kWidthAt, width);
    wire::putU32(chunkHeader + kHeightAt, height);
    std::memcpy(chunkHeader + kMagicAt, kMagic, sizeof kMagic);
    chunkHeader[kVersionAt] = kVersion;
}

// Both outputs are written only after every check has passed, so false leaves them untouched.
// Either pointer may be null.
bool readScreenDescription(const std::uint8_t* chunkHeader, std::uint32_t* width,
                           std::uint32_t* height) {
    if (std::memcmp(chunkHeader + kMagicAt, kMagic, sizeof kMagic) != 0) {
        return false;
    }
    const std::uint32_t w = wire::getU32(chunkHeader + kWidthAt);
    const std::uint32_t h = wire::getU32(chunkHeader + kHeightAt);
    // The same bounds as in ScreenEncoder's constructor: kMaxDimension itself is accepted.
    if (w == 0 || h == 0 || w > kMaxDimension || h > kMaxDimension) {
        return false;
    }
    if (width != nullptr) {
        *width = w;
    }
    if (height != nullptr) {
        *height = h;
    }
    return true;
}

} // namespace norvi::screen
