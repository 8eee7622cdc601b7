// Speech coded by libavcodec's own encoder, cut, moved and put in with `norvi edit` and
// heard with `norvi audio`: every second keeps the level of the original.
#include "speechcodec/Wave.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToneAnalysis.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace norvi::test;

ProgramRun norvi(const TempDir& dir, const std::vector<std::string>& args) {
    return runProgram(buildProgram("norvi"), args, dir.dir());
}

std::vector<double> secondLevels(const TempDir& dir, const std::string& recording) {
    const std::string wave = dir.path("speech.wav");
    const ProgramRun run = norvi(dir, {"audio", recording, wave});
    EXPECT_EQ(run.status, 0) << run.err;
    norvi::speech::Wave decoded;
    EXPECT_EQ(norvi::speech::readWave(wave, &decoded), "");
    std::vector<double> levels;
    const std::span<const std::int16_t> pcm(decoded.samples);
    for (std::size_t at = 0; at + 8000 <= pcm.size(); at += 8000) {
        levels.push_back(20 * std::log10(rms(pcm.subspan(at, 8000)) + 1));
    }
    return levels;
}

TEST(SpeechSpliceCommand, ASteadyToneKeepsItsLevelThroughEveryEdit) {
    TempDir dir;
    // 300 Hz at half scale, 8 kHz, 6.3 kbit/s frames of 24 bytes, ten to a 300 ms packet.
    RecordingOptions options;
    options.durationMs = 20000;
    options.speech = Signal::tone(300, 16384);
    makeDistributionRecording(options).writeTo(dir.path("in.nrf"));
    const std::vector<double> original = secondLevels(dir, dir.path("in.nrf"));
    ASSERT_GE(original.size(), 19u);
    const double level = original[original.size() / 2];
    for (const double l : original) {
        ASSERT_NEAR(l, level, 0.5);
    }

    const std::vector<std::vector<std::string>> edits = {
        {"--delete", "5000-7130"},
        {"--delete", "4800-7200"}, // on packet edges: no silence record marks the join
        {"--cut", "3000-6000", "--paste", "9000"},
        {"--insert", "4800:" + dir.path("in.nrf")},
        {"--delete", "1000-1500", "--delete", "3000-3100", "--copy", "2000-4000:audio", "--paste",
         "6000"},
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
        const std::vector<double> levels = secondLevels(dir, dir.path("out.nrf"));
        ASSERT_GE(levels.size(), 15u);
        for (std::size_t s = 0; s < levels.size(); ++s) {
            EXPECT_NEAR(levels[s], level, 3.0) << "second " << s;
        }
        std::filesystem::remove(dir.path("out.nrf"));
    }
}

} // namespace
