// Speech decoded across the joins that editing makes: packets of one stream cut out,
// moved, or packets of another stream put in between.
#include "speechcodec/SpeechDecoder.h"
#include "testsupport/AudioPacket.h"
#include "testsupport/SpeechFrames.h"
#include "testsupport/ToneAnalysis.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvi::speech {
namespace {

using test::Signal;

constexpr std::size_t kPackets = 60; // 18 s

// A stream as libavcodec's encoder wrote it, and each packet's PCM decoded from the
// stream's start, as the encoder's own state had it.
struct Source {
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<Pcm> reference;
};

Source source(const Signal& signal) {
    Source s;
    const auto frames = test::speechFrames(signal, kPackets * kFramesPerPacket);
    const Pcm whole = test::decodeG723(frames);
    for (std::size_t p = 0; p < kPackets; ++p) {
        const auto first = frames.begin() + static_cast<std::ptrdiff_t>(p * kFramesPerPacket);
        s.packets.push_back(test::buildAudioPacket({first, first + kFramesPerPacket}));
        const auto at = whole.begin() + static_cast<std::ptrdiff_t>(p * 10 * kFrameSamples);
        s.reference.emplace_back(at, at + 10 * kFrameSamples);
    }
    return s;
}

struct Piece {
    int source; // 0: the edited stream, 1: the inserted one
    std::size_t from, to;
};

double db(std::span<const std::int16_t> pcm) {
    return 20 * std::log10(test::rms(pcm) + 1);
}

// The largest difference in level, second by second, between what the decoder makes of
// the edited stream and the same packets as heard in their own streams.
double worstSecond(const Source* sources, const std::vector<Piece>& runs, bool markJoins,
                   DecodeStats* stats) {
    SpeechDecoder decoder;
    EXPECT_TRUE(decoder.ok()) << decoder.error();
    Pcm got, want;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        if (markJoins && r > 0) {
            decoder.markBreak();
        }
        const Source& s = sources[runs[r].source];
        for (std::size_t p = runs[r].from; p < runs[r].to; ++p) {
            const Pcm pcm = decoder.decode(s.packets[p]);
            got.insert(got.end(), pcm.begin(), pcm.end());
            want.insert(want.end(), s.reference[p].begin(), s.reference[p].end());
        }
    }
    EXPECT_EQ(got.size(), want.size());
    double worst = 0;
    for (std::size_t at = 0; at + kSampleRate <= got.size(); at += kSampleRate) {
        const double d = db(std::span(got).subspan(at, kSampleRate)) -
                         db(std::span(want).subspan(at, kSampleRate));
        worst = std::abs(d) > std::abs(worst) ? d : worst;
    }
    *stats = decoder.stats();
    return worst;
}

TEST(SpeechSplice, EveryJoinKeepsTheLevelOfTheSpeechAsItWasRecorded) {
    const struct {
        const char* name;
        Signal edited, inserted;
    } signals[] = {
        // A steady tone from libavcodec's encoder: its pitch gains leave no margin, so a
        // decoder state that is not the encoder's runs away to full-scale noise.
        {"300 Hz at half scale", Signal::tone(300, 16384), Signal::tone(300, 16384)},
        {"speech", Signal::speech(1, 8000), Signal::speech(3, 16000)},
    };
    const struct {
        const char* name;
        std::vector<Piece> runs;
    } edits[] = {
        {"delete", {{0, 0, 17}, {0, 24, 60}}},
        {"cut and paste later", {{0, 0, 10}, {0, 20, 40}, {0, 10, 20}, {0, 40, 60}}},
        {"insert", {{0, 0, 16}, {1, 0, 20}, {0, 16, 60}}},
        {"deletes, a paste and an insert",
         {{0, 0, 5}, {0, 8, 12}, {0, 30, 40}, {1, 5, 15}, {0, 12, 30}, {0, 45, 60}}},
    };
    for (const auto& sig : signals) {
        const Source sources[] = {source(sig.edited), source(sig.inserted)};
        for (const auto& edit : edits) {
            // The engine leaves a silence record at most joins; a cut on a record's edge
            // leaves none.
            for (const bool marked : {true, false}) {
                SCOPED_TRACE(std::string(sig.name) + ", " + edit.name +
                             (marked ? ", joins marked" : ", joins unmarked"));
                DecodeStats stats;
                const double worst = worstSecond(sources, edit.runs, marked, &stats);
                EXPECT_LE(std::abs(worst), 3.0) << worst;
                EXPECT_EQ(stats.damage(), 0u);
            }
        }
    }
}

TEST(SpeechSplice, AnUneditedStreamDecodesAsTheEncoderHeardIt) {
    for (const Signal& signal : {Signal::tone(300, 16384), Signal::speech(1, 20000)}) {
        const Source s = source(signal);
        SpeechDecoder decoder;
        for (std::size_t p = 0; p < kPackets; ++p) {
            ASSERT_EQ(decoder.decode(s.packets[p]), s.reference[p]) << "packet " << p;
        }
        EXPECT_EQ(decoder.stats().breaks, 0u);
        EXPECT_EQ(decoder.stats().redecoded, 0u);
    }
}

} // namespace
} // namespace norvi::speech
