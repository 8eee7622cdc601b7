// Speech coded by libavcodec's own encoder, cut, moved and put in with `norvi edit` and
// heard with `norvi audio`: every second keeps the level of the original.
#include "speechcodec/Wave.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToneAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace norvi::test;

ProgramRun norvi(const TempDir& dir, const std::vector<std::string>& args) {
    return runProgram(buildProgram("norvi"), args, dir.dir());
}

std::vector<std::int16_t> speechOf(const TempDir& dir, const std::string& recording) {
    const std::string wave = dir.path("speech.wav");
    const ProgramRun run = norvi(dir, {"audio", recording, wave});
    EXPECT_EQ(run.status, 0) << run.err;
    norvi::speech::Wave decoded;
    EXPECT_EQ(norvi::speech::readWave(wave, &decoded), "");
    return decoded.samples;
}

// Level in dB of each stretch of `window` samples.
std::vector<double> levels(std::span<const std::int16_t> pcm, std::size_t window = 8000) {
    std::vector<double> out;
    for (std::size_t at = 0; at + window <= pcm.size(); at += window) {
        out.push_back(20 * std::log10(rms(pcm.subspan(at, window)) + 1));
    }
    return out;
}

std::size_t fullScale(std::span<const std::int16_t> pcm) {
    return static_cast<std::size_t>(std::count_if(
        pcm.begin(), pcm.end(), [](std::int16_t s) { return s == 32767 || s == -32768; }));
}

// The timeline's levels (`MS LEVEL` per 125 ms, from the first 20 samples of each) as the
// player's scan builds them, against the same measure of the wave file.
void expectLevelsAsHeard(const TempDir& dir, const std::string& recording,
                         std::span<const std::int16_t> pcm) {
    const ProgramRun run = norvi(dir, {"levels", recording});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::size_t ms = 0, level = 0, count = 0;
    while (lines >> ms >> level) {
        std::size_t want = 0;
        for (std::size_t i = ms * 8; i < ms * 8 + 20 && i < pcm.size(); ++i) {
            want += static_cast<std::size_t>(std::abs(pcm[i])) / 20;
        }
        // A scan batch may end a sample apart.
        EXPECT_NEAR(double(level), double(want), 1.0) << "at " << ms << " ms";
        ++count;
    }
    EXPECT_GE(count, pcm.size() / 1000 - 2);
}

