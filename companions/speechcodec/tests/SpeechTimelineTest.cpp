#include "speechcodec/SpeechTimeline.h"

#include "speechcodec/SpeechEncoder.h"
#include "testsupport/ToneAnalysis.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvi::speech {
namespace {

using test::powerShareAt;
using test::rms;

// Consecutive 300 ms packets of one continuous 440 Hz tone.
std::vector<std::vector<std::uint8_t>> tonePackets(int count) {
    SpeechEncoder encoder;
    const auto frames = encoder.encode(
        test::tone(440, 8000, std::size_t(count) * kFramesPerPacket * kFrameSamples));
    std::vector<std::vector<std::uint8_t>> payloads;
    EXPECT_EQ(buildPackets(frames, &payloads), "");
    return payloads;
}

// Per 100 ms: 'T' the tone, '0' exact silence, '?' anything else.
std::string toneMap(const Pcm& pcm) {
    std::string map;
    for (std::size_t at = 0; at + 800 <= pcm.size(); at += 800) {
        const auto part = std::span<const std::int16_t>(pcm).subspan(at, 800);
        map += rms(part) == 0 ? '0' : powerShareAt(part, 440) > 0.5 ? 'T' : '?';
    }
    return map;
}

TEST(SpeechTimeline, SpeechEndsAtItsRecordsPositionAndSilenceFillsTheRest) {
    const auto packets = tonePackets(6);
    const std::vector<std::uint8_t> none;
    std::vector<std::uint8_t> broken = packets[4];
    broken[0] = 0; // no packet at all: nothing to place

    SpeechTimeline timeline;
    timeline.addRecord(900, none); // leading silence
    timeline.addRecord(1200, packets[0]);
    timeline.addRecord(1500, packets[1]);
    timeline.addRecord(2000, none);       // a pause
    timeline.addRecord(2300, packets[2]); // right after it
    timeline.addRecord(2400, packets[3]); // overlaps: follows on at 2300 instead
    timeline.addRecord(3300, broken);     // its time stays silent
    timeline.addRecord(3600, packets[5]);
    ASSERT_TRUE(timeline.finish(4000));
    const Pcm pcm = timeline.takePcm();
    ASSERT_EQ(pcm.size(), 32000u);
    // 100 ms steps: 0-900 silent, 900-1500 tone, 1500-2000 silent, 2000-2600 tone,
    // 2600-3300 silent, 3300-3600 tone, 3600-4000 silent.
    EXPECT_EQ(toneMap(pcm), "000000000TTTTTT00000TTTTTT0000000TTT0000");
    EXPECT_EQ(timeline.decoder().stats().damagedTails, 1u);
}

TEST(SpeechTimeline, SpeechPastTheDurationIsKeptAndEarlySpeechStartsAtZero) {
    const auto packets = tonePackets(2);
    SpeechTimeline timeline;
    timeline.addRecord(0, packets[0]);   // at position 0: starts at 0 rather than before it
    timeline.addRecord(300, packets[1]); // follows on at 300
    ASSERT_TRUE(timeline.finish(200));
    EXPECT_EQ(toneMap(timeline.takePcm()), "TTTTTT");
}

TEST(SpeechTimeline, HandsOnWhatItCollectsAndStopsBeforePassingItsLimit) {
    const auto packets = tonePackets(3);
    const auto layOut = [&](SpeechTimeline& t) {
        return t.addRecord(700, {}) && t.addRecord(1000, packets[0]) &&
               t.addRecord(1600, packets[1]) && t.addRecord(1900, packets[2]) && t.finish(2500);
    };
    SpeechTimeline collecting;
    ASSERT_TRUE(layOut(collecting));
    Pcm handed;
    int pieces = 0;
    SpeechTimeline streaming([&](std::span<const std::int16_t> s) {
        handed.insert(handed.end(), s.begin(), s.end());
        ++pieces;
        return true;
    });
    ASSERT_TRUE(layOut(streaming));
    EXPECT_EQ(handed, collecting.takePcm());
    EXPECT_EQ(streaming.sampleCount(), 20000u);
    EXPECT_GT(pieces, 3);

    // A second's room: the first record's silence and speech fit, the second's do not.
    handed.clear();
    SpeechTimeline limited(
        [&](std::span<const std::int16_t> s) {
            handed.insert(handed.end(), s.begin(), s.end());
            return true;
        },
        8000);
    EXPECT_FALSE(layOut(limited));
    EXPECT_NE(limited.error(), "");
    EXPECT_EQ(handed.size(), 8000u); // up to the end of the first packet, at 1000 ms
    EXPECT_FALSE(limited.finish(0));

    // A position far out fails before any of its silence is handed on.
    handed.clear();
    SpeechTimeline far(
        [&](std::span<const std::int16_t> s) {
            handed.insert(handed.end(), s.begin(), s.end());
            return true;
        },
        8000);
    EXPECT_FALSE(far.addRecord(std::uint64_t{1} << 62, packets[0]));
    EXPECT_TRUE(handed.empty());

    // A sink that refuses stops the timeline.
    SpeechTimeline refused([](std::span<const std::int16_t>) { return false; });
    EXPECT_FALSE(refused.addRecord(300, packets[0]));
    EXPECT_NE(refused.error(), "");
}

TEST(LoopToDuration, RepeatsOrCutsToExactlyTheDuration) {
    const Pcm five = {1, 2, 3, 4, 5};
    const struct {
        Pcm in;
        std::uint64_t ms;
        int rate;
        Pcm out;
    } cases[] = {
        {five, 1, 8000, {1, 2, 3, 4, 5, 1, 2, 3}},
        {five, 2, 2000, {1, 2, 3, 4}},
        {five, 5, 1000, five},
        {{}, 1, 3000, {0, 0, 0}},
        {five, 0, 8000, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loopToDuration(c.in, c.ms, c.rate), c.out) << c.ms << " ms at " << c.rate;
    }
}

} // namespace
} // namespace norvi::speech
