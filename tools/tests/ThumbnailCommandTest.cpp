// norvi thumbnail: the picture file managers show for a recording.
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "testsupport/FileBytes.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"

namespace {

using namespace norvi::test;

// Hands back the run unjudged, so each test checks the status itself; RefusesWhatItCannotShow
// expects a nonzero one.
ProgramRun norvi(const TempDir& dir, const std::vector<std::string>& args) {
    return runProgram(buildProgram("norvi"), args, dir.dir());
}

using Picture = RgbPicture;

Picture readPng(const std::string& path) {
    return readPngFile(path);
}

// Mean over the bytes of all three channels together, from 0 to 255. An empty picture gives -1,
// which no real mean can be, and avoids a division by zero.
double meanLevel(const Picture& picture) {
    double sum = 0;
    for (const std::uint8_t v : picture.rgb) {
        sum += v;
    }
    return picture.rgb.empty() ? -1 : sum / static_cast<double>(picture.rgb.size());
}

TEST(NorviThumbnail, FitsTheSizeKeepingTheAspect) {
    TempDir dir;
    struct Case {
        const char* size;
        const char* fit;
        int width, height;
    };
    // The longer side is brought down to the fit and the other follows: 300x900 into 100 scales by
    // 100/900, so the width is 33.3, cut to 33. 200x100 already fits into 256 and keeps its size,
    // as a thumbnail is not enlarged.
    for (const Case& c : {Case{"1280x800", "128", 128, 80}, Case{"1280x800", "256", 256, 160},
                          Case{"300x900", "100", 33, 100}, Case{"200x100", "256", 200, 100}}) {
        const std::string in = dir.path(std::string("r-") + c.size + ".nrf");
        // The name holds both size and fit because 1280x800 is run twice; the recording's name
        // holds only the size, so the second run makes it again over the first.
        const std::string out = dir.path(std::string("t-") + c.size + "-" + c.fit + ".png");
        const ProgramRun made = norvi(dir, {"make", in, "--duration", "3", "--size", c.size});
        ASSERT_EQ(made.status, 0) << made.err;
        const ProgramRun run = norvi(dir, {"thumbnail", in, out, "--size", c.fit});
        ASSERT_EQ(run.status, 0) << run.err;
        const Picture picture = readPng(out);
        EXPECT_EQ(picture.width, c.width) << c.size << " into " << c.fit;
        EXPECT_EQ(picture.height, c.height) << c.size << " into " << c.fit;
    }
}

// The picture is the screen at a tenth of the duration, or at the first segment's start;
// scaled down, it averages the screen's areas.
TEST(NorviThumbnail, ShowsTheScreenWhereTheRecordingStartsToSaySomething) {
    TempDir dir;
    ASSERT_EQ(
        norvi(dir, {"make", dir.path("a.nrf"), "--duration", "20", "--size", "320x200"}).status, 0);
    // The edit writes a second file, so a.nrf stays without a segment and both rules can be tested
    // on the same content.
    const ProgramRun segmented =
        norvi(dir, {"edit", dir.path("a.nrf"), dir.path("s.nrf"), "--segment", "13000-15000:Demo"});
    ASSERT_EQ(segmented.status, 0) << segmented.err;
    struct Case {
        const char* file;
        const char* time;
    };
    // Without a segment, a tenth of 20 s is 2000 ms; with one, its start at 13000 ms wins.
    for (const Case& c : {Case{"a.nrf", "2000"}, Case{"s.nrf", "13000"}}) {
        // 320 is the recording's own width, so nothing is scaled and the bytes can be compared
        // exactly with those of the frame command.
        const ProgramRun thumb =
            norvi(dir, {"thumbnail", dir.path(c.file), dir.path("t.png"), "--size", "320"});
        ASSERT_EQ(thumb.status, 0) << thumb.err;
        const ProgramRun frame = norvi(dir, {"frame", dir.path(c.file), c.time, dir.path("f.png")});
        ASSERT_EQ(frame.status, 0) << frame.err;
        const Picture full = readPng(dir.path("f.png"));
        EXPECT_EQ(readPng(dir.path("t.png")).rgb, full.rgb) << c.file;
        // A neighbouring time shows something else, so the time was chosen, not hit.
        const std::string other = std::string(c.file) == "a.nrf" ? "13000" : "2000";
        // Each file is tried at the time the other one expects, so a thumbnail that ignored the
        // segment would fail the comparison above.
        ASSERT_EQ(norvi(dir, {"frame", dir.path(c.file), other, dir.path("o.png")}).status, 0);
        EXPECT_NE(readPng(dir.path("o.png")).rgb, full.rgb) << c.file;

        ASSERT_EQ(norvi(dir, {"thumbnail", dir.path(c.file), dir.path("small.png"), "--size", "64"})
                      .status,
                  0);
        const Picture small = readPng(dir.path("small.png"));
        EXPECT_EQ(small.width, 64);
        // From 320 to 64 each pixel stands for a 5x5 area. Averaging areas keeps the overall mean,
        // and the 2.0 leaves room for rounding.
        EXPECT_NEAR(meanLevel(small), meanLevel(full), 2.0) << c.file;
    }
}

TEST(NorviThumbnail, RefusesWhatItCannotShow) {
    TempDir dir;
    ASSERT_EQ(
        norvi(dir, {"make", dir.path("a.nrf"), "--duration", "2", "--size", "200x100"}).status, 0);
    // The file exists and has a recording's extension, so only its content can give it away.
    writeFileBytes(dir.path("text.nrf"), std::vector<std::uint8_t>(100, 'x'));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const std::string a = dir.path("a.nrf"), out = dir.path("t.png");
    // Status 1 goes with files that cannot be used, 2 with a command line that is wrong in itself.
    // The last column is a part of the error output that must name the cause.
    for (const Case& c : {Case{{"thumbnail", dir.path("text.nrf"), out}, 1, "not a recording"},
                          Case{{"thumbnail", dir.path("none.nrf"), out}, 1, "none.nrf"},
                          Case{{"thumbnail", a, a}, 1, "input file"},
                          Case{{"thumbnail", a, out, "--size", "0"}, 2, "--size"},
                          Case{{"thumbnail", a, out, "--size", "12px"}, 2, "--size"},
                          Case{{"thumbnail", a, out, "--size"}, 2, "--size"},
                          Case{{"thumbnail", a}, 2, "IN and OUT"}}) {
        const ProgramRun run = norvi(dir, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // Checked once after the loop, as the cases share this output path: none of the refused runs
    // may leave a picture there.
    EXPECT_FALSE(std::filesystem::exists(out));
}

} // namespace
