/*
 * Checks writeWave and readWave against each other and against the raw bytes on disk. The first
 * test writes small buffers, picks the header apart at fixed offsets and then reads the same file
 * back, so a mistake shared by writer and reader would still show in the bytes. The second drives
 * both functions into failure and looks at the text they return, where an empty string means
 * success.
 */
#include "speechcodec/Wave.h"

#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvi::speech {
namespace {

using norvi::test::readFileBytes;
using norvi::test::TempDir;

// Builds a little-endian number from n bytes at offset at, highest byte first so that each shift
// makes room for the next lower one: 44 AC 00 00 gives 0xAC44, or 44100. n may be at most 4, the
// width of the result; b.at throws when the data is too short.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int k = n - 1; k >= 0; --k) {
        v = v << 8 | b.at(at + k);
    }
    return v;
}

TEST(Wave, WritesA44ByteHeaderThenLittleEndianSamplesAndReadsThemBack) {
    TempDir dir;
    const struct {
        int rate, channels;
        Pcm samples;
    } cases[] = {
        {8000, 1, {0, 1, -1, 32767, -32768}},
        {44100, 2, {100, -100, 200, -200}},
        {8000, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        const std::string path = dir.path("out.wav");
        ASSERT_EQ(writeWave(path, c.samples, c.rate, c.channels), "");
        const auto b = readFileBytes(path);
        // samples counts the values of all channels together, so the four stereo values make 8
        // bytes and the RIFF size below is 44: the 52-byte file less its first 8 bytes.
        const std::uint32_t data = std::uint32_t(c.samples.size() * 2);
        ASSERT_EQ(b.size(), 44u + data);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
        EXPECT_EQ(le(b, 4, 4), 36 + data);
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(le(b, 16, 4), 16u);
        EXPECT_EQ(le(b, 20, 2), 1u); // PCM
        EXPECT_EQ(le(b, 22, 2), std::uint32_t(c.channels));
        EXPECT_EQ(le(b, 24, 4), std::uint32_t(c.rate));
        // Bytes per second: 44100 * 2 channels * 2 bytes is 176400. The field after it is the size
        // of one sample across all channels, here 4.
        EXPECT_EQ(le(b, 28, 4), std::uint32_t(c.rate * c.channels * 2));
        EXPECT_EQ(le(b, 32, 2), std::uint32_t(c.channels * 2));
        EXPECT_EQ(le(b, 34, 2), 16u);
        EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
        EXPECT_EQ(le(b, 40, 4), data);
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            // The cast brings the sign back: -1 is stored as FF FF, which le() returns as 65535.
            EXPECT_EQ(std::int16_t(le(b, 44 + 2 * i, 2)), c.samples[i]);
        }
        Wave wave;
        ASSERT_EQ(readWave(path, &wave), "");
        EXPECT_EQ(wave.rate, c.rate);
        EXPECT_EQ(wave.channels, c.channels);
        EXPECT_EQ(wave.samples, c.samples);
    }
}

TEST(Wave, FailuresAreReported) {
    TempDir dir;
    // rfind with position 0 can match only at the very start, so this tests the prefix and leaves
    // the rest of the message open.
    EXPECT_EQ(writeWave(dir.path("no/such/folder.wav"), Pcm{1}).rfind("cannot create: ", 0), 0u);
    // Three values cannot be split evenly over two channels.
    EXPECT_NE(writeWave(dir.path("odd.wav"), Pcm{1, 2, 3}, 8000, 2), "");
    Wave wave;
    EXPECT_EQ(readWave(dir.path("missing.wav"), &wave).rfind("cannot open: ", 0), 0u);
    norvi::test::writeFileBytes(dir.path("text.wav"), std::vector<std::uint8_t>(40, 'x'));
    EXPECT_EQ(readWave(dir.path("text.wav"), &wave), "not a RIFF/WAVE file");
    // writeWave accepts rates that readWave refuses, so it can produce the files for the range
    // check. 999 and 384001 lie one step outside the limits that the next loop shows to be
    // accepted.
    for (const int rate : {1, 999, 384001}) {
        ASSERT_EQ(writeWave(dir.path("rate.wav"), Pcm(100, 7), rate), "");
        EXPECT_EQ(readWave(dir.path("rate.wav"), &wave),
                  "its sample rate (" + std::to_string(rate) + " Hz) is outside 1000 to 384000 Hz");
        EXPECT_TRUE(wave.samples.empty());
    }
    for (const int rate : {1000, 384000}) {
        ASSERT_EQ(writeWave(dir.path("rate.wav"), Pcm(100, 7), rate), "");
        EXPECT_EQ(readWave(dir.path("rate.wav"), &wave), "");
        EXPECT_EQ(wave.samples, Pcm(100, 7));
    }
}

} // namespace
} // namespace norvi::speech
