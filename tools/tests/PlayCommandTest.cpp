// norvi play, thumbnails and levels, run as a user runs them, on recordings that tell their
// own time.
#include "speechcodec/Wave.h"
#include "testsupport/FileBytes.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"
#include "testsupport/TimedRecording.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace norvi::test {
namespace {

// Signed 64-bit on purpose: positions are unsigned 32-bit, and the checks widen them to this type
// before adding or subtracting so that nothing wraps below zero.
constexpr std::int64_t kToleranceMs = 100;
// 54 header bytes plus 80 × 3 × 60 pixel bytes. A row of 240 bytes is already a multiple of 4, so
// it carries no padding.
constexpr std::size_t kThumbnailBytes = 14454;

class PlayCommand : public ::testing::Test {
protected:
    // The last argument overwrites a value already present in the environment. It runs before each
    // test body, so a test that wants another choice of device has to change the variable itself.
    void SetUp() override { ::setenv("NORVI_AUDIO", "null", 1); }
    void TearDown() override { ::unsetenv("NORVI_AUDIO"); }

    ProgramRun norvi(const std::vector<std::string>& args) {
        return runProgram(buildProgram("norvi"), args, dir_.dir());
    }

public:
    // A public way to norvi() for levelsBothWays, a free function that holds only a reference to
    // the fixture and cannot reach the protected member.
    ProgramRun Run(const std::vector<std::string>& args) { return norvi(args); }

protected:
    std::string make(const std::string& name, const TimedRecordingOptions& options) {
        const std::string path = dir_.path(name);
        makeTimedRecording(options).writeTo(path);
        return path;
    }

    // Googletest builds a new fixture for each test, so tests can reuse names such as timed.nrf
    // without sharing files.
    TempDir dir_;
};

// The lines "position N" in order, and the final line.
struct PlayOutput {
    std::vector<std::uint32_t> positions;
    std::string last;
};

// Sorts the output by line: those that start with a position give a number, in printed order, and
// any other line replaces the one held in last. Empty output leaves both members empty, which the
// callers' checks then report.
PlayOutput parsePlay(const std::string& out) {
    PlayOutput parsed;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::uint32_t position = 0;
        if (std::sscanf(line.c_str(), "position %u", &position) == 1) {
            parsed.positions.push_back(position);
        } else {
            parsed.last = line;
        }
    }
    return parsed;
}

// Positions may repeat but not go back, must stay within [from, limit], and must end near limit:
// for 1200 to 1800 the last one has to lie in 1700 to 1800. The ASSERT leaves only this helper, so
// a caller carries on after it fails.
void expectPositions(const PlayOutput& output, std::uint32_t from, std::uint32_t limit) {
    ASSERT_FALSE(output.positions.empty());
    std::uint32_t previous = 0;
    for (const std::uint32_t p : output.positions) {
        EXPECT_GE(p, from);
        EXPECT_LE(p, limit);
        EXPECT_GE(p, previous);
        previous = p;
    }
    EXPECT_GE(std::int64_t{output.positions.back()} + kToleranceMs, std::int64_t{limit});
}

// The colour at (x, y) of a 24-bit bottom-up bitmap file.
Rgb bitmapPixel(const std::vector<std::uint8_t>& file, int x, int y) {
    // Reads four bytes, lowest first. The plain index is unchecked, so the file must hold at least
    // 26 bytes, the end of the height field, before bitmapPixel is called.
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 |
               std::uint32_t{file[at + 2]} << 16 | std::uint32_t{file[at + 3]} << 24;
    };
    const auto width = static_cast<int>(u32(18));
    const auto height = static_cast<int>(u32(22));
    // Rows are padded to a multiple of 4 bytes: a width of 10 gives 30 bytes of pixels and a
    // stride of 32.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    // The bottom row is stored first, so y counts back from the end. Pixel (40, 30) of an 80 × 60
    // picture with its data at 54 lies at 54 + 29 × 240 + 120 = 7134.
    const std::size_t at = u32(10) + static_cast<std::size_t>(height - 1 - y) * stride +
                           static_cast<std::size_t>(x) * 3;
    // The file stores blue, green, red, hence the falling offsets. Here at() is used, so a pixel
    // beyond the end throws and fails the test instead of reading stray memory.
    return {file.at(at + 2), file.at(at + 1), file.at(at)};
}

