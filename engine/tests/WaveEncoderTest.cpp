// µ-law waves to dubbed-audio files: the layout written, the ranges taken, the speech that
// comes back out, and every refusal with the input left as it was.
#include "WaveEncoder.h"

#include "G7231Codec.h"
#include "speechcodec/SpeechDecoder.h"
#include "speechcodec/SpeechEncoder.h"
#include "testsupport/Bytes.h"
#include "testsupport/FileBytes.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/MuLawWave.h"
#include "testsupport/Signal.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToneAnalysis.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace {

namespace t = norvi::test;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Pcm = std::vector<std::int16_t>;
using t::powerShareAt;
using t::rms;

constexpr std::size_t kPacketBytes = 390; // 10 items of 12 + 24 bytes behind a 30-byte head

// The waves here hold 8 samples per millisecond, so the duration converts directly: 150 ms gives
// 1200 samples, or five frames of 240.
Pcm tonePcm(double hz, std::uint32_t ms, int amplitude = 8000) {
    return t::signalSamples(t::Signal::tone(hz, amplitude), 0, std::size_t{ms} * 8);
}

Pcm speechPcm(std::uint32_t ms) {
    return t::signalSamples(t::Signal::speech(5), 0, std::size_t{ms} * 8);
}

// A file of header size or shorter yields an empty result, so the iterator arithmetic never starts
// past the end. A valid file with no packets takes the same branch.
Bytes packetsOf(const Bytes& nra) {
    return nra.size() > norvi::kDubbedHeaderSize
               ? Bytes(nra.begin() + norvi::kDubbedHeaderSize, nra.end())
               : Bytes{};
}

// Each call uses a fresh decoder, so no state leaks from one file to the next. The checks are
// EXPECT because gtest's ASSERT macros need a void function. Damage is read after decoding, so a
// malformed packet fails the calling test even if samples came out.
Pcm decodePackets(const Bytes& nra) {
    norvi::speech::SpeechDecoder decoder;
    EXPECT_TRUE(decoder.ok()) << decoder.error();
    Pcm pcm = decoder.decode(packetsOf(nra));
    EXPECT_EQ(decoder.stats().damage(), 0u);
    return pcm;
}

// What the wave's samples should become: µ-law expanded, coded frame by frame from a fresh
// coder, in packets of 10 frames, a partial last packet left out.
Bytes expectedPackets(std::span<const std::uint8_t> muLaw) {
    Pcm expanded(muLaw.size());
    for (std::size_t i = 0; i < muLaw.size(); ++i) {
        // Expansion goes through the function the encoder library itself provides, so this model
        // says nothing about its correctness. ExpandsTheStandardCodes pins that separately with
        // literal values.
        expanded[i] = norvi::MuLawToLinear(muLaw[i]);
    }
    norvi::speech::SpeechEncoder encoder;
    std::vector<norvi::speech::Frame> frames = encoder.encode(expanded);
    // Integer division drops the partial packet: 35 s is 280000 samples, a little over 1166
    // frames, which is cut to 1160 frames or 116 packets.
    frames.resize(frames.size() / 10 * 10);
    std::vector<Bytes> payloads;
    EXPECT_EQ(norvi::speech::buildPackets(frames, &payloads, 10), "");
    Bytes out;
    for (const Bytes& p : payloads) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

class WaveEncoderTest : public ::testing::Test {
protected:
    // Writes the file into the test's folder and returns its UTF-16 path, the form the encoder
    // takes. Results are read back through path(), which gives the narrow form of the same name.
    std::u16string put(const std::string& name, const Bytes& bytes) {
        t::writeFileBytes(dir_.path(name), bytes);
        return dir_.wpath(name);
    }
    std::string path(const std::string& name) const { return dir_.path(name); }
    std::u16string wpath(const std::string& name) const { return dir_.wpath(name); }

    // gtest builds a new fixture for each test, so every test gets its own folder and file names
    // may repeat between tests.
    t::TempDir dir_;
};

// ---- µ-law expansion and the frame coder ----

TEST(WaveEncoderMuLaw, ExpandsTheStandardCodes) {
    struct Case {
        std::uint8_t code;
        std::int16_t sample;
    };
    // Expected values follow from the inverted code: 0xCF becomes 0x30, segment 3 with step 0,
    // giving (132 << 3) - 132 = 924. The pairs differing only in the top bit check that it carries
    // the sign.
    for (const Case& c : {Case{0xFF, 0}, Case{0x7F, 0}, Case{0x80, 32124}, Case{0x00, -32124},
                          Case{0xFE, 8}, Case{0x7E, -8}, Case{0xEF, 132}, Case{0x6F, -132},
                          Case{0xCF, 924}, Case{0x4F, -924}, Case{0x8F, 16764}}) {
        // The cast makes the code print as a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(norvi::MuLawToLinear(c.code), c.sample) << "code " << int(c.code);
    }
    // Every code is a level that compresses back to itself (0x7F, minus zero, becomes 0xFF).
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<std::uint8_t>(code);
        EXPECT_EQ(t::muLawCompress(norvi::MuLawToLinear(c)), c == 0x7F ? 0xFF : c)
            << "code " << code;
    }
}

