/*
 * Tests the speech side of the test support: the G.723 codec, the frame cache on top of it, and
 * the audio packets built from those frames. Codec quality is judged by signal level and frequency
 * share, since a lossy codec doesn't return the original samples. Packet tests compare exact field
 * values, then feed damaged packets to the parser, which must throw on each. Frames last 30 ms, or
 * 240 samples, and a speech packet holds ten of them.
 */
#include "testsupport/AudioPacket.h"
#include "testsupport/Bytes.h"
#include "testsupport/G723Codec.h"
#include "testsupport/Signal.h"
#include "testsupport/SpeechFrames.h"
#include "testsupport/ToneAnalysis.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace norvi::test {
namespace {

TEST(G723Codec, FrameSizeFollowsTheTypeBitsOfTheFirstByte) {
    const struct {
        // The two lowest bits choose the size and the other six must be ignored: 0xFC ends in 00
        // and gives 24, 0x7D ends in 01 and gives 20, 0xAB ends in 11 and gives 1.
        uint8_t first;
        size_t size;
    } cases[] = {{0x00, 24}, {0x01, 20}, {0x02, 4}, {0x03, 1}, {0xFC, 24}, {0x7D, 20}, {0xAB, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(g723FrameSize(c.first), c.size) << int(c.first);
}

TEST(G723Codec, ToneKeepsItsLevelAndFrequencyThroughTheCodec) {
    for (double hz : {300.0, 440.0, 1000.0, 2000.0}) {
        SCOPED_TRACE(hz);
        const auto frames = speechFrames(Signal::tone(hz), 40);
        for (const auto& f : frames) {
            ASSERT_EQ(f.size(), 24u); // 6.3 kbit/s frames only
            ASSERT_EQ(g723FrameSize(f[0]), 24u);
        }
        const auto pcm = decodeG723(frames);
        ASSERT_EQ(pcm.size(), 40u * kG723SamplesPerFrame);
        // Leaves out the first five frames, 1200 samples, while the codec's state builds up from
        // nothing.
        const auto settled = std::span(pcm).subspan(5 * kG723SamplesPerFrame);
        // A sine's RMS is its peak divided by the square root of two, about 5657 here, so the
        // accepted range is roughly 2828 to 8485.
        const double original = 8000 / std::sqrt(2.0);
        EXPECT_GT(rms(settled), 0.5 * original);
        EXPECT_LT(rms(settled), 1.5 * original);
        EXPECT_GT(powerShareAt(settled, hz), 0.6);
        // The factor 1.37 avoids harmonics of the tone: for 440 Hz it looks at about 603 Hz, where
        // little power may appear.
        EXPECT_LT(powerShareAt(settled, hz * 1.37), 0.05);
    }
}

TEST(G723Codec, SpeechKeepsItsLevelAndSilenceStaysQuiet) {
    const auto silence = decodeG723(speechFrames(Signal::silence(), 20));
    const auto speech = decodeG723(speechFrames(Signal::speech(3), 100));
    ASSERT_EQ(silence.size(), 20u * kG723SamplesPerFrame);
    ASSERT_EQ(speech.size(), 100u * kG723SamplesPerFrame);
    EXPECT_LT(rms(silence), 50);
    const double original = rms(signalSamples(Signal::speech(3), 0, speech.size()));
    // Makes sure that the source is loud enough for the two relative limits below to mean
    // something.
    EXPECT_GT(original, 300);
    EXPECT_GT(rms(speech), 0.5 * original);
    EXPECT_LT(rms(speech), 1.5 * original);
}

// The codec carries state from frame to frame, so a frame depends on everything encoded before it.
// Cached frames must therefore equal those of one run from sample 0, whatever order they are asked
// for in.
TEST(SpeechFrames, CachedFramesAreOneContinuousEncodingWhateverTheRequests) {
    const Signal signal = Signal::speech(777);
    // Ask far ahead first so that the cache grows in several steps.
    const auto late = speechFrames(signal, 10, 450);
    const auto early = speechFrames(signal, 10, 20);

    G723Encoder encoder;
    const auto whole = encoder.encode(signalSamples(signal, 0, 460 * kG723SamplesPerFrame));
    ASSERT_EQ(whole.size(), 460u);
    EXPECT_EQ(late, std::vector<G723Frame>(whole.begin() + 450, whole.end()));
    EXPECT_EQ(early, std::vector<G723Frame>(whole.begin() + 20, whole.begin() + 30));
    // The cache must keep signals with different seeds apart.
    EXPECT_NE(speechFrames(Signal::speech(778), 10, 20), early);
}

TEST(AudioPacket, SpeechPacketFollowsTheFieldLayout) {
    const Signal signal = Signal::speech(5);
    // Frames 30 to 39 are the ones the packet below must hold, since its start is given in frames
    // too.
    const auto frames = speechFrames(signal, 10, 30);
    const auto packet = speechPayload(signal, 30, 1);
    // 10 header bytes, ten 2-byte offsets and ten items of 12 + 24 bytes make 390.
    ASSERT_EQ(packet.size(), 10u + 2 * 10 + 10 * (12 + 24));
    EXPECT_EQ(packet[0], 0xCD);
    EXPECT_EQ(packet[1], 0xAB);
    EXPECT_EQ(le16At(packet, 2), packet.size());
    EXPECT_EQ(le16At(packet, 4), 10);
    EXPECT_EQ(le16At(packet, 6), 300);
    EXPECT_EQ(le16At(packet, 8), 0);
    for (size_t k = 0; k < 10; ++k) {
        // Items follow the offset table, which ends at byte 30, and are 36 bytes apart; the last
        // starts at 354 and ends at 390.
        const size_t item = 30 + 36 * k;
        EXPECT_EQ(le16At(packet, 10 + 2 * k), item);
        const uint16_t head[6] = {le16At(packet, item),     le16At(packet, item + 2),
                                  le16At(packet, item + 4), le16At(packet, item + 6),
                                  le16At(packet, item + 8), le16At(packet, item + 10)};
        EXPECT_EQ(std::vector<uint16_t>(head, head + 6),
                  (std::vector<uint16_t>{1, 0, 1, 24, 12, 0}));
        EXPECT_EQ(std::vector<uint8_t>(packet.begin() + item + 12, packet.begin() + item + 36),
                  frames[k]);
    }
}

TEST(AudioPacket, ItemOffsetsFollowEachFramesOwnLength) {
    // One frame of each size, each with matching type bits in its first byte, so the items have
    // different lengths.
    const std::vector<G723Frame> frames = {G723Frame(24, 0x00), G723Frame(20, 0x01),
                                           G723Frame(4, 0x02), G723Frame(1, 0x03)};
    const auto packet = buildAudioPacket(frames);
    // 18 bytes of header and offset table, then each frame plus its 12-byte item head, 115 in all.
    // Adding the items up in turn gives the offsets 18, 54, 86 and 102 below.
    EXPECT_EQ(le16At(packet, 2), 18 + 36 + 32 + 16 + 13);
    EXPECT_EQ(le16At(packet, 4), 4);
    EXPECT_EQ(le16At(packet, 6), 120);
    EXPECT_EQ(le16At(packet, 10), 18);
    EXPECT_EQ(le16At(packet, 12), 54);
    EXPECT_EQ(le16At(packet, 14), 86);
    EXPECT_EQ(le16At(packet, 16), 102);
    EXPECT_EQ(le16At(packet, 102 + 6), 1);
    EXPECT_EQ(audioPayloadFrames(packet), frames);

    // The type bits are 00, which calls for 24 bytes, but the frame has 20.
    const std::vector<G723Frame> wrong = {G723Frame(20, 0x00)};
    EXPECT_THROW(buildAudioPacket(wrong), std::invalid_argument);
}

TEST(AudioPacket, PayloadOfSeveralPacketsDecodesTo240SamplesPerFrame) {
    const Signal signal = Signal::speech(9);
    const auto payload = speechPayload(signal, 0, 3);
    EXPECT_EQ(audioPayloadFrames(payload), speechFrames(signal, 30));
    const auto pcm = decodeAudioPayload(payload);
    EXPECT_EQ(pcm.size(), 30u * kG723SamplesPerFrame);
    EXPECT_GT(rms(pcm), 100);
}

TEST(AudioPacket, StrictWalkRejectsDamagedPackets) {
    const auto good = speechPayload(Signal::speech(11), 0, 2);
    // The first packet's size field is also the offset of the second packet, here 390.
    const size_t second = le16At(good, 2);
    // Each row changes one byte and leaves the rest valid, so the check for that field has to
    // catch it. The duration goes from 300 to 301 and the second item's offset from 66 to 67; the
    // size row turns 390 into 32646.
    const struct {
        const char* what;
        size_t offset;
        uint8_t value;
    } damages[] = {
        {"magic", 0, 0xCC},
        {"size past the payload", second + 3, 0x7F},
        {"frame count", 4, 9},
        {"duration", 6, 0x2D},
        {"reserved word", 8, 1},
        {"item offset", 12, 0x43},
        {"item head", 30, 2},
        {"item length", 30 + 6, 20},
        {"frame type bits", 30 + 12, 0x01},
    };
    for (const auto& d : damages) {
        auto bad = good;
        bad[d.offset] = d.value;
        EXPECT_THROW(audioPayloadFrames(bad), std::runtime_error) << d.what;
    }
    auto truncated = good;
    // The second packet still states 390 bytes, but just 389 are left.
    truncated.resize(good.size() - 1);
    EXPECT_THROW(audioPayloadFrames(truncated), std::runtime_error);
}

} // namespace
} // namespace norvi::test