TEST_F(PlayCommand, PlaysPrintingPositionsAndSavesPicturesAndSoundOnTime) {
    TimedRecordingOptions options;
    options.layout = Layout::Distribution;
    options.durationMs = 2100;
    const std::string file = make("timed.nrf", options);
    // Kept to show after the run that playing leaves the recording byte for byte as it was.
    const auto before = readFileBytes(file);
    const std::string frames = dir_.path("frames");
    const std::string wav = dir_.path("heard.wav");

    const ProgramRun run =
        norvi({"play", file, "--frames", frames, "--every", "500", "--audio-out", wav});
    ASSERT_EQ(run.status, 0) << run.err;
    const PlayOutput output = parsePlay(run.out);
    expectPositions(output, 0, options.durationMs);
    EXPECT_EQ(output.last, "stopped 0 0");
    EXPECT_EQ(readFileBytes(file), before);

    int saved = 0;
    for (const auto& entry : std::filesystem::directory_iterator(frames)) {
        const std::string name = entry.path().filename().string();
        std::uint32_t position = 0;
        // The digits in the file name are the playback position at which the picture was saved;
        // the colour inside the picture tells independently which frame it is.
        ASSERT_EQ(std::sscanf(name.c_str(), "frame-%8u.bmp", &position), 1) << name;
        const auto bytes = readFileBytes(entry.path().string());
        ASSERT_GE(bytes.size(), 54u);
        EXPECT_EQ(bytes[0], 'B');
        EXPECT_EQ(bytes[1], 'M');
        // 160 × 3 = 480 bytes a row needs no padding, so the whole file is 54 + 57600 bytes.
        EXPECT_EQ(bytes.size(), 54u + 160 * 3 * 120);
        const auto frame = timedFrame(bitmapPixel(bytes, 80, 60));
        if (position < options.frameMs && !frame) {
            continue; // before the first frame with a delay the background may still show
        }
        ASSERT_TRUE(frame.has_value()) << name;
        // Frame i shows [i, i + 1) × frameMs: how far the position lies outside that stretch.
        const std::int64_t from = std::int64_t{*frame} * options.frameMs;
        const std::int64_t to = from + options.frameMs;
        const std::int64_t at = position;
        // The stretch is half open, so its end already counts as 1 ms outside. With a stretch of
        // 500 to 600, position 480 is off by 20, 599 by 0 and 600 by 1.
        const std::int64_t off = at < from ? from - at : at >= to ? at - to + 1 : 0;
        EXPECT_LE(off, kToleranceMs) << name << " shows frame " << *frame;
        ++saved;
    }
    EXPECT_GE(saved, 3); // about every 500 ms of 2.1 s

    // The wave device runs from the start of playback: the tones lie at their times in it.
    speech::Wave heard;
    ASSERT_EQ(speech::readWave(wav, &heard), "");
    const auto onsets = toneOnsets(heard.samples);
    // The default tones start at 450, 1650 and 2550 ms; the recording is 2100 ms long, so the
    // third falls beyond its end.
    ASSERT_EQ(onsets.size(), 2u) << ::testing::PrintToString(onsets);
    EXPECT_NEAR(onsets[0], 450.0, kToleranceMs);
    EXPECT_NEAR(onsets[1], 1650.0, kToleranceMs);
}

TEST_F(PlayCommand, PlaysAStretchToItsStopPosition) {
    TimedRecordingOptions options;
    options.durationMs = 2400;
    const std::string file = make("timed.nrf", options);
    const ProgramRun run = norvi({"play", file, "--from", "1200", "--to", "1800"});
    ASSERT_EQ(run.status, 0) << run.err;
    const PlayOutput output = parsePlay(run.out);
    expectPositions(output, 1200, 1800);
    // Stopping at --to reports that position and a 1, where playing to the end of the recording
    // reports "stopped 0 0".
    EXPECT_EQ(output.last, "stopped 1800 1");
}

