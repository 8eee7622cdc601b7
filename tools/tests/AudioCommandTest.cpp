// norvi audio run as a user runs it: a separate process, its output file and exit status.
#include "speechcodec/Wave.h"
#include "testsupport/AudioPacket.h"
#include "testsupport/FileBytes.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToneAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace norvi::test;
using norvi::speech::Wave;

// What the tests judge a run by, besides the files it leaves. Standard output is not kept, and the
// status is -1 until a run has filled it in.
struct Outcome {
    int status = -1;
    std::string err;
};

// Runs norvi with an argument vector.
Outcome norvi(const TempDir& dir, const std::vector<std::string>& args) {
    const ProgramRun run = runProgram(buildProgram("norvi"), args, dir.dir());
    return {run.status, run.err};
}

// Sorted, because a directory iterator gives its entries in no fixed order and the lists are
// compared with ==. Only the folder's own entries are listed, not those of folders inside it.
std::vector<std::string> filesIn(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.dir())) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The audio payloads of a recording in stream order, joined.
std::vector<std::uint8_t> speechBytes(const BuiltRecording& built) {
    std::vector<std::uint8_t> out;
    for (const BuiltRecord& r : built.streamRecords(kAudioStream)) {
        out.insert(out.end(), built.bytes.begin() + std::ptrdiff_t(r.payloadOffset),
                   built.bytes.begin() + std::ptrdiff_t(r.payloadOffset + r.payloadLength));
    }
    return out;
}

TEST(NorviAudio, ToneRecordingGivesItsSpeechAtItsPlaceInBothLayouts) {
    TempDir dir;
    // The conversion into the working layout moves leading silence of more than 2300 ms
    // into an empty record of its own, and below that into the first record's delay.
    for (std::uint32_t start : {900u, 3000u}) {
        SCOPED_TRACE(start);
        RecordingOptions o;
        o.durationMs = 6000;
        o.audioStartMs = start;
        o.speech = Signal::tone(440);
        const BuiltRecording distribution = makeDistributionRecording(o);
        const BuiltRecording working = makeWorkingRecording(o);
        // One expected sample list serves all three files below, so both layouts must hold the
        // same length of speech.
        ASSERT_EQ(distribution.audioDurationMs, working.audioDurationMs);
        // 8000 samples a second are 8 a millisecond; a start of 900 ms is thus 7200 samples of
        // silence.
        const std::uint64_t samples = distribution.audioDurationMs * 8;
        // The speech: one decoding of every packet in order, after the leading silence.
        std::vector<std::int16_t> expected(start * 8, 0);
        const auto decoded = decodeAudioPayload(speechBytes(distribution));
        expected.insert(expected.end(), decoded.begin(), decoded.end());
        ASSERT_EQ(expected.size(), samples);

        distribution.writeTo(dir.path("d.nrf"));
        working.writeTo(dir.path("w.nrf"));
        // A third file, c.nrf, reaches the working layout through the converter instead of the
        // generator, and must decode to the same samples as the other two.
        ASSERT_EQ(
            norvi(dir, {"convert", dir.path("d.nrf"), dir.path("c.nrf"), "--to", "working"}).status,
            0);
        for (const char* name : {"d", "w", "c"}) {
            SCOPED_TRACE(name);
            const std::string out = dir.path(std::string(name) + ".wav");
            const Outcome run = norvi(dir, {"audio", dir.path(std::string(name) + ".nrf"), out});
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            Wave wave;
            // readWave returns its error text, which is empty when the wave was read.
            ASSERT_EQ(norvi::speech::readWave(out, &wave), "");
            EXPECT_EQ(wave.rate, 8000);
            EXPECT_EQ(wave.channels, 1);
            // Stops the test on a wrong length, because first() and subspan() below have undefined
            // behaviour when the wave is shorter than the offsets they are given.
            ASSERT_EQ(wave.samples.size(), samples);
            EXPECT_EQ(wave.samples, expected);
            // And what that is: silence, then the tone.
            const std::span<const std::int16_t> pcm(wave.samples);
            EXPECT_EQ(rms(pcm.first(start * 8)), 0);
            // Measured from 480 samples (60 ms) after the speech begins, so the tone's onset does
            // not count. With a start of 900 ms that is sample 7680.
            const auto tone = pcm.subspan(start * 8 + 480);
            EXPECT_GT(powerShareAt(tone, 440), 0.6);
            // A sine with a peak of 8000 has an RMS of 8000 / sqrt(2), about 5657; the tone must
            // keep at least half of that, about 2828.
            EXPECT_GT(rms(tone), 0.5 * 8000 / std::sqrt(2.0));
        }
        // Clears the folder, so that the second start time cannot be checked against files of the
        // first.
        for (const char* name : {"d", "w", "c"}) {
            std::filesystem::remove(dir.path(std::string(name) + ".nrf"));
            std::filesystem::remove(dir.path(std::string(name) + ".wav"));
        }
    }
}