TEST(WaveEncoderCodec, CodesFullRateFramesOnlyOnceInitialisedForModeOne) {
    const Pcm pcm = tonePcm(440, 150); // 5 frames
    std::array<std::uint8_t, norvi::cG7231Codec::kMaxFrameBytes> out{};

    norvi::cG7231Codec codec;
    EXPECT_EQ(codec.EncodeFrame(pcm.data(), out.data()), 0) << "not initialised";
    // A refused mode must leave this never-started codec unstarted, so EncodeFrame still returns 0
    // after each attempt.
    for (std::int32_t mode : {0, 2, -1}) {
        EXPECT_EQ(codec.Initialise(mode), 0) << "mode " << mode;
        EXPECT_EQ(codec.EncodeFrame(pcm.data(), out.data()), 0) << "mode " << mode;
    }

    // A fresh start codes the same signal to the same frames: no state survives Initialise.
    std::vector<Bytes> runs[2];
    // Both runs share one codec object. The second starts after five frames have already been
    // coded, so anything Initialise fails to reset would show up as a difference between the runs.
    for (auto& run : runs) {
        ASSERT_EQ(codec.Initialise(1), 1);
        for (std::size_t f = 0; f < 5; ++f) {
            const std::int32_t n = codec.EncodeFrame(pcm.data() + 240 * f, out.data());
            // ASSERT, because the byte count is used just below to build the copied range. 24
            // bytes per 30 ms frame is the full-rate size.
            ASSERT_EQ(n, 24) << "frame " << f;
            EXPECT_EQ(out[0] & 3, 0) << "frame type of a 6.3 kbit/s frame";
            // The frame is copied out because the next call overwrites the same buffer.
            run.emplace_back(out.begin(), out.begin() + n);
        }
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_NE(runs[0][0], runs[0][4]) << "state carries over between frames";
}

// ---- What is written ----

TEST_F(WaveEncoderTest, TenSecondsGiveThirtyThreePacketsBehindTheExactHeader) {
    // 10 s is 80000 samples, or 333 whole frames; 33 packets use 330 of them, so the header's
    // duration is 9900 ms and not 10000.
    const std::u16string wave = put("ten.wav", t::muLawWaveBytes(tonePcm(440, 10000)));
    // Distinct bytes, one with its high bit set, reveal a reordered, shifted or sign-mangled copy.
    const std::uint8_t caller[8] = {1, 2, 3, 4, 5, 6, 7, 0xFF};
    ASSERT_EQ(norvi::EncodeWave(wave.c_str(), 0, 10000, caller), 0);

    const Bytes nra = t::readFileBytes(path("ten.nra"));
    // 30 + 33 * 390 = 12900 bytes. This is an ASSERT since the reads below index into the vector
    // without checks of their own.
    ASSERT_EQ(nra.size(), 30 + 33 * kPacketBytes);
    EXPECT_EQ(std::string(nra.begin(), nra.begin() + 4), "NRAF");
    EXPECT_EQ(t::le32At(nra, 4), 257u);
    // The size field counts the whole file, its 30-byte header included.
    EXPECT_EQ(t::le32At(nra, 8), nra.size());
    EXPECT_EQ(Bytes(nra.begin() + 12, nra.begin() + 20), Bytes(caller, caller + 8));
    EXPECT_EQ(t::le32At(nra, 20), 9900u);
    EXPECT_EQ(nra[24], 0);
    // The fields are packed without padding: this 32-bit value starts at odd offset 25, right
    // after a single byte, so the header cannot be matched by a naturally aligned struct.
    EXPECT_EQ(t::le32At(nra, 25), 1u);
    EXPECT_EQ(nra[29], 0);

    for (std::size_t p = 0; p < 33; ++p) {
        const std::size_t at = 30 + p * kPacketBytes;
        SCOPED_TRACE("packet " + std::to_string(p));
        EXPECT_EQ(t::le16At(nra, at), 0xABCD);
        EXPECT_EQ(t::le16At(nra, at + 2), kPacketBytes);
        EXPECT_EQ(t::le16At(nra, at + 4), 10);
        EXPECT_EQ(t::le16At(nra, at + 6), 300);
        EXPECT_EQ(t::le16At(nra, at + 8), 0);
        for (std::size_t i = 0; i < 10; ++i) {
            // Item offsets count from the start of the packet, not of the file. The table of ten
            // 16-bit offsets fills bytes 10 to 29, so the first item is at 30 and the last at 354,
            // ending exactly at 390.
            const std::size_t item = 30 + 36 * i;
            ASSERT_EQ(t::le16At(nra, at + 10 + 2 * i), item);
            const std::array<std::uint16_t, 6> head = {
                t::le16At(nra, at + item),     t::le16At(nra, at + item + 2),
                t::le16At(nra, at + item + 4), t::le16At(nra, at + item + 6),
                t::le16At(nra, at + item + 8), t::le16At(nra, at + item + 10)};
            EXPECT_EQ(head, (std::array<std::uint16_t, 6>{1, 0, 1, 24, 12, 0}));
        }
    }

    // Null caller bytes are zeros.
    ASSERT_EQ(norvi::EncodeWave(wave.c_str(), 0, 300, nullptr), 0);
    const Bytes one = t::readFileBytes(path("ten.nra"));
    // The earlier call left 12900 bytes under this name, so a size of 420 shows the old content
    // was truncated and not just overwritten at the front.
    ASSERT_EQ(one.size(), 30 + kPacketBytes) << "an existing file is replaced";
    EXPECT_EQ(Bytes(one.begin() + 12, one.begin() + 20), Bytes(8, 0));
}

TEST_F(WaveEncoderTest, PacketsAreTheCodedSamplesOfTheRangeAcrossBatchWrites) {
    // 35 s: 116 packets, written as a batch of 100 and the rest.
    const Bytes wave = t::muLawWaveBytes(speechPcm(35000));
    const std::u16string name = put("long.wav", wave);
    // The view points into the wave vector, which must stay alive and unchanged while it is used.
    // One byte is one sample, so sample positions serve as indexes.
    const std::span<const std::uint8_t> samples(wave.begin() + t::dataOffset({}), wave.end());

    ASSERT_EQ(norvi::EncodeWaveTo(name.c_str(), wpath("all.out").c_str(), 0, 35000, nullptr), 0);
    const Bytes all = t::readFileBytes(path("all.out"));
    EXPECT_EQ(t::le32At(all, 20), 116u * 300);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing tens of thousands of bytes.
    EXPECT_TRUE(packetsOf(all) == expectedPackets(samples)) << "whole wave";

    // A range starts at its own byte, 8 per ms, with a fresh coder.
    ASSERT_EQ(norvi::EncodeWaveTo(name.c_str(), wpath("part.out").c_str(), 31000, 32000, nullptr),
              0);
    const Bytes part = t::readFileBytes(path("part.out"));
    EXPECT_EQ(t::le32At(part, 20), 900u);
    // 31000 ms is not a multiple of 30, so this range begins in the middle of a frame of the
    // whole-wave encoding. Its packets therefore cannot be obtained by slicing the first result.
    // The 8000 samples give 33 frames, hence 3 packets and 900 ms.
    EXPECT_TRUE(packetsOf(part) == expectedPackets(samples.subspan(31000 * 8, 8000)))
        << "[31000, 32000)";
}

TEST_F(WaveEncoderTest, RangesKeepWholePacketsOfWhatTheWaveHolds) {
    struct Case {
        std::uint32_t waveMs, start, end, packets;
    };
    // Packets are the samples in range divided by 2400, rounded down. For [5000, 10000) that is
    // 40000 / 2400, so 16. For [9700, 20000) the end drops to 10000, leaving exactly 2400 samples
    // and one packet.
    const Case cases[] = {
        {10000, 0, 10000, 33},                            // the last 100 ms are no whole packet
        {30000, 0, 4000, 13},                             // 3.9 s
        {10000, 5000, 10000, 16}, {10000, 0, 100000, 33}, // the end is lowered to the samples
        {10000, 0, 300, 1},       {10000, 0, 299, 0}, // nine frames: no packet, but a valid file
        {10000, 9999, 10000, 0},  {10000, 9700, 20000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.waveMs) + " ms wave, [" + std::to_string(c.start) + ", " +
                     std::to_string(c.end) + ")");
        const std::u16string wave = put("r.wav", t::muLawWaveBytes(tonePcm(440, c.waveMs)));
        ASSERT_EQ(norvi::EncodeWave(wave.c_str(), c.start, c.end, nullptr), 0);
        const Bytes nra = t::readFileBytes(path("r.nra"));
        // With zero packets the file is the bare 30-byte header, and its size and duration fields
        // must still agree with that.
        EXPECT_EQ(nra.size(), 30 + c.packets * kPacketBytes);
        EXPECT_EQ(t::le32At(nra, 8), nra.size());
        EXPECT_EQ(t::le32At(nra, 20), c.packets * 300);
    }
}

