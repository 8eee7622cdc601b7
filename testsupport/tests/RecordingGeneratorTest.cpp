/*
 * Checks the recordings that the generator makes up from a set of options. The tests build
 * distribution and working files, then compare counts, positions, key chunks and durations with
 * values worked out from the options. Positions rather than delays link the two layouts, because a
 * delay is measured from the previous record on the same clock and that record differs between
 * them. A shared helper decodes the audio payloads to show that they hold real speech packets.
 */
#include "testsupport/RecordingGenerator.h"

#include "FormatWalk.h"
#include "testsupport/AudioPacket.h"
#include "testsupport/Bytes.h"

#include <gtest/gtest.h>

namespace norvi::test {
namespace {

// Relies on the report's offsets, so the bytes must not have been truncated.
std::vector<uint8_t> payloadOf(const BuiltRecording& built, const BuiltRecord& r) {
    return {built.bytes.begin() + r.payloadOffset,
            built.bytes.begin() + r.payloadOffset + r.payloadLength};
}

void expectEveryAudioRecordIsOneSpeechPacket(const BuiltRecording& built) {
    for (const auto& r : built.streamRecords(kAudioStream)) {
        // An empty audio record just moves the clock on and has no packet to decode.
        if (r.payloadLength == 0)
            continue;
        const auto payload = payloadOf(built, r);
        // Bytes 2 and 3 hold the packet's own size; if it equals the payload size, no second
        // packet follows.
        EXPECT_EQ(le16At(payload, 2), payload.size()) << "one packet per record";
        EXPECT_EQ(decodeAudioPayload(payload).size(), 10u * kG723SamplesPerFrame);
    }
}

TEST(RecordingGenerator, SameSeedGivesSameBytesAndAnotherSeedOtherBytes) {
    RecordingOptions a;
    a.durationMs = 3000;
    RecordingOptions b = a;
    b.seed = 2;
    // Building twice from equal options shows that no state is carried over from one call to the
    // next.
    EXPECT_EQ(makeDistributionRecording(a).bytes, makeDistributionRecording(a).bytes);
    EXPECT_EQ(makeWorkingRecording(a).bytes, makeWorkingRecording(a).bytes);
    EXPECT_NE(makeDistributionRecording(a).bytes, makeDistributionRecording(b).bytes);
    EXPECT_NE(makeWorkingRecording(a).bytes, makeWorkingRecording(b).bytes);
}

TEST(RecordingGenerator, DistributionRecordingMixesStreamsInTimeOrderPerSecond) {
    RecordingOptions o; // 10 s, screen every 100 ms, 1 s chunks, key every 5th
    o.segments = {{0, 4000, "Intro"}};
    o.markers = {{2500, "here"}};
    const auto built = makeDistributionRecording(o);
    const auto walked = walkRecording(built.bytes);

    EXPECT_EQ(le32At(built.bytes, 0), 0x4654514Eu);
    EXPECT_EQ(le32At(built.bytes, 24), 2u);
    EXPECT_EQ(le16At(built.bytes, 22), 1u);
    ASSERT_EQ(built.chunkCount, 10u);
    EXPECT_EQ(walked.records.size(), built.records.size());
    EXPECT_EQ(built.screenDurationMs, 10000u);
    // 33 packets of 300 ms end at 9900; one more would end at 10200, past the recording's 10 s.
    EXPECT_EQ(built.audioDurationMs, 9900u);
    EXPECT_EQ(le32At(built.bytes, 12), 1000u);
    EXPECT_EQ(built.streamRecords(kScreenStream).size(), 100u);
    EXPECT_EQ(built.streamRecords(kAudioStream).size(), 33u);

    for (size_t c = 0; c < built.chunks.size(); ++c) {
        const auto& chunk = built.chunks[c];
        EXPECT_EQ(chunk.key, c % 5 == 0) << c;
        EXPECT_EQ(chunk.kind, 0);
        for (size_t i = chunk.firstRecord; i < chunk.firstRecord + chunk.recordCount; ++i) {
            // A record that falls exactly on a boundary belongs to the chunk it ends: position
            // 1000 is in chunk 0, not chunk 1.
            EXPECT_GT(built.records[i].position, c * 1000) << i;
            EXPECT_LE(built.records[i].position, (c + 1) * 1000) << i;
        }
    }
    size_t large = 0, still = 0;
    for (const auto& r : built.streamRecords(kScreenStream)) {
        // Each comparison adds 0 or 1, so both variables are counts.
        large += r.payloadLength > 0xFFFF;
        still += r.payloadLength == 0;
    }
    EXPECT_EQ(large, 1u);
    EXPECT_GT(still, 5u);
    // The nibble holds the length bits above 16, so 1 means a payload of 65536 to 131071 bytes.
    EXPECT_EQ(built.bytes[built.records[0].offset] >> 4, 1) << "length over 64 KiB";
    for (const auto& r : built.streamRecords(kAudioStream))
        EXPECT_EQ(r.position % 300, 0u);
    expectEveryAudioRecordIsOneSpeechPacket(built);
}

TEST(RecordingGenerator, WorkingRecordingKeepsStreamsInTheirOwnChunks) {
    RecordingOptions o;
    o.durationMs = 5000;
    o.keyEvery = 2;
    const auto working = makeWorkingRecording(o);
    const auto distribution = makeDistributionRecording(o);

    EXPECT_EQ(le32At(working.bytes, 0), 0u);
    ASSERT_EQ(working.chunkCount, 10u);
    for (size_t c = 0; c < working.chunks.size(); ++c) {
        const auto& chunk = working.chunks[c];
        // Screen and audio chunks alternate, so 5 s in 1 s chunks gives ten of them, with the
        // screen at even indexes.
        EXPECT_EQ(chunk.kind, c % 2 == 0 ? kScreenStream : kAudioStream) << c;
        EXPECT_EQ(chunk.durationField, chunk.durationMs);
        if (chunk.kind == kScreenStream) {
            // keyEvery counts screen chunks, not file chunks: with 2, screen chunks 0, 2 and 4 are
            // key, which are chunks 0, 4 and 8 of the file.
            EXPECT_EQ(chunk.key, (c / 2) % 2 == 0) << c;
        }
    }
    EXPECT_EQ(le32At(working.bytes, 12), 500u); // screen chunks only
    // The audio clock is separate here, so the delay is a packet's full length; in the mixed
    // layout screen records in between would shorten it.
    for (const auto& r : working.streamRecords(kAudioStream))
        EXPECT_EQ(r.delay, 300u);
    expectEveryAudioRecordIsOneSpeechPacket(working);

    // The same options describe the same streams in both layouts.
    for (uint8_t stream : {kScreenStream, kAudioStream}) {
        const auto w = working.streamRecords(stream);
        const auto d = distribution.streamRecords(stream);
        ASSERT_EQ(w.size(), d.size());
        for (size_t i = 0; i < w.size(); ++i) {
            EXPECT_EQ(w[i].position, d[i].position) << i;
            EXPECT_EQ(payloadOf(working, w[i]), payloadOf(distribution, d[i])) << i;
        }
    }
}

TEST(RecordingGenerator, AudioStartAndEndShapeTheAudioStream) {
    RecordingOptions o;
    o.durationMs = 8000;
    o.audioStartMs = 2301;
    o.audioEndMs = 6000;
    const auto working = makeWorkingRecording(o);
    const auto audio = working.streamRecords(kAudioStream);
    ASSERT_FALSE(audio.empty());
    // The working layout has no other records to carry the time before the audio starts, so an
    // empty record with the whole wait as its delay leads the stream.
    EXPECT_EQ(audio[0].payloadLength, 0u);
    EXPECT_EQ(audio[0].delay, 2301u);
    EXPECT_EQ(audio[1].position, 2601u);
    // Twelve packets fit: 2301 + 12 * 300 = 5901, and a thirteenth would end at 6201, after the
    // audio end.
    EXPECT_EQ(working.audioDurationMs, 5901u);
    EXPECT_EQ(working.screenDurationMs, 8000u);

    const auto distribution = makeDistributionRecording(o);
    const auto mixed = distribution.streamRecords(kAudioStream);
    // Screen records already move the shared clock, so the mixed layout needs no empty lead-in,
    // yet its first packet has the same position.
    EXPECT_EQ(mixed.size(), audio.size() - 1);
    EXPECT_EQ(mixed[0].position, 2601u);
    EXPECT_EQ(distribution.audioDurationMs, 5901u);
}

} // namespace
} // namespace norvi::test