TEST(SpeechSpliceCommand, ASteadyToneKeepsItsLevelThroughEveryEdit) {
    TempDir dir;
    RecordingOptions speech;
    speech.durationMs = 3000;
    speech.speech = Signal::speech(3, 16000);
    makeDistributionRecording(speech).writeTo(dir.path("speech.nrf"));
    // 300 Hz at half scale, and at -30 dBFS, where it never reaches full scale and only
    // its level tells it drifts; 8 kHz, 6.3 kbit/s frames of 24 bytes, ten to a packet.
    for (const int amplitude : {16384, 1465}) {
        SCOPED_TRACE(amplitude);
        RecordingOptions options;
        options.durationMs = 20000;
        options.speech = Signal::tone(300, amplitude);
        makeDistributionRecording(options).writeTo(dir.path("in.nrf"));
        const std::vector<double> original = levels(speechOf(dir, dir.path("in.nrf")));
        ASSERT_GE(original.size(), 19u);
        const double level = original[original.size() / 2];
        for (const double l : original) {
            ASSERT_NEAR(l, level, 0.5);
        }

        const std::vector<std::vector<std::string>> edits = {
            {"--delete", "5000-7130"},
            {"--delete", "4800-7200"}, // on packet edges: no silence record at the join
            {"--cut", "3000-6000", "--paste", "9000"},
            {"--insert", "4800:" + dir.path("in.nrf")},
            {"--delete", "1000-1500", "--delete", "3000-3100", "--copy", "2000-4000:audio",
             "--paste", "6000", "--insert", "12000:" + dir.path("in.nrf"), "--remove-audio",
             "15000-15500"},
        };
        for (const auto& edit : edits) {
            std::string name;
            for (const auto& e : edit) {
                name += e + " ";
            }
            SCOPED_TRACE(name);
            std::vector<std::string> args = {"edit", dir.path("in.nrf"), dir.path("out.nrf")};
            args.insert(args.end(), edit.begin(), edit.end());
            const ProgramRun run = norvi(dir, args);
            ASSERT_EQ(run.status, 0) << run.err;
            const std::vector<std::int16_t> pcm = speechOf(dir, dir.path("out.nrf"));
            const std::vector<double> seconds = levels(pcm);
            ASSERT_GE(seconds.size(), 15u);
            for (std::size_t s = 0; s < seconds.size(); ++s) {
                // The half second of silence put in by remove-audio.
                if (edit.back() != "15000-15500" || s != 15) {
                    EXPECT_NEAR(seconds[s], level, 3.0) << "second " << s;
                }
            }
            EXPECT_EQ(fullScale(pcm), 0u);
            expectLevelsAsHeard(dir, dir.path("out.nrf"), pcm);
            std::filesystem::remove(dir.path("out.nrf"));
        }

        // Speech put in: the tone after it comes back at its level at once.
        const ProgramRun run = norvi(dir, {"edit", dir.path("in.nrf"), dir.path("out.nrf"),
                                           "--insert", "4800:" + dir.path("speech.nrf")});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::int16_t> pcm = speechOf(dir, dir.path("out.nrf"));
        // The tone goes on where the inserted speech ends: the rest of its 20 s is last.
        ASSERT_GE(pcm.size(), 8u * 21000);
        const std::size_t resume = pcm.size() / 8 - (20000 - 4800);
        const std::vector<double> after = levels(std::span(pcm).subspan(8 * (resume + 300)), 800);
        for (std::size_t b = 0; b < after.size(); ++b) {
            EXPECT_NEAR(after[b], level, 3.0) << (resume + 300 + 100 * b) << " ms";
        }
        const std::vector<double> before = levels(std::span(pcm).first(8 * 4800), 800);
        for (std::size_t b = 0; b < before.size(); ++b) {
            EXPECT_NEAR(before[b], level, 3.0) << (100 * b) << " ms";
        }
        EXPECT_EQ(fullScale(pcm), 0u);
        std::filesystem::remove(dir.path("out.nrf"));
    }
}

TEST(SpeechSpliceCommand, AStretchOfToneMovedIntoSpeechKeepsTheLevelItHadWhereItPlayed) {
    // A piece from the middle of a steady tone (300 Hz at a quarter of full scale, from
    // libavcodec's encoder) pasted into speech: a decoder starting afresh there comes
    // out several dB quiet for seconds; one warmed on the frames before the piece where it
    // was recorded, which the splice mark carries, keeps the tone's level.
    TempDir dir;
    RecordingOptions speech;
    speech.durationMs = 20000;
    speech.speech = Signal::speech(3, 16000);
    makeDistributionRecording(speech).writeTo(dir.path("speech.nrf"));
    RecordingOptions tone;
    tone.durationMs = 20000;
    tone.speech = Signal::tone(300, 8000);
    makeDistributionRecording(tone).writeTo(dir.path("tone.nrf"));
    const std::vector<double> original = levels(speechOf(dir, dir.path("tone.nrf")));
    ASSERT_GE(original.size(), 19u);
    const double level = original[original.size() / 2];

    // The tone follows the speech from 20 s; its stretch [5 s, 8 s) goes to 4 s.
    const ProgramRun run =
        norvi(dir, {"edit", dir.path("speech.nrf"), dir.path("out.nrf"), "--insert",
                    "20000:" + dir.path("tone.nrf"), "--cut", "25000-28000", "--paste", "4000"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::int16_t> pcm = speechOf(dir, dir.path("out.nrf"));
    const std::vector<double> seconds = levels(pcm);
    ASSERT_GE(seconds.size(), 39u);
    for (const std::size_t s : {4, 5, 6}) {
        EXPECT_NEAR(seconds[s], level, 3.0) << "second " << s;
    }
    EXPECT_EQ(fullScale(pcm), 0u);
}

} // namespace