TEST_F(WaveEncoderTest, DecodedPacketsCarryTheToneOfTheRangeTaken) {
    // Five seconds of silence, then five of a 440 Hz tone.
    Pcm pcm(5000 * 8, 0);
    const Pcm tone = tonePcm(440, 5000);
    pcm.insert(pcm.end(), tone.begin(), tone.end());
    const std::u16string wave = put("mix.wav", t::muLawWaveBytes(pcm));

    ASSERT_EQ(norvi::EncodeWave(wave.c_str(), 5000, 10000, nullptr), 0);
    const Pcm loud = decodePackets(t::readFileBytes(path("mix.nra")));
    ASSERT_EQ(loud.size(), 16u * 2400);
    // The first packet, 300 ms, is skipped so that the start-up of the fresh coder and decoder
    // does not count in the measurements.
    const std::span<const std::int16_t> settled = std::span(loud).subspan(2400);
    EXPECT_GT(powerShareAt(settled, 440), 0.8);
    // A second frequency serves as a control: broadband noise or a wrongly ordered signal could
    // not pass both limits by loudness alone.
    EXPECT_LT(powerShareAt(settled, 1000), 0.05);
    // The level limits are wide because the codec is lossy; they catch a gross gain error, not
    // small differences.
    EXPECT_GT(rms(settled), 0.5 * rms(tone));
    EXPECT_LT(rms(settled), 1.5 * rms(tone));

    ASSERT_EQ(norvi::EncodeWave(wave.c_str(), 0, 5000, nullptr), 0);
    const Pcm quiet = decodePackets(t::readFileBytes(path("mix.nra")));
    ASSERT_EQ(quiet.size(), 16u * 2400);
    // The tone begins right at the 5000 ms end of this range, so a range running on too long or
    // taken from the wrong place would raise the level well above this limit.
    EXPECT_LT(rms(quiet), 0.02 * rms(tone));
}