// SetUp has already chosen the null device, so the variable must go before the program starts.
// Only the status and the final line are checked, so the printed positions do not matter here.
TEST_F(PlayCommand, WithoutAChosenDeviceItPlaysOnTheDefaultOrSilently) {
    ::unsetenv("NORVI_AUDIO");
    TimedRecordingOptions options;
    options.durationMs = 900;
    const ProgramRun run = norvi({"play", make("timed.nrf", options)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(parsePlay(run.out).last, "stopped 0 0");
}

TEST_F(PlayCommand, BadArgumentsAreUsageErrors) {
    TimedRecordingOptions options;
    options.durationMs = 900;
    const std::string file = make("timed.nrf", options);
    const std::string out = dir_.path("out");
    // The recording named in these cases is a good one, so a refusal comes from the arguments: a
    // count, a range, an option without its value or partner, or a comma in the wave path.
    const std::vector<std::vector<std::string>> cases = {
        {"play"},
        {"play", file, file},
        {"play", file, "--frames", out},
        {"play", file, "--every", "100"},
        {"play", file, "--frames", out, "--every", "0"},
        {"play", file, "--from", "600", "--to", "500"},
        {"play", file, "--from", "-5"},
        {"play", file, "--to"},
        {"play", file, "--audio-out", dir_.path("a,b.wav")},
        {"play", file, "--loop"},
        {"thumbnails", file},
        {"thumbnails", file, out, out},
        {"levels"},
        {"levels", file, file},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProgramRun run = norvi(args);
        // Status 2 is for wrong usage; input that cannot be played or read gives 1, as the next
        // test expects.
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage:"), std::string::npos) << run.err;
    }
}

TEST_F(PlayCommand, BadInputFailsClearlyAndStaysAsItWas) {
    TimedRecordingOptions options;
    options.durationMs = 900;
    const std::string good = make("timed.nrf", options);
    // A header cut short is refused; a file cut inside its chunks plays as far as it holds.
    auto damaged = readFileBytes(good);
    // Twenty bytes end inside the header, before the chunk count at byte 28.
    damaged.resize(20);
    writeFileBytes(dir_.path("cut.nrf"), damaged);
    writeFileBytes(dir_.path("text.nrf"), std::vector<std::uint8_t>(500, 'x'));
    const std::string out = dir_.path("out");
    struct Case {
        std::vector<std::string> args;
        std::string file;
    };
    // Each case names the file its error message must mention. The last one uses a good recording,
    // but starts at 900 ms, which is its full length, so there is nothing left to play.
    const std::vector<Case> cases = {
        {{"play", dir_.path("missing.nrf")}, dir_.path("missing.nrf")},
        {{"play", dir_.path("cut.nrf")}, dir_.path("cut.nrf")},
        {{"thumbnails", dir_.path("text.nrf"), out}, dir_.path("text.nrf")},
        {{"levels", dir_.path("cut.nrf")}, dir_.path("cut.nrf")},
        {{"play", good, "--from", "900"}, good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // The path that does not exist has no bytes to compare, so it is read neither before nor
        // after the run.
        const bool exists = std::filesystem::exists(c.file);
        const auto before = exists ? readFileBytes(c.file) : std::vector<std::uint8_t>{};
        const ProgramRun run = norvi(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("norvi: " + c.file + ": "), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        if (exists) {
            EXPECT_EQ(readFileBytes(c.file), before);
        }
    }
}

TEST_F(PlayCommand, PlaysAFileWhoseHeaderCountsMoreChunksThanItHolds) {
    // As the player host does: the chunks that are there play, to their end.
    for (const Layout layout : {Layout::Distribution, Layout::Working}) {
        TimedRecordingOptions options;
        options.layout = layout;
        options.durationMs = 1500;
        const std::string file = make("claims.nrf", options);
        auto bytes = readFileBytes(file);
        // The sum is cut to one byte, so this raises the count only while that byte is at most
        // 252; a longer recording here would need a carry.
        bytes[28] = static_cast<std::uint8_t>(bytes[28] + 3); // the header's chunk count
        writeFileBytes(file, bytes);
        const ProgramRun run = norvi({"play", file});
        ASSERT_EQ(run.status, 0) << run.err;
        // One warning line names what is missing.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find("warning"), std::string::npos) << run.err;
        const PlayOutput output = parsePlay(run.out);
        expectPositions(output, 0, options.durationMs);
        EXPECT_EQ(output.last, "stopped 0 0");
        EXPECT_EQ(readFileBytes(file), bytes);
    }
}

TEST_F(PlayCommand, ThumbnailsAreTheBitmapFilesOfEveryTenSeconds) {
    TimedRecordingOptions options;
    options.durationMs = 25000;
    options.audio = false;
    const std::string file = make("timed.nrf", options);
    const std::string out = dir_.path("thumbs");
    const ProgramRun run = norvi({"thumbnails", file, out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");

    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        files[entry.path().filename().string()] = readFileBytes(entry.path().string());
    }
    // 25 s touch three stretches of ten seconds, the last only half full. The exact count also
    // rules out stray files in the folder.
    ASSERT_EQ(files.size(), 3u);
    for (const std::uint32_t slot : {0u, 10000u, 20000u}) {
        SCOPED_TRACE(slot);
        // Indexing the map adds an empty entry for a name that was not written, so a wrong name
        // shows up as a size of 0 in the next check.
        const auto& bytes = files["thumb-" + std::to_string(slot) + ".bmp"];
        ASSERT_EQ(bytes.size(), kThumbnailBytes);
        EXPECT_EQ(bytes[0], 'B');
        EXPECT_EQ(bytes[1], 'M');
        EXPECT_EQ(bytes[18], 80); // width
        EXPECT_EQ(bytes[22], 60); // height
        EXPECT_EQ(bytes[28], 24); // bits per pixel
        // A picture from its own ten seconds.
        const auto frame = timedFrame(bitmapPixel(bytes, 40, 30));
        ASSERT_TRUE(frame.has_value());
        EXPECT_GE(*frame * options.frameMs, slot);
        EXPECT_LT(*frame * options.frameMs, slot + 10000);
    }
}

TEST_F(PlayCommand, LevelsFollowTheSpeech) {
    TimedRecordingOptions options; // 3 s, tones at 450, 1650 and 2550 ms for 250 ms
    const std::string file = make("timed.nrf", options);
    const ProgramRun run = norvi({"levels", file});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::vector<std::uint32_t> levels;
    std::uint32_t ms = 0;
    std::uint32_t level = 0;
    while (lines >> ms >> level) {
        // Line k must carry the time k × 125, so a skipped or repeated line fails here.
        EXPECT_EQ(ms, levels.size() * 125);
        levels.push_back(level);
    }
    // 3000 ms hold 24 levels of 125 ms; the last may be left out, so 23 also passes.
    ASSERT_GE(levels.size(), options.durationMs / 125 - 1);
    ASSERT_LE(levels.size(), options.durationMs / 125);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const std::uint32_t from = static_cast<std::uint32_t>(i * 125);
        const std::uint32_t to = from + 125;
        bool inside = false;
        bool near = false;
        for (const ToneBurst& b : options.bursts) {
            // Only a stretch wholly within a tone must be loud. For the tone from 450 to 700 ms
            // that is 500 to 625 alone.
            inside = inside || (from >= b.startMs && to <= b.startMs + b.lengthMs);
            // A margin of 100 ms on both sides is left unchecked, since a level there may be
            // partly tone. For the same tone the stretches from 250 to 875 count as near, and 125
            // to 250 must be silent.
            near = near || (to + 100 > b.startMs && from < b.startMs + b.lengthMs + 100);
        }
        if (inside) {
            EXPECT_GT(levels[i], 1000u) << "at " << from << " ms, inside a tone";
        } else if (!near) {
            EXPECT_LT(levels[i], 300u) << "at " << from << " ms, in silence";
        }
    }
}

// The levels of `norvi levels`, and the same levels computed from `norvi audio`'s wave:
// the first 20 samples of every 125 ms, each |sample| / 20.
struct LevelPair {
    std::vector<std::uint32_t> played;
    std::vector<std::uint32_t> laid;
};

// Uses EXPECT throughout because a googletest ASSERT needs a function that returns void. After a
// failed run the pair may be short or empty, so the caller checks its size.
LevelPair levelsBothWays(PlayCommand& t, const std::string& file, const std::string& wav) {
    LevelPair pair;
    const ProgramRun run = t.Run({"levels", file});
    EXPECT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::uint32_t ms = 0;
    std::uint32_t level = 0;
    while (lines >> ms >> level) {
        pair.played.push_back(level);
    }
    const ProgramRun decoded = t.Run({"audio", file, wav});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    speech::Wave w;
    EXPECT_EQ(speech::readWave(wav, &w), "");
    // One laid level is made for each played one, so both lists have the same length and can be
    // compared by index.
    for (std::size_t i = 0; i < pair.played.size(); ++i) {
        std::uint32_t sum = 0;
        // 1000 samples make 125 ms at 8000 a second, so level 4 sums samples 4000 to 4019. Past
        // the end of the wave the sum stays 0 or partial.
        for (std::size_t k = 0; k < 20 && i * 1000 + k < w.samples.size(); ++k) {
            // Each sample is divided before it is added, so the rounding happens per sample:
            // twenty samples of 19 give 0, not 19. Dividing the total instead would give other
            // levels.
            sum = static_cast<std::uint16_t>(sum + std::abs(int{w.samples[i * 1000 + k]}) / 20);
        }
        pair.laid.push_back(sum);
    }
    return pair;
}

TEST_F(PlayCommand, LevelsEqualThoseOfTheLaidOutSpeech) {
    TimedRecordingOptions late;
    late.durationMs = 9000;
    late.bursts = {{2700, 900}, {4500, 1500}, {7200, 600}};
    // The gaps fit around the tones: the first ends where the tone at 2700 starts, the second runs
    // from the end of the tone at 4500 (6000) to the start of the one at 7200.
    late.audioGaps = {{0, 2700, true}, {6000, 7200, false}};
    const std::string made = dir_.path("made.nrf");
    const ProgramRun make = Run({"make", made, "--duration", "30", "--size", "320x200"});
    ASSERT_EQ(make.status, 0) << make.err;
    const std::string edited = dir_.path("edited.nrf");
    const ProgramRun edit =
        Run({"edit", made, edited, "--remove-audio", "5000-12000:here", "--delete", "20000-21000"});
    ASSERT_EQ(edit.status, 0) << edit.err;
    // The local ProgramRun named make hides the fixture's method, so the call needs this->.
    for (const std::string& file : {this->make("late.nrf", late), made, edited}) {
        SCOPED_TRACE(file);
        const LevelPair pair = levelsBothWays(*this, file, dir_.path("laid.wav"));
        ASSERT_GT(pair.played.size(), 40u);
        int differ = 0;
        for (std::size_t i = 0; i < pair.played.size(); ++i) {
            // The decoder starts afresh where the scan starts over: a few levels there may
            // differ a little; none may drop to 0.
            if (pair.played[i] != pair.laid[i]) {
                ++differ;
                // The allowance grows with the level: for 800 it is 8 + 100, so 692 to 908 passes.
                EXPECT_NEAR(double(pair.played[i]), double(pair.laid[i]), 8 + pair.laid[i] / 8.0)
                    << "level " << i << " at " << i * 125 << " ms";
            }
        }
        // The scan decodes 4.2 s at a time; each batch may start its decoder a little
        // differently after a break in the speech: a level per batch, no more.
        const int batches = int((pair.played.size() * 125 + 4199) / 4200);
        // The larger allowance wins. 72 levels (9 s) give 72 / 50 = 1 and 3 batches, so 3 may
        // differ; 240 levels (30 s) give 4 and 8, so 8 may.
        EXPECT_LE(differ, std::max(int(pair.played.size() / 50), batches)) << "levels that differ";
    }
}

} // namespace
} // namespace norvi::test
