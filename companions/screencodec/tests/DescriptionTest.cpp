// The screen description round trips and marks key and continuation chunks the way the
// recording readers tell them apart.
#include "recording/Format.h"
#include "screencodec/ScreenCodec.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>

namespace norvi::screen {
namespace {

using Header = std::array<std::uint8_t, 36>;

Header chunkHeader() {
    Header h;
    h.fill(0xEE);
    h[0] = rec::kChunkTag;
    return h;
}

TEST(ScreenDescription, RoundTripsSizeAndKeyFlag) {
    for (const auto& [w, h] :
         {std::pair{1u, 1u}, std::pair{1920u, 1080u}, std::pair{kMaxDimension, kMaxDimension}}) {
        for (const bool key : {true, false}) {
            Header header = chunkHeader();
            writeScreenDescription(header.data(), w, h, key);
            std::uint32_t width = 0, height = 0;
            ASSERT_TRUE(readScreenDescription(header.data(), &width, &height));
            EXPECT_EQ(width, w);
            EXPECT_EQ(height, h);
            EXPECT_EQ(rec::isKeyChunk(header.data()), key);
            // Fixed places: byte 9 set, byte 10 the key flag, the size at 11 and 15.
            EXPECT_EQ(header[9], 1);
            EXPECT_EQ(header[10], key ? 1 : 0);
            EXPECT_EQ(rec::getU32(header.data() + 11), w);
            EXPECT_EQ(rec::getU32(header.data() + 15), h);
            // Nothing outside bytes 9-34 is touched.
            for (const std::size_t i : {1u, 5u, 8u, 35u}) {
                EXPECT_EQ(header[i], 0xEE) << i;
            }
        }
    }
}

TEST(ScreenDescription, ForeignBytesCarryNoSize) {
    std::uint32_t width = 5, height = 6;
    Header zero{};
    EXPECT_FALSE(readScreenDescription(zero.data(), &width, &height));
    // A chunk without a description (all zero) is a key chunk for the readers.
    EXPECT_TRUE(rec::isKeyChunk(zero.data()));

    Header header = chunkHeader();
    writeScreenDescription(header.data(), 640, 480, false);
    Header otherMagic = header;
    otherMagic[19] ^= 1;
    EXPECT_FALSE(readScreenDescription(otherMagic.data(), &width, &height));
    Header noWidth = header;
    rec::putU32(noWidth.data() + 11, 0);
    EXPECT_FALSE(readScreenDescription(noWidth.data(), &width, &height));
    Header tooHigh = header;
    rec::putU32(tooHigh.data() + 15, kMaxDimension + 1);
    EXPECT_FALSE(readScreenDescription(tooHigh.data(), &width, &height));
    EXPECT_EQ(width, 5u);
    EXPECT_EQ(height, 6u);
}

} // namespace
} // namespace norvi::screen