TEST_F(WaveEncoderTest, OutputIsNamedAfterTheWaveWithItsExtensionReplaced) {
    struct Case {
        std::string wave;
        std::string output;
    };
    // Only the last extension is replaced, whatever it is. The names "take.wav.bak" and
    // "voice.wave" are accepted although they do not end in .wav, so acceptance is not a plain
    // suffix test.
    for (const Case& c :
         {Case{"x.wav", "x.nra"}, Case{"x.WAV", "x.nra"}, Case{"a.b.wav", "a.b.nra"},
          Case{"take.wav.bak", "take.wav.nra"}, Case{"voice.wave", "voice.nra"}}) {
        SCOPED_TRACE(c.wave);
        const std::u16string wave = put(c.wave, t::muLawWaveBytes(tonePcm(440, 1000)));
        EXPECT_EQ(norvi::DubbedPathFor(wave), wpath(c.output));
        ASSERT_EQ(norvi::EncodeWave(wave.c_str(), 0, 1000, nullptr), 0);
        EXPECT_EQ(t::readFileBytes(path(c.output)).size(), 30 + 3 * kPacketBytes);
    }
    // The dot belongs to a folder, so it must not be taken for the file's extension; the result is
    // an empty path.
    EXPECT_EQ(norvi::DubbedPathFor(u"/a.wav/take"), u"") << "no extension in the file name";
}

