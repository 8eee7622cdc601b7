// Speech decoded across the joins that editing makes: packets of one stream cut out,
// moved, or packets of another stream put in between.
#include "speechcodec/SpeechDecoder.h"
#include "testsupport/AudioPacket.h"
#include "testsupport/SpeechFrames.h"
#include "testsupport/ToneAnalysis.h"

#include <algorithm>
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
    std::vector<test::G723Frame> frames;
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<Pcm> reference;
};

Source source(const Signal& signal) {
    Source s;
    const auto frames = test::speechFrames(signal, kPackets * kFramesPerPacket);
    s.frames = frames;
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

// The packet without frames that the engine puts in front of speech after a splice.
const std::vector<std::uint8_t> kMark = {0xCD, 0xAB, 10, 0, 0, 0, 0, 0, 0, 0};

// A splice mark that carries the frames before the speech after it: a u16 count, then
// frame items as a packet holds them.
std::vector<std::uint8_t> primedMark(std::span<const test::G723Frame> frames) {
    std::vector<std::uint8_t> mark = kMark;
    const auto put16 = [&](std::size_t v) {
        mark.push_back(static_cast<std::uint8_t>(v));
        mark.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    put16(frames.size());
    for (const auto& f : frames) {
        for (const std::size_t v : {std::size_t{1}, std::size_t{0}, std::size_t{1}, f.size(),
                                    std::size_t{12}, std::size_t{0}}) {
            put16(v);
        }
        mark.insert(mark.end(), f.begin(), f.end());
    }
    mark[2] = static_cast<std::uint8_t>(mark.size());
    mark[3] = static_cast<std::uint8_t>(mark.size() >> 8);
    return mark;
}

// Frames the engine carries in a splice mark.
constexpr std::size_t kPrimeFrames = 32;

enum class Joins { Marked, Primed, Unmarked };

// What the decoder makes of the edited stream beside the same packets as heard in their
// own streams, and where each run after the first starts.
struct Heard {
    Pcm got, want;
    std::vector<std::size_t> joins;
    DecodeStats stats;
};

Heard hear(const Source* sources, const std::vector<Piece>& runs, Joins joins) {
    SpeechDecoder decoder;
    EXPECT_TRUE(decoder.ok()) << decoder.error();
    Heard h;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const Source& s = sources[runs[r].source];
        for (std::size_t p = runs[r].from; p < runs[r].to; ++p) {
            std::vector<std::uint8_t> payload = s.packets[p];
            if (r > 0 && p == runs[r].from) {
                h.joins.push_back(h.got.size());
                if (joins == Joins::Marked) {
                    payload.insert(payload.begin(), kMark.begin(), kMark.end());
                } else if (joins == Joins::Primed) {
                    const std::size_t first = p * kFramesPerPacket;
                    const std::size_t from = first - std::min(first, kPrimeFrames);
                    const auto mark = primedMark(std::span(s.frames).subspan(from, first - from));
                    payload.insert(payload.begin(), mark.begin(), mark.end());
                }
            }
            const Pcm pcm = decoder.decode(payload);
            h.got.insert(h.got.end(), pcm.begin(), pcm.end());
            h.want.insert(h.want.end(), s.reference[p].begin(), s.reference[p].end());
        }
    }
    EXPECT_EQ(h.got.size(), h.want.size());
    h.stats = decoder.stats();
    return h;
}

// The largest difference in level over windows of `window` samples; windows that start
// within `settle` samples after a join are left out.
double worst(const Heard& h, std::size_t window, std::size_t settle = 0) {
    double worst = 0;
    for (std::size_t at = 0; at + window <= h.got.size(); at += window) {
        if (std::any_of(h.joins.begin(), h.joins.end(),
                        [&](std::size_t j) { return at + window > j && at < j + settle; })) {
            continue;
        }
        const double d =
            db(std::span(h.got).subspan(at, window)) - db(std::span(h.want).subspan(at, window));
        worst = std::abs(d) > std::abs(worst) ? d : worst;
    }
    return worst;
}

std::size_t railed(const Pcm& pcm) {
    return static_cast<std::size_t>(std::count_if(
        pcm.begin(), pcm.end(), [](std::int16_t s) { return s == 32767 || s == -32768; }));
}

constexpr std::size_t kPacketSamples = kFramesPerPacket * kFrameSamples;

TEST(SpeechSplice, EveryJoinKeepsTheLevelOfTheSpeechAsItWasRecorded) {
    const struct {
        const char* name;
        Signal edited, inserted;
        bool steady;
    } signals[] = {
        // A steady tone from libavcodec's encoder: its pitch gains leave no margin, so a
        // decoder state that is not the encoder's runs away to full-scale noise.
        {"300 Hz at half scale", Signal::tone(300, 16384), Signal::tone(300, 16384), true},
        // Quiet enough never to reach full scale: only its level tells it drifts.
        {"300 Hz at -30 dBFS", Signal::tone(300, 1465), Signal::tone(300, 1465), true},
        {"440 Hz at -30 dBFS", Signal::tone(440, 1465), Signal::tone(440, 1465), true},
        {"speech", Signal::speech(1, 8000), Signal::speech(3, 16000), false},
        // The tone resumes where speech put in ends.
        {"300 Hz with speech put in", Signal::tone(300, 16384), Signal::speech(3, 16000), false},
        {"300 Hz at -30 dBFS with speech put in", Signal::tone(300, 1465), Signal::speech(3, 16000),
         false},
    };
    const struct {
        const char* name;
        std::vector<Piece> runs;
    } edits[] = {
        {"delete", {{0, 0, 17}, {0, 24, 60}}},
        {"cut and paste later", {{0, 0, 10}, {0, 20, 40}, {0, 10, 20}, {0, 40, 60}}},
        {"insert", {{0, 0, 16}, {1, 0, 20}, {0, 16, 60}}},
        {"insert a piece", {{0, 0, 16}, {1, 3, 6}, {0, 16, 60}}},
        // The state the insert cuts off is already held after the delete.
        {"delete, then insert", {{0, 0, 10}, {0, 14, 20}, {1, 0, 10}, {0, 20, 60}}},
        {"deletes, a paste and an insert",
         {{0, 0, 5}, {0, 8, 12}, {0, 30, 40}, {1, 5, 15}, {0, 12, 30}, {0, 45, 60}}},
    };
    for (const auto& sig : signals) {
        const Source sources[] = {source(sig.edited), source(sig.inserted)};
        for (const auto& edit : edits) {
            SCOPED_TRACE(std::string(sig.name) + ", " + edit.name);
            const Heard h = hear(sources, edit.runs, Joins::Marked);
            EXPECT_LE(std::abs(worst(h, kSampleRate)), 3.0) << "in a second";
            EXPECT_EQ(railed(h.got), railed(h.want)) << "samples at full scale";
            if (sig.steady) {
                // From the second packet after a join on, the tone holds its level.
                EXPECT_LE(std::abs(worst(h, kPacketSamples, kPacketSamples)), 3.0) << "in a packet";
            }
            EXPECT_EQ(h.stats.damage(), 0u);
            EXPECT_EQ(h.stats.splices, edit.runs.size() - 1);
        }
    }
}

TEST(SpeechSplice, ATonePutBackAfterSpeechResumesAsItWasRecorded) {
    // The tone's state where the speech cut in is its own again where the speech ends.
    for (const int amplitude : {16384, 1465}) {
        SCOPED_TRACE(amplitude);
        const Source sources[] = {source(Signal::tone(300, amplitude)),
                                  source(Signal::speech(3, 16000))};
        const Heard h = hear(sources, {{0, 0, 16}, {1, 0, 10}, {0, 16, 60}}, Joins::Marked);
        const auto from = static_cast<std::ptrdiff_t>(h.joins[1]);
        EXPECT_TRUE(std::equal(h.got.begin() + from, h.got.end(), h.want.begin() + from));
    }
}

TEST(SpeechSplice, JoinsThatNobodyMarkedAreCaughtWhenTheToneRunsAway) {
    // Recordings edited before splices were marked: the output reaching full scale tells.
    const Source loud[] = {source(Signal::tone(300, 16384)), source(Signal::tone(300, 16384))};
    const Source speech[] = {source(Signal::speech(1, 8000)), source(Signal::speech(3, 16000))};
    for (const Source* sources : {loud, speech}) {
        for (const auto& runs : {std::vector<Piece>{{0, 0, 17}, {0, 24, 60}},
                                 std::vector<Piece>{{0, 0, 16}, {1, 0, 20}, {0, 16, 60}}}) {
            const Heard h = hear(sources, runs, Joins::Unmarked);
            EXPECT_LE(std::abs(worst(h, kSampleRate)), 3.0);
            EXPECT_EQ(h.stats.damage(), 0u);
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

TEST(SpeechSplice, AMarkThatCarriesTheFramesBeforeTheSpeechRestoresItsState) {
    // Pieces whose history the mark carries from their stream's start decode as in their
    // own stream; an empty history says the piece starts its stream.
    const Source sources[] = {source(Signal::speech(1, 8000)), source(Signal::tone(300, 16384))};
    for (const auto& runs : {std::vector<Piece>{{0, 0, 20}, {1, 2, 8}, {0, 20, 60}},
                             std::vector<Piece>{{0, 0, 20}, {1, 0, 8}, {0, 20, 60}}}) {
        const Heard h = hear(sources, runs, Joins::Primed);
        EXPECT_EQ(h.stats.damage(), 0u);
        EXPECT_EQ(h.stats.splices, 2u);
        const auto from = static_cast<std::ptrdiff_t>(h.joins[0]);
        const auto to = static_cast<std::ptrdiff_t>(h.joins[1]);
        EXPECT_TRUE(std::equal(h.got.begin() + from, h.got.begin() + to, h.want.begin() + from))
            << "the piece put in";
        EXPECT_EQ(railed(h.got), 0u);
    }
}

// Deletes, moves and inserts of source 1 into source 0.
const std::vector<Piece> kEdits[] = {
    {{0, 0, 17}, {0, 24, 60}},
    {{0, 0, 10}, {0, 20, 40}, {0, 10, 20}, {0, 40, 60}},
    {{0, 0, 16}, {1, 20, 40}, {0, 16, 60}},
    {{0, 0, 16}, {1, 13, 16}, {0, 16, 60}},
    {{0, 0, 5}, {0, 8, 12}, {0, 30, 40}, {1, 25, 35}, {0, 12, 30}, {0, 45, 60}},
};

TEST(SpeechSplice, AMarkThatCarriesTheFramesBeforeTheSpeechKeepsItsLevel) {
    // Steady tones from libavcodec's encoder, put in where other sound played or where
    // they played themselves, and speech put into a tone.
    const struct {
        const char* name;
        Signal edited, inserted;
    } signals[] = {
        {"300 Hz at half scale", Signal::tone(300, 16384), Signal::tone(300, 16384)},
        {"300 Hz at -30 dBFS", Signal::tone(300, 1465), Signal::tone(300, 1465)},
        {"speech", Signal::speech(1, 8000), Signal::speech(3, 16000)},
        {"speech into 300 Hz at half scale", Signal::tone(300, 16384), Signal::speech(3, 16000)},
        {"440 Hz into speech", Signal::speech(2, 12000), Signal::tone(440, 16000)},
        {"440 Hz into 300 Hz", Signal::tone(300, 8000), Signal::tone(440, 8000)},
    };
    for (const auto& sig : signals) {
        const Source sources[] = {source(sig.edited), source(sig.inserted)};
        for (std::size_t e = 0; e < std::size(kEdits); ++e) {
            SCOPED_TRACE(std::string(sig.name) + ", edit " + std::to_string(e));
            const Heard h = hear(sources, kEdits[e], Joins::Primed);
            EXPECT_LE(std::abs(worst(h, kSampleRate)), 3.0) << "in a second";
            EXPECT_EQ(railed(h.got), 0u) << "samples at full scale";
            EXPECT_EQ(h.stats.damage(), 0u);
            EXPECT_EQ(h.stats.splices, kEdits[e].size() - 1);
        }
    }
}

TEST(SpeechSplice, ALoudToneWarmedOnItsMarkNeverRunsToFullScale) {
    // A half-scale tone warmed on the frames before it from a fresh state runs past the
    // encoder's level and on to full scale; the bare-mark handling does not. Which of the
    // two levels is nearer cannot be known from the frames alone, hence the wider bound.
    const Source sources[] = {source(Signal::speech(2, 12000)), source(Signal::tone(300, 16384))};
    for (std::size_t e = 0; e < std::size(kEdits); ++e) {
        SCOPED_TRACE("edit " + std::to_string(e));
        const Heard primed = hear(sources, kEdits[e], Joins::Primed);
        const Heard bare = hear(sources, kEdits[e], Joins::Marked);
        EXPECT_LE(railed(primed.got), railed(bare.got)) << "samples at full scale";
        EXPECT_EQ(railed(primed.got), 0u) << "samples at full scale";
        EXPECT_LE(std::abs(worst(primed, kSampleRate)), 4.5) << "in a second";
    }
}

TEST(SpeechSplice, AMarkWhoseFramesAreDamagedIsABareMark) {
    const Source s = source(Signal::speech(1, 8000));
    for (const std::size_t cut : {std::size_t{1}, std::size_t{13}, std::size_t{30}}) {
        SCOPED_TRACE(cut);
        auto mark = primedMark(std::span(s.frames).subspan(100, 3));
        mark.resize(mark.size() - cut);
        mark[2] = static_cast<std::uint8_t>(mark.size());
        mark[3] = static_cast<std::uint8_t>(mark.size() >> 8);
        SpeechDecoder decoder;
        Pcm got;
        for (std::size_t p = 0; p < 20; ++p) {
            std::vector<std::uint8_t> payload = s.packets[p < 10 ? p : p + 10];
            if (p == 10) {
                payload.insert(payload.begin(), mark.begin(), mark.end());
            }
            const Pcm pcm = decoder.decode(payload);
            EXPECT_EQ(pcm.size(), kPacketSamples) << "packet " << p;
            got.insert(got.end(), pcm.begin(), pcm.end());
        }
        EXPECT_EQ(decoder.stats().damagedPackets, 1u);
        EXPECT_EQ(decoder.stats().splices, 1u);
        EXPECT_EQ(decoder.stats().frames, 200u);
    }
}

} // namespace
} // namespace norvi::speech
