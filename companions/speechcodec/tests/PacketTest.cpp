/*
 * Checks the speech codec in both directions: samples to frames in SpeechEncoder, frames to
 * packets in buildPackets(), and packets back to samples in SpeechDecoder. Tones run the whole
 * path, and made-up frames pin down the packet layout field by field. The damage test spoils one
 * thing at a time and reads the outcome as a string with one character per frame. A frame stands
 * for 30 ms, 240 samples at 8 kHz, and the low two bits of its first byte give its type and with
 * it its length.
 */
#include "speechcodec/SpeechDecoder.h"
#include "speechcodec/SpeechEncoder.h"
#include "testsupport/AudioPacket.h"
#include "testsupport/ToneAnalysis.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvi::speech {
namespace {

using test::powerShareAt;
using test::rms;
using test::tone;
using Payloads = std::vector<std::vector<std::uint8_t>>;

// at() checks the index, so a packet that is too short throws and fails the test instead of being
// read past its end.
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

void putLe16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b.at(at) = static_cast<std::uint8_t>(v);
    b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

std::vector<Frame> encodeAll(const Pcm& pcm) {
    SpeechEncoder encoder;
    // The ASSERT macros need a function that returns void, so this one has to use EXPECT.
    EXPECT_TRUE(encoder.ok()) << encoder.error();
    return encoder.encode(pcm);
}

TEST(SpeechEncoder, EncodesInPiecesAsAtOnceAndHoldsBackAPartialFrame) {
    const Pcm pcm = tone(440, 8000, 20 * kFrameSamples + 100);
    // The 4900 samples give 20 whole frames. The other 100 stay behind in encodeAll()'s encoder,
    // which is never finished.
    const std::vector<Frame> whole = encodeAll(pcm);
    ASSERT_EQ(whole.size(), 20u);
    for (const Frame& f : whole) {
        ASSERT_EQ(f.size(), 24u); // 6.3 kbit/s frames only
        ASSERT_EQ(frameSizeOf(f[0]), 24u);
    }

    SpeechEncoder encoder;
    std::vector<Frame> pieces;
    std::size_t at = 0;
    // The first three pieces add up to 1 + 238 + 1 = 240, exactly one frame, and 1000 spans
    // several. After all seven, 1282 samples are in: five frames and 82 held back. The empty piece
    // must change nothing.
    for (std::size_t n : {1, 238, 1, 1000, 37, 0, 5}) {
        const auto part = encoder.encode(std::span(pcm).subspan(at, n));
        pieces.insert(pieces.end(), part.begin(), part.end());
        at += n;
    }
    const auto rest = encoder.encode(std::span(pcm).subspan(at));
    pieces.insert(pieces.end(), rest.begin(), rest.end());
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(encoder.pendingSamples(), 100u);

    // The held samples, completed with silence, make one more frame; then nothing is held.
    const auto last = encoder.finish();
    EXPECT_EQ(last.size(), 1u);
    EXPECT_EQ(encoder.pendingSamples(), 0u);
    EXPECT_TRUE(encoder.finish().empty());
}

TEST(SpeechCodec, ToneKeepsItsLevelAndFrequencyThroughPacketsAndBack) {
    for (double hz : {300.0, 440.0, 1000.0, 2000.0}) {
        SCOPED_TRACE(hz);
        const std::vector<Frame> frames = encodeAll(tone(hz, 8000, 50 * kFrameSamples));
        Payloads payloads;
        ASSERT_EQ(buildPackets(frames, &payloads), "");
        ASSERT_EQ(payloads.size(), 5u);
        SpeechDecoder decoder;
        ASSERT_TRUE(decoder.ok()) << decoder.error();
        Pcm pcm;
        for (const auto& p : payloads) {
            // An independent strict reader of the layout finds the same frames.
            const auto read = norvi::test::audioPayloadFrames(p);
            // &p - payloads.data() is the index of the packet, so packet 2 has to hold frames 20
            // to 29.
            EXPECT_EQ(read, std::vector<Frame>(frames.begin() + (&p - payloads.data()) * 10,
                                               frames.begin() + (&p - payloads.data() + 1) * 10));
            const Pcm part = decoder.decode(p);
            pcm.insert(pcm.end(), part.begin(), part.end());
        }
        ASSERT_EQ(pcm.size(), 50u * kFrameSamples);
        EXPECT_EQ(decoder.stats().frames, 50u);
        EXPECT_EQ(decoder.stats().damage(), 0u);
        // Leaves out the first five frames, 150 ms, in which the coder is still settling.
        const auto settled = std::span<const std::int16_t>(pcm).subspan(5 * kFrameSamples);
        const double original = 8000 / std::sqrt(2.0);
        // The coder is lossy, so the level may move by half either way: from 2828 to 8485 around
        // an original of about 5657.
        EXPECT_GT(rms(settled), 0.5 * original);
        EXPECT_LT(rms(settled), 1.5 * original);
        EXPECT_GT(powerShareAt(settled, hz), 0.6);
        EXPECT_LT(powerShareAt(settled, hz * 1.37), 0.05);
    }
}

TEST(BuildPackets, LaysOutEveryFieldAndTheLastPacketHoldsTheRest) {
    // Frames of each type, told apart by their fill.
    std::vector<Frame> frames;
    for (int i = 0; i < 7; ++i) {
        // The types run 0, 1, 2, 3, 0, 1, 2, which makes the frames 24, 20, 4, 1, 24, 20 and 4
        // bytes long.
        const std::uint8_t type = static_cast<std::uint8_t>(i % 4);
        Frame f(frameSizeOf(type), static_cast<std::uint8_t>(0x10 * i));
        // The upper digit numbers the frame and the low two bits keep its type, so frame 5 starts
        // with 0x51.
        f[0] = static_cast<std::uint8_t>(0x10 * i | type);
        frames.push_back(f);
    }
    Payloads payloads;
    ASSERT_EQ(buildPackets(frames, &payloads, 3), "");
    ASSERT_EQ(payloads.size(), 3u);
    std::size_t next = 0;
    for (std::size_t p = 0; p < payloads.size(); ++p) {
        SCOPED_TRACE(p);
        const auto& b = payloads[p];
        const std::size_t count = p < 2 ? 3 : 1;
        EXPECT_EQ(b[0], 0xCD);
        EXPECT_EQ(b[1], 0xAB);
        EXPECT_EQ(le16(b, 2), b.size());
        EXPECT_EQ(le16(b, 4), count);
        EXPECT_EQ(le16(b, 6), 30 * count);
        EXPECT_EQ(le16(b, 8), 0);
        // The head takes 10 bytes and each frame a 2-byte offset before the first item. With the
        // three frames of packet 0, the items start at 16, 16 + 36 = 52 and 52 + 32 = 84.
        std::size_t item = 10 + 2 * count;
        for (std::size_t k = 0; k < count; ++k, ++next) {
            const Frame& f = frames[next];
            EXPECT_EQ(le16(b, 10 + 2 * k), item);
            const std::vector<std::uint16_t> head = {le16(b, item),     le16(b, item + 2),
                                                     le16(b, item + 4), le16(b, item + 6),
                                                     le16(b, item + 8), le16(b, item + 10)};
            // Only the fourth word, the frame's length, differs from item to item.
            EXPECT_EQ(head, (std::vector<std::uint16_t>{1, 0, 1, std::uint16_t(f.size()), 12, 0}));
            EXPECT_EQ(Frame(b.begin() + item + 12, b.begin() + item + 12 + f.size()), f);
            item += 12 + f.size();
        }
        // The last item has to end the packet, with no bytes left over.
        EXPECT_EQ(item, b.size());
    }
    // 24 + 20 + 4 bytes of frames, 36 + 32 + 16 with their item heads, 16 for the head.
    EXPECT_EQ(payloads[0].size(), 16u + 36 + 32 + 16);

    // The default is 300 ms packets.
    ASSERT_EQ(buildPackets(frames, &payloads), "");
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(le16(payloads[0], 4), 7);
}

TEST(BuildPackets, RefusesFramesThatDisagreeWithTheirTypeBitsAndBadCounts) {
    // Starts with a payload in it, so the check after the first refusal shows that the old
    // contents were cleared.
    Payloads payloads{{1, 2, 3}};
    // The second frame has type bits 0, which call for 24 bytes, but it is 20 long.
    EXPECT_NE(buildPackets(std::vector<Frame>{Frame(24, 0), Frame(20, 0)}, &payloads), "");
    EXPECT_TRUE(payloads.empty());
    // A frame without bytes has no type bits to read.
    EXPECT_NE(buildPackets(std::vector<Frame>{Frame()}, &payloads), "");
    EXPECT_NE(buildPackets(std::vector<Frame>{Frame(24, 0)}, &payloads, 0), "");
    // An empty list is no error; it simply makes no packets.
    EXPECT_EQ(buildPackets(std::vector<Frame>{}, &payloads), "");
    EXPECT_TRUE(payloads.empty());
}

// Per 30 ms frame: '0' exact silence, 'S' decoded sound (quiet for the first frame or two
// after a fresh start, while the coder settles).
std::string frameMap(const Pcm& pcm) {
    std::string map;
    // A partial frame at the end would not show in the map, which is why the damage test checks
    // separately that the length is whole frames.
    for (std::size_t at = 0; at + kFrameSamples <= pcm.size(); at += kFrameSamples) {
        // The rms is 0 only if all samples of the frame are 0, so even very quiet sound counts as
        // 'S'.
        map += rms(std::span<const std::int16_t>(pcm).subspan(at, kFrameSamples)) == 0 ? '0' : 'S';
    }
    return map;
}

TEST(SpeechDecoder, DamagedPacketsBecomeSilenceAndNeverStopTheStream) {
    // Two packets of a tone, the second starting at byte 390.
    Payloads packets;
    ASSERT_EQ(buildPackets(encodeAll(tone(440, 8000, 20 * kFrameSamples)), &packets), "");
    std::vector<std::uint8_t> good = packets[0];
    good.insert(good.end(), packets[1].begin(), packets[1].end());
    ASSERT_EQ(good.size(), 780u);
    // A packet of ten 24-byte frames takes 10 + 10 * 2 + 10 * (12 + 24) = 390 bytes. Its first
    // item starts at 30, the base of several offsets below.
    const std::size_t second = 390;
    const std::string speech(10, 'S'), silence(10, '0');

    using Damage = std::function<void(std::vector<std::uint8_t>&)>;
    // Byte 12 holds the offset of the second item, 30 + 36 = 66, so 67 is one too many. A size of
    // 389 makes the decoder look for the next packet one byte early, where there is no magic, and
    // the rest is given up as a tail.
    const struct {
        const char* what;
        Damage damage;
        // Zeros mean that a spoiled packet kept its time, so the speech after it stays in place.
        // Where its frames are missing from the string altogether, no time was kept for it.
        std::string expected;
        std::uint64_t damagedPackets, damagedTails;
    } cases[] = {
        {"intact", [](auto&) {}, speech + speech, 0, 0},
        {"no magic at the start", [](auto& b) { b[0] = 0xCC; }, "", 0, 1},
        {"no magic in the second", [&](auto& b) { b[second + 1] = 0; }, speech, 0, 1},
        {"item offset", [](auto& b) { putLe16(b, 12, 67); }, silence + speech, 1, 0},
        {"item head", [](auto& b) { putLe16(b, 30 + 8, 13); }, silence + speech, 1, 0},
        {"item length", [](auto& b) { putLe16(b, 30 + 6, 20); }, silence + speech, 1, 0},
        {"frame type bits", [](auto& b) { b[30 + 12] |= 1; }, silence + speech, 1, 0},
        {"size one short", [](auto& b) { putLe16(b, 2, 389); }, silence, 1, 1},
        {"size past the payload", [&](auto& b) { putLe16(b, second + 2, 500); }, speech + silence,
         1, 0},
        {"cut short", [](auto& b) { b.resize(b.size() - 5); }, speech + silence, 1, 0},
        // A count that disagrees with the duration leaves the packet's length unknown.
        {"frame count", [](auto& b) { putLe16(b, 4, 9); }, speech, 1, 0},
        {"duration", [](auto& b) { putLe16(b, 6, 310); }, speech + speech, 0, 0},
        {"a tail that is no packet",
         [](auto& b) {
             // Four bytes that begin with the magic but are too few for a 10-byte head.
             b.insert(b.end(), {0xCD, 0xAB, 1, 2});
         },
         speech + speech, 0, 1},
        // A packet without frames is no damage: it marks a splice.
        {"an empty packet between",
         [&](auto& b) {
             // Just a head, with size 10, no frames and no duration, so it adds no time to the
             // result.
             const std::vector<std::uint8_t> empty = {0xCD, 0xAB, 10, 0, 0, 0, 0, 0, 0, 0};
             b.insert(b.begin() + second, empty.begin(), empty.end());
         },
         speech + speech, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        c.damage(bytes);
        // A new decoder for each case starts the counts at 0 and keeps one case's damage out of
        // the next.
        SpeechDecoder decoder;
        const Pcm pcm = decoder.decode(bytes);
        EXPECT_EQ(pcm.size() % kFrameSamples, 0u);
        EXPECT_EQ(frameMap(pcm), c.expected);
        EXPECT_EQ(decoder.stats().damagedPackets, c.damagedPackets);
        EXPECT_EQ(decoder.stats().damagedTails, c.damagedTails);
        // The decoder goes on with the next record as if nothing happened.
        EXPECT_EQ(frameMap(decoder.decode(packets[1])), speech);
    }
}

TEST(SpeechDecoder, EveryFrameTypeDecodesTo30Milliseconds) {
    // Silence-description and untransmitted frames, as a coder with voice activity
    // detection writes them, keep their time.
    const std::vector<Frame> frames = {Frame(24, 0x00), Frame(20, 0x01), Frame{0x02, 0, 0, 0},
                                       Frame{0x03}};
    Payloads payloads;
    ASSERT_EQ(buildPackets(frames, &payloads), "");
    SpeechDecoder decoder;
    // The frames are 24, 20, 4 and 1 bytes long, yet each must give 240 samples, 960 in all.
    EXPECT_EQ(decoder.decode(payloads[0]).size(), 4u * kFrameSamples);
    // The contents of the frames are made up, so each may count as decoded or as damaged; only the
    // sum is fixed.
    EXPECT_EQ(decoder.stats().frames + decoder.stats().damagedFrames, 4u);
    EXPECT_EQ(decoder.stats().damagedPackets, 0u);
}

} // namespace
} // namespace norvi::speech