// ---- Refusals ----

TEST_F(WaveEncoderTest, RefusesBadInputWithItsCodeAndLeavesTheWave) {
    const Bytes good = t::muLawWaveBytes(tonePcm(440, 2000));
    const t::WaveFormat f;
    // Each change is applied to a fresh copy, so a case differs from the good wave only in the
    // bytes it names.
    const auto with = [&](std::function<void(Bytes&)> change) {
        Bytes b = good;
        change(b);
        return b;
    };
    const auto set32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    const auto set16 = [](Bytes& b, std::size_t at, std::uint16_t v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    const auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + n); };

    struct Case {
        std::string what;
        std::string name; // "" passes a null path; "-" an empty one
        Bytes bytes;      // empty: no file
        std::uint32_t start, end;
        std::int32_t code;
    };
    // 2101 covers unusable names and headers that end too early, 2102 a missing file, 2104 an
    // unsupported format, 2106 impossible sizes and 2109 an empty range or one without samples.
    // The wave holds 2 s, so a start of 2000 is already outside. A RIFF size counts what follows
    // its own field: 4 bytes of "WAVE", 8 + formatBytes for the format chunk and 8 for the data
    // chunk's header, hence 20 + formatBytes when no samples are left.
    const Case cases[] = {
        {"null name", "", {}, 0, 1000, 2101},
        {"empty name", "-", {}, 0, 1000, 2101},
        {"no .wav", "take.mp3", good, 0, 1000, 2101},
        {"mixed-case extension", "take.Wav", good, 0, 1000, 2101},
        {"RIFF header cut", "h.wav", cut(8), 0, 1000, 2101},
        {"format chunk header cut", "h.wav", cut(16), 0, 1000, 2101},
        {"format cut", "h.wav", cut(30), 0, 1000, 2101},
        {"data chunk header cut", "h.wav", cut(t::dataSizeOffset(f) + 2), 0, 1000, 2101},
        {"format size past the end", "h.wav",
         with([&](Bytes& b) { set32(b, t::kFormatSizeOffset, 0xFFFFFFF0u); }), 0, 1000, 2101},
        {"missing file", "missing.wav", {}, 0, 1000, 2102},
        {"not RIFF", "h.wav", with([](Bytes& b) { b[0] = 'X'; }), 0, 1000, 2104},
        {"not WAVE", "h.wav", with([](Bytes& b) { b[11] = 'X'; }), 0, 1000, 2104},
        {"no format chunk", "h.wav", with([](Bytes& b) { b[12] = 'L'; }), 0, 1000, 2104},
        {"format of 14 bytes", "h.wav", with([&](Bytes& b) { set32(b, 16, 14); }), 0, 1000, 2104},
        {"16-bit PCM", "pcm.wav", t::pcm16WaveBytes(tonePcm(440, 2000)), 0, 1000, 2104},
        {"A-law", "h.wav", with([&](Bytes& b) { set16(b, 20, 6); }), 0, 1000, 2104},
        {"stereo", "h.wav", with([&](Bytes& b) { set16(b, 22, 2); }), 0, 1000, 2104},
        {"16 kHz", "h.wav", with([&](Bytes& b) { set32(b, 24, 16000); }), 0, 1000, 2104},
        {"16 bits", "h.wav", with([&](Bytes& b) { set16(b, 34, 16); }), 0, 1000, 2104},
        {"RIFF size 12", "h.wav", with([&](Bytes& b) { set32(b, t::kRiffSizeOffset, 12); }), 0,
         1000, 2106},
        {"RIFF size 4", "h.wav", with([&](Bytes& b) { set32(b, t::kRiffSizeOffset, 4); }), 0, 1000,
         2106},
        {"data size 0", "h.wav", with([&](Bytes& b) { set32(b, t::dataSizeOffset(f), 0); }), 0,
         1000, 2106},
        {"[0, 0)", "h.wav", good, 0, 0, 2109},
        {"[500, 500)", "h.wav", good, 500, 500, 2109},
        {"inverted", "h.wav", good, 1000, 500, 2109},
        {"start at the end of the samples", "h.wav", good, 2000, 3000, 2109},
        {"start past the samples", "h.wav", good, 10000, 20000, 2109},
        {"RIFF size leaving no samples", "h.wav",
         with([&](Bytes& b) { set32(b, t::kRiffSizeOffset, 20 + f.formatBytes); }), 0, 1000, 2109},
        {"range checked before the name", "", {}, 5, 5, 2109},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is emptied for every case because most of them reuse "h.wav", and a leftover
        // file would spoil both the missing-file case and the count of outputs.
        fs::remove_all(dir_.dir());
        fs::create_directories(dir_.dir());
        std::u16string name;
        if (c.name == "-") {
            name = u"";
        } else if (!c.name.empty()) {
            name = c.bytes.empty() ? wpath(c.name) : put(c.name, c.bytes);
        }
        // The pointer refers to the storage of name, which must not change until both calls are
        // done. Only the "" case becomes null; "-" passes a valid pointer to an empty string.
        const char16_t* arg = c.name.empty() ? nullptr : name.c_str();
        EXPECT_EQ(norvi::EncodeWave(arg, c.start, c.end, nullptr), c.code);
        // Both entry points must refuse with the same code, even though the output name given here
        // is usable.
        EXPECT_EQ(norvi::EncodeWaveTo(arg, wpath("out.nra").c_str(), c.start, c.end, nullptr),
                  c.code);
        if (!c.bytes.empty()) {
            EXPECT_EQ(t::readFileBytes(path(c.name)), c.bytes) << "the wave was changed";
        }
        // Nothing was created for input that was refused.
        std::size_t files = 0;
        for (const auto& e : fs::directory_iterator(dir_.dir())) {
            // Counting by extension catches the derived name as well as out.nra.
            files += e.path().extension() == ".nra" ? 1 : 0;
        }
        EXPECT_EQ(files, 0u);
    }
}