TEST(NorviAudio, DamagedSpeechIsSilentInItsPlaceAndSaidOnce) {
    TempDir dir;
    RecordingOptions o;
    o.durationMs = 3000;
    o.speech = Signal::tone(440);
    // The plan is changed before buildRecording turns it into bytes, so the damage sits in one
    // payload and the structure around it is built as usual.
    RecordingPlan plan = describeDistributionRecording(o);
    // Break the fourth audio record's packet (900-1200 ms): its items no longer line up.
    int seen = 0;
    for (Chunk& c : plan.chunks) {
        for (Record& r : c.records) {
            // The type is tested first, so only audio records are counted. The count runs on past
            // 4, across chunks, so exactly one record is hit.
            if (r.type == kAudioRecord && ++seen == 4) {
                r.payload[12] ^= 0x40;
            }
        }
    }
    buildRecording(plan).writeTo(dir.path("r.nrf"));
    const Outcome run = norvi(dir, {"audio", dir.path("r.nrf"), dir.path("r.wav")});
    // Damaged speech is no failure: the run succeeds and reports it in a single line.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "norvi: " + dir.path("r.nrf") + ": damaged speech in 1 place written as silence\n");
    Wave wave;
    ASSERT_EQ(norvi::speech::readWave(dir.path("r.wav"), &wave), "");
    // 3000 ms at 8 samples each: the damaged part keeps its length, so the speech after it stays
    // at its time.
    ASSERT_EQ(wave.samples.size(), 24000u);
    const std::span<const std::int16_t> pcm(wave.samples);
    // Samples 480 to 7200 are 60 to 900 ms, the speech before the damage.
    EXPECT_GT(powerShareAt(pcm.subspan(480, 6720), 440), 0.6);
    // The damaged 300 ms: 900 * 8 = 7200 is the first sample and 300 * 8 = 2400 the count. An RMS
    // of 0 means that every sample is 0.
    EXPECT_EQ(rms(pcm.subspan(7200, 2400)), 0);
    // From 1260 ms on, 60 ms after the speech resumes at 1200 ms.
    EXPECT_GT(powerShareAt(pcm.subspan(9600 + 480), 440), 0.6);
}

TEST(NorviAudio, BadInputGetsOneLineAndLeavesEverythingAsItWas) {
    TempDir dir;
    RecordingOptions o;
    o.durationMs = 2000;
    makeDistributionRecording(o).writeTo(dir.path("good.nrf"));
    // 0x5FF is 1535, the version that the message in the table names.
    o.version = 0x5FF;
    makeDistributionRecording(o).writeTo(dir.path("old.nrf"));
    writeFileBytes(dir.path("text.nrf"), std::vector<std::uint8_t>(100, 'x'));
    const std::vector<std::uint8_t> earlier = {'k', 'e', 'e', 'p'};
    writeFileBytes(dir.path("out.wav"), earlier);
    const auto before = readFileBytes(dir.path("good.nrf"));
    // Taken once all inputs and the earlier out.wav exist, so any file that a run adds or removes
    // shows as a difference.
    const auto names = filesIn(dir);

    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string err; // empty: only the usage check below
    } cases[] = {
        {"missing file",
         {dir.path("none.nrf"), dir.path("out.wav")},
         1,
         "norvi: " + dir.path("none.nrf") + ": cannot open: No such file or directory\n"},
        {"not a recording",
         {dir.path("text.nrf"), dir.path("out.wav")},
         1,
         "norvi: " + dir.path("text.nrf") + ": not a recording (no \"NQTF\" at its start)\n"},
        {"speech before packets",
         {dir.path("old.nrf"), dir.path("out.wav")},
         1,
         "norvi: " + dir.path("old.nrf") +
             ": version 1535 stores speech in a form older than audio packets, which cannot be "
             "decoded\n"},
        {"output over the input",
         {dir.path("good.nrf"), dir.path("./good.nrf")},
         1,
         "norvi: " + dir.path("./good.nrf") + ": is the input file; choose another output file\n"},
        {"output in a missing folder",
         {dir.path("good.nrf"), dir.path("no/out.wav")},
         1,
         "norvi: " + dir.path("no/out.wav") + ": cannot be written: No such file or directory\n"},
        {"one argument", {dir.path("good.nrf")}, 2, ""},
        {"an option", {dir.path("good.nrf"), "--to", dir.path("x.wav")}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"audio"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = norvi(dir, args);
        EXPECT_EQ(run.status, c.status);
        // Wrong usage is checked only by how its message begins: rfind with position 0 matches at
        // the start or nowhere. The failures with status 1 must match to the last character.
        if (c.status == 2) {
            EXPECT_EQ(run.err.rfind("norvi: audio: expects FILE and OUT.wav\nusage: norvi", 0), 0u)
                << run.err;
        } else {
            EXPECT_EQ(run.err, c.err);
        }
        EXPECT_EQ(filesIn(dir), names); // no output, no temporary file left
        EXPECT_EQ(readFileBytes(dir.path("out.wav")), earlier);
        EXPECT_EQ(readFileBytes(dir.path("good.nrf")), before);
    }

    // And a good run replaces the earlier output.
    EXPECT_EQ(norvi(dir, {"audio", dir.path("good.nrf"), dir.path("out.wav")}).status, 0);
    Wave wave;
    // The four earlier bytes are no wave, so reading one here shows that they were replaced.
    EXPECT_EQ(norvi::speech::readWave(dir.path("out.wav"), &wave), "");
    EXPECT_EQ(filesIn(dir), names);
}

} // namespace