TEST_F(WaveEncoderTest, HeaderSizesAreHeldToTheRealFile) {
    const Bytes good = t::muLawWaveBytes(tonePcm(440, 10000));
    struct Case {
        std::string what;
        std::uint32_t riffSize;
        std::size_t keep; // bytes of the file kept
        std::uint32_t packets;
    };
    const std::size_t all = good.size();
    // This is the RIFF size of a wave with no samples, so adding 40000 claims exactly 5 s of them.
    const std::uint32_t head = 20 + t::WaveFormat{}.formatBytes;
    // The data chunk's own size still claims 10 s in all three cases, so the tighter bound has to
    // win. The RIFF size of 5 s gives 166 frames and 16 packets; the file cut to 3 s holds 24000
    // samples, 100 frames and 10 packets.
    const Case cases[] = {
        {"RIFF size far past the end", 0xFFFFFFF0u, all, 33},
        {"RIFF size of 5 s", head + 40000, all, 16},
        {"file cut to 3 s", static_cast<std::uint32_t>(all - 8), all - 7 * 8000, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b(good.begin(), good.begin() + c.keep);
        for (int i = 0; i < 4; ++i) {
            b[t::kRiffSizeOffset + i] = static_cast<std::uint8_t>(c.riffSize >> (8 * i));
        }
        const std::u16string wave = put("sized.wav", b);
        // The end lies far beyond the wave, so only the sizes under test limit the result.
        ASSERT_EQ(norvi::EncodeWave(wave.c_str(), 0, 60000, nullptr), 0);
        const Bytes nra = t::readFileBytes(path("sized.nra"));
        EXPECT_EQ(nra.size(), 30 + c.packets * kPacketBytes);
        EXPECT_EQ(t::le32At(nra, 20), c.packets * 300);
    }
}

TEST_F(WaveEncoderTest, NeverWritesOverTheWaveItself) {
    const Bytes bytes = t::muLawWaveBytes(tonePcm(440, 2000));
    // The derived name of "y.wav.nra" is the wave's own name.
    const std::u16string named = put("y.wav.nra", bytes);
    // Refusal must come before the output is opened for truncation, or the input would already be
    // lost; the byte comparison that follows checks this.
    EXPECT_EQ(norvi::EncodeWave(named.c_str(), 0, 1000, nullptr), 2103);
    EXPECT_EQ(t::readFileBytes(path("y.wav.nra")), bytes);

    const std::u16string wave = put("z.wav", bytes);
    EXPECT_EQ(norvi::EncodeWaveTo(wave.c_str(), wave.c_str(), 0, 1000, nullptr), 2103);
    // A hard link is the same file under another name, so comparing path strings would not notice
    // it. Reading z.wav afterwards covers both names.
    fs::create_hard_link(path("z.wav"), path("link.nra"));
    EXPECT_EQ(norvi::EncodeWaveTo(wave.c_str(), wpath("link.nra").c_str(), 0, 1000, nullptr), 2103);
    EXPECT_EQ(t::readFileBytes(path("z.wav")), bytes);

    // A missing folder is reported with the same code as other unusable outputs; it is not created
    // on the way.
    EXPECT_EQ(
        norvi::EncodeWaveTo(wave.c_str(), wpath("no/such/folder.nra").c_str(), 0, 1000, nullptr),
        2103);
    EXPECT_EQ(norvi::EncodeWaveTo(wave.c_str(), u"", 0, 1000, nullptr), 2103);
}

TEST_F(WaveEncoderTest, AFailedWriteIsReportedNotPassedOffAsDone) {
    // 31 s gives 1033 frames and 103 packets, so the file takes a batch of 100 and a second one of
    // 3.
    const std::u16string wave = put("w.wav", t::muLawWaveBytes(tonePcm(440, 31000)));
    struct Case {
        std::string what;
        rlim_t limit;
    };
    // Each limit stops a different write: 10 bytes is less than the header, 1000 ends inside the
    // third packet, and the last lets the header and 100 packets through, then ends 100 bytes into
    // the final batch.
    for (const Case& c : {Case{"header", 10}, Case{"first batch", 1000},
                          Case{"last batch", 30 + 100 * kPacketBytes + 100}}) {
        SCOPED_TRACE(c.what);
        std::int32_t rc = 0;
        {
            t::FileSizeLimit limit(c.limit);
            // If the limit were not in force the encoding would succeed and the failure below
            // would point at the wrong cause.
            ASSERT_TRUE(limit.active());
            rc = norvi::EncodeWave(wave.c_str(), 0, 31000, nullptr);
        }
        // Checked after the scope has closed, so the limit object is gone before gtest has
        // anything to report.
        EXPECT_EQ(rc, 2108);
    }
}

} // namespace
