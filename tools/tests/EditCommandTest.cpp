// norvi edit and norvi narrate run as a user runs them, through the engine library.
#include "TimeArgument.h"
#include "speechcodec/Wave.h"
#include "testsupport/FileBytes.h"
#include "testsupport/MuLawWave.h"
#include "testsupport/RunProgram.h"
#include "testsupport/Signal.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToneAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace norvi::test;
namespace fs = std::filesystem;

// Shared by tone(), which makes the sound, and toneShare(), which looks for it; the two must agree
// on the frequency.
constexpr double kToneHz = 500;

// Returns the whole run, because figures() and dumpedChunks() read its standard output. The
// function does not get in the way of names such as norvi::speech: a name before :: is looked up
// among namespaces and types, not functions.
ProgramRun norvi(const TempDir& dir, const std::vector<std::string>& args) {
    return runProgram(buildProgram("norvi"), args, dir.dir());
}

// What `norvi info --json` says of a recording.
struct Figures {
    long long duration = -1;
    long long screen = -1;
    long long audio = -1;
    std::string segments; // the JSON array
    std::string markers;
};

// Finds the first "key": in the text and reads the digits after it; the 3 covers two quotes and
// the colon. A missing key gives -1, which no expected length equals.
long long number(const std::string& json, const std::string& key) {
    const std::size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + key.size() + 3);
}

// Cuts out the array from its [ to the first ], both included. For "markers":[] at 0 the key has 7
// characters, so the cut starts at 10 and is 11 - 7 - 2 = 2 long: []. A ] inside a name would end
// it early, so names used in these tests must not hold one. A missing key gives an empty string,
// which differs from an empty array.
std::string array(const std::string& json, const std::string& key) {
    const std::size_t at = json.find("\"" + key + "\":[");
    return at == std::string::npos
               ? std::string()
               : json.substr(at + key.size() + 3, json.find(']', at) - at - key.size() - 2);
}

// Uses EXPECT, since googletest's ASSERT macros work only in functions that return void. After a
// failed run the test therefore goes on, with whatever figures the output gave.
Figures figures(const TempDir& dir, const std::string& file) {
    const ProgramRun info = norvi(dir, {"info", "--json", file});
    EXPECT_EQ(info.status, 0) << info.err;
    return {number(info.out, "duration_ms"), number(info.out, "screen_ms"),
            number(info.out, "audio_ms"), array(info.out, "segments"), array(info.out, "markers")};
}

// Spells a segment exactly as the info output does, key order included, because the arrays are
// compared as text. The name goes in unescaped, so it must not need JSON escapes.
std::string segment(int start, int end, const std::string& name) {
    return "{\"start_ms\":" + std::to_string(start) + ",\"end_ms\":" + std::to_string(end) +
           ",\"name\":\"" + name + "\"}";
}

// The marker counterpart of segment(), under the same rules.
std::string marker(int time, const std::string& text) {
    return "{\"time_ms\":" + std::to_string(time) + ",\"text\":\"" + text + "\"}";
}

// Joins items in the order given, so the expected segments and markers have to be listed in the
// order info prints them. No items give [].
std::string list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const std::string& item : items) {
        // The text starts as a lone [, so a size above 1 means that an item is already there and a
        // comma is due.
        out += (out.size() > 1 ? "," : "") + item;
    }
    return out + "]";
}

// The speech of a recording, decoded and laid out in time (8 kHz).
std::vector<std::int16_t> speechOf(const TempDir& dir, const std::string& file) {
    // A passing file, removed again below so that it does not stay among the test's files. Each
    // call reuses the name.
    const std::string wave = dir.path("speech.wav");
    const ProgramRun run = norvi(dir, {"audio", file, wave});
    EXPECT_EQ(run.status, 0) << run.err;
    norvi::speech::Wave decoded;
    EXPECT_EQ(norvi::speech::readWave(wave, &decoded), "");
    fs::remove(wave);
    return decoded.samples;
}

// The samples of [fromMs, toMs).
std::span<const std::int16_t> slice(const std::vector<std::int16_t>& pcm, int fromMs, int toMs) {
    // Both ends are clamped to the samples there are, and the end is never before the start, so
    // subspan stays in range. With 79200 samples (9900 ms), 9800 to 10000 ms gives samples 78400
    // to 79200, and a stretch wholly after the end gives an empty span. The span points into pcm,
    // which must outlive it.
    const std::size_t from = std::min(pcm.size(), static_cast<std::size_t>(fromMs) * 8);
    const std::size_t to = std::max(from, std::min(pcm.size(), static_cast<std::size_t>(toMs) * 8));
    return std::span<const std::int16_t>(pcm).subspan(from, to - from);
}

// Share of the energy of [fromMs, toMs) that lies at the tone's frequency: 1 for the pure
// tone, near 0 for speech and silence.
double toneShare(const std::vector<std::int16_t>& pcm, int fromMs, int toMs) {
    return powerShareAt(slice(pcm, fromMs, toMs), kToneHz);
}

double rms(const std::vector<std::int16_t>& pcm, int fromMs, int toMs) {
    // Qualified because the three-argument rms here hides the one from norvi::test, which an
    // unqualified call would not find.
    return norvi::test::rms(slice(pcm, fromMs, toMs));
}

// Starts at sample 0 and holds 8 samples a millisecond: tone(4000) is 32000 samples.
std::vector<std::int16_t> tone(int ms) {
    return signalSamples(Signal::tone(kToneHz), 0, static_cast<std::size_t>(ms) * 8);
}

// A run's own temporary folder, so that what a run leaves behind shows.
class EditCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder has to exist before TMPDIR names it, and both come before the first norvi
        // run, so that the runs making the inputs use it too.
        fs::create_directory(scratch());
        ::setenv("TMPDIR", scratch().c_str(), 1);
        // in.nrf: 10 s, segments [0, 5000) and [5000, 10000), a marker at 5000.
        make("in.nrf", {"--duration", "10", "--segments", "2", "--markers", "1"});
        // insert.nrf: 3 s, one segment over all of it, a marker at 1500.
        make("insert.nrf", {"--duration", "3", "--segments", "1", "--markers", "1", "--seed", "3"});
        // The same four seconds of tone in two encodings, one for dubbing as it is and one that
        // needs converting. notes.txt below is a file that is no audio at all.
        writeFileBytes(dir.path("tone.wav"), muLawWaveBytes(tone(4000)));
        writeFileBytes(dir.path("tone16.wav"), pcm16WaveBytes(tone(4000)));
        writeFileBytes(dir.path("notes.txt"),
                       std::vector<std::uint8_t>(4000, static_cast<std::uint8_t>('x')));
    }
    // The environment belongs to the whole test process; left set, TMPDIR would point later tests
    // at a folder of this one.
    void TearDown() override { ::unsetenv("TMPDIR"); }

    // Makes a small recording in the test's folder. ASSERT leaves only this function, not its
    // caller, so after a failure the test still runs on without the file.
    void make(const std::string& name, std::vector<std::string> options) {
        std::vector<std::string> args = {"make", dir.path(name), "--size", "320x200"};
        args.insert(args.end(), options.begin(), options.end());
        const ProgramRun run = norvi(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
    }

    std::string scratch() const { return dir.path("tmp"); }

    // The PNG of the screen image of in.nrf, insert.nrf or out.nrf at a time.
    std::vector<std::uint8_t> frame(const std::string& file, int time) {
        // The image is compared as PNG bytes, so both sides of a comparison have to come through
        // here. It is removed after reading, so a later call cannot read an old picture.
        const std::string png = dir.path("frame.png");
        const ProgramRun run =
            norvi(dir, {"frame", dir.path(file + ".nrf"), std::to_string(time), png});
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::uint8_t> bytes = readFileBytes(png);
        fs::remove(png);
        return bytes;
    }

    // Unsorted, because the tests only compare it with an empty list.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // googletest builds a new fixture for each test, so every test starts with its own folder and
    // freshly made inputs.
    TempDir dir;
};

// The screen image of one file at a time equals (or differs from) that of another.
struct FrameCheck {
    // Names come without .nrf, which frame() adds.
    const char* file; // "out", "in" or "insert"
    int time;
    const char* other;
    int otherTime;
    // When false, the two pictures must differ, as for inserted audio that must not bring its
    // screen along.
    bool same = true;
};

// Rows are filled by position and may stop early; what they leave out keeps its default and is not
// checked. A row that wants only frames must still write the zeros before them. A new field
// belongs at the end, or the values of existing rows move to the wrong ones.
struct EditCase {
    const char* name;
    std::vector<std::string> operations; // "{dir}/" stands for the test's folder
    long long duration;
    long long screen;
    // The speech of in.nrf ends at 9900 ms, 100 ms before its end. Deleting a second thus leaves
    // 8900, and inserting three seconds gives 12900.
    long long audio; // -1: not checked (silence at the end of the audio is not stored)
    // Marks move with the material around them. Deleting 1000-2000 turns segments 0-5000 and
    // 5000-10000 into 0-4000 and 4000-9000. Inserting three seconds at 2000 stretches the first to
    // 0-8000; the inserted recording's own segment does not appear.
    std::vector<std::string> segments;
    // Markers of an inserted recording come along, unlike its segment: its marker at 1500,
    // inserted at 2000, lands at 3500, and the marker that was at 5000 moves to 8000.
    std::vector<std::string> markers;
    // Audio of OUT in [quietFrom, quietTo): silent when quiet, else speech.
    int checkFrom = 0;
    // 0 means no loudness check.
    int checkTo = 0;
    bool quiet = false;
    // The tone in [toneFrom, toneTo) when set.
    int toneFrom = 0;
    // 0 means no tone check. A row that sets it must also set checkFrom and checkTo to a stretch
    // outside the dub, where the tone must be absent.
    int toneTo = 0;
    // Pairs of times that must show the same picture. After --cut 1000-3000:screen the later
    // pictures close up by 2000 ms, so OUT at 1550 shows what in.nrf shows at 3550.
    std::vector<FrameCheck> frames = {};
};

// What make() gives in.nrf. Rows use these two lists where the operation must leave the marks
// alone, or where an undo must bring them back.
const std::vector<std::string> kInSegments = {segment(0, 5000, "Segment 1"),
                                              segment(5000, 10000, "Segment 2")};
const std::vector<std::string> kInMarkers = {marker(5000, "Marker 1")};

TEST_F(EditCommand, EveryOperationReachesOut) {
    // Each row edits the unchanged in.nrf, so rows do not build on each other. Cut and paste at 0
    // shows both steps: cutting 1000-3000 leaves segments 0-3000 and 3000-8000 and the marker at
    // 3000, then pasting two seconds at the start moves them to 2000-5000, 5000-10000 and 5000.
    // Copying 1000-3000 to 5000 instead falls on the border: the first segment keeps its end, the
    // second starts at 7000 and the marker stays at 5000.
    const std::vector<EditCase> cases = {
        {"delete",
         {"--delete", "1000-2000"},
         9000,
         9000,
         8900,
         {segment(0, 4000, "Segment 1"), segment(4000, 9000, "Segment 2")},
         {marker(4000, "Marker 1")}},
        {"delete in h:mm:ss.t",
         {"--delete", "0:00:01-0:00:02.0"},
         9000,
         9000,
         8900,
         {segment(0, 4000, "Segment 1"), segment(4000, 9000, "Segment 2")},
         {marker(4000, "Marker 1")}},
        {"remove screen, still period here",
         {"--remove-screen", "1000-2000"},
         10000,
         10000,
         9900,
         kInSegments,
         kInMarkers,
         1100,
         1900,
         false,
         0,
         0,
         {{"out", 1550, "out", 1950}, {"out", 2550, "in", 2550}}},
        {"remove screen, still period at the end",
         {"--remove-screen", "1000-2000:end"},
         10000,
         10000,
         9900,
         kInSegments,
         kInMarkers,
         1100,
         1900,
         false,
         0,
         0,
         {{"out", 1550, "in", 2550}}},
        {"remove audio, silence here",
         {"--remove-audio", "1000-2000:here"},
         10000,
         10000,
         9900,
         kInSegments,
         kInMarkers,
         1100,
         1900,
         true,
         0,
         0,
         {{"out", 1550, "in", 1550}}},
        {"remove audio, silence at the end",
         {"--remove-audio", "1000-2000:end"},
         10000,
         10000,
         -1,
         kInSegments,
         kInMarkers},
        {"insert a recording",
         {"--insert", "2000:{dir}/insert.nrf"},
         13000,
         13000,
         12900,
         {segment(0, 8000, "Segment 1"), segment(8000, 13000, "Segment 2")},
         {marker(3500, "Marker 1"), marker(8000, "Marker 1")},
         2300,
         4700,
         false,
         0,
         0,
         {{"out", 3550, "insert", 1550}}},
        {"insert its screen",
         {"--insert-screen", "2000:{dir}/insert.nrf"},
         13000,
         13000,
         12900,
         {segment(0, 8000, "Segment 1"), segment(8000, 13000, "Segment 2")},
         {marker(3500, "Marker 1"), marker(8000, "Marker 1")},
         2300,
         4700,
         true,
         0,
         0,
         {{"out", 3550, "insert", 1550}}},
        {"insert its audio",
         {"--insert-audio", "2000:{dir}/insert.nrf"},
         13000,
         13000,
         12900,
         {segment(0, 8000, "Segment 1"), segment(8000, 13000, "Segment 2")},
         {marker(3500, "Marker 1"), marker(8000, "Marker 1")},
         2300,
         4700,
         false,
         0,
         0,
         {{"out", 3550, "out", 4950}, {"out", 3550, "insert", 1550, false}}},
        {"copy and paste",
         {"--copy", "1000-3000", "--paste", "5000"},
         12000,
         12000,
         11900,
         {segment(0, 5000, "Segment 1"), segment(7000, 12000, "Segment 2")},
         {marker(5000, "Marker 1")}},
        {"cut and paste at the start",
         {"--cut", "1000-3000", "--paste", "0"},
         10000,
         10000,
         9900,
         {segment(2000, 5000, "Segment 1"), segment(5000, 10000, "Segment 2")},
         {marker(5000, "Marker 1")}},
        {"cut the audio only",
         {"--cut", "1000-3000:audio"},
         10000,
         10000,
         -1,
         kInSegments,
         kInMarkers,
         0,
         0,
         false,
         0,
         0,
         {{"out", 1550, "in", 1550}}},
        {"cut the screen only",
         {"--cut", "1000-3000:screen"},
         10000,
         10000,
         9900,
         kInSegments,
         kInMarkers,
         1100,
         1900,
         false,
         0,
         0,
         {{"out", 1550, "in", 3550}}},
        {"paste audio keeping the length",
         {"--copy", "0-2000:audio", "--paste", "1000:keep"},
         10000,
         10000,
         -1,
         kInSegments,
         kInMarkers},
        {"dub a mu-law wave",
         {"--dub", "1000-4000:{dir}/tone.wav"},
         10000,
         10000,
         9900,
         kInSegments,
         kInMarkers,
         5000,
         9000,
         false,
         1300,
         3700},
        {"dub a 16-bit wave, converted",
         {"--dub", "1000-4000:{dir}/tone16.wav"},
         10000,
         10000,
         9900,
         kInSegments,
         kInMarkers,
         5000,
         9000,
         false,
         1300,
         3700},
        {"segment and marker",
         {"--segment", "1000-2000:Intro: the plan", "--marker", "0:01.5:Look here"},
         10000,
         10000,
         9900,
         {segment(0, 5000, "Segment 1"), segment(1000, 2000, "Intro: the plan"),
          segment(5000, 10000, "Segment 2")},
         {marker(1500, "Look here"), marker(5000, "Marker 1")}},
        {"undo a delete",
         {"--delete", "1000-2000", "--undo"},
         10000,
         10000,
         9900,
         kInSegments,
         kInMarkers},
        {"undo the last of two marks",
         {"--segment", "1000-2000:Intro", "--marker", "1500:Look", "--undo"},
         10000,
         10000,
         9900,
         {segment(0, 5000, "Segment 1"), segment(1000, 2000, "Intro"),
          segment(5000, 10000, "Segment 2")},
         kInMarkers},
    };
    // Read once before the rows and compared after each, so the row that changes an input is the
    // one that fails.
    const std::vector<std::uint8_t> in = readFileBytes(dir.path("in.nrf"));
    const std::vector<std::uint8_t> toneWave = readFileBytes(dir.path("tone.wav"));
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.path("out.nrf");
        std::vector<std::string> args = {"edit", dir.path("in.nrf"), out};
        // A copy, because the placeholder is replaced in it while the table stays as it is. Only
        // the 5 characters of {dir} go; the slash after them stays.
        for (std::string op : c.operations) {
            if (const std::size_t at = op.find("{dir}"); at != std::string::npos) {
                op.replace(at, 5, dir.dir());
            }
            args.push_back(op);
        }
        const ProgramRun run = norvi(dir, args);
        // Ends the test, since the remaining checks all need the written file.
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const Figures f = figures(dir, out);
        EXPECT_EQ(f.duration, c.duration);
        EXPECT_EQ(f.screen, c.screen);
        if (c.audio >= 0) {
            EXPECT_EQ(f.audio, c.audio);
        }
        EXPECT_EQ(f.segments, list(c.segments));
        EXPECT_EQ(f.markers, list(c.markers));
        // Decoding takes another run of norvi, so it is done only for rows that check sound.
        if (c.checkTo > 0 || c.toneTo > 0) {
            const std::vector<std::int16_t> speech = speechOf(dir, out);
            // The limits for silence (below 50) and speech (above 300) lie well apart, so sound
            // that is neither fails under both readings.
            if (c.checkTo > 0 && c.quiet) {
                EXPECT_LT(rms(speech, c.checkFrom, c.checkTo), 50);
            } else if (c.checkTo > 0) {
                EXPECT_GT(rms(speech, c.checkFrom, c.checkTo), 300);
            }
            if (c.toneTo > 0) {
                EXPECT_GT(toneShare(speech, c.toneFrom, c.toneTo), 0.5);
                // Outside the dub the recording's own speech must remain. The loudness check above
                // has shown that there is sound; this shows that it is not the tone.
                EXPECT_LT(toneShare(speech, c.checkFrom, c.checkTo), 0.2);
            }
        }
        for (const FrameCheck& check : c.frames) {
            // Compares the outcome of the comparison, so one line covers both equal and different
            // pairs, and a failure prints the names and times below instead of two whole images.
            EXPECT_EQ(frame(check.file, check.time) == frame(check.other, check.otherTime),
                      check.same)
                << check.file << " at " << check.time << ", " << check.other << " at "
                << check.otherTime;
        }
        EXPECT_EQ(readFileBytes(dir.path("in.nrf")), in);
        EXPECT_EQ(readFileBytes(dir.path("tone.wav")), toneWave);
        // The dubbed-audio file that dubbing makes beside a wave must be gone when the run ends.
        EXPECT_FALSE(fs::exists(dir.path("tone.nra")));
        EXPECT_EQ(leftovers(), std::vector<std::string>());
        // Without this a later row could be judged by the output of an earlier one.
        fs::remove(out);
    }
}

// Status 2 stands for arguments that cannot be understood, status 1 for operations that are well
// formed but fail when carried out.
struct FailureCase {
    std::vector<std::string> operations;
    int status;
    std::string names; // what the message starts with after "norvi: edit: "
    // Any part of the message; an empty one is found in every message and so checks nothing.
    std::string reason;
};

TEST_F(EditCommand, AFailedOperationIsNamedAndOutStaysUnwritten) {
    // One character more than the 255 that the message allows.
    const std::string longName(256, 'n');
    const std::vector<FailureCase> cases = {
        {{"--delete", "20000-30000"}, 1, "--delete 20000-30000", "after the end"},
        {{"--delete", "3000-1000"}, 2, "--delete", "A before B"},
        {{"--delete", "1000-two"}, 2, "--delete", "A-B"},
        {{"--remove-audio", "1000-2000:later"}, 2, "--remove-audio", "here|:end"},
        {{"--insert", "1000:" + dir.path("missing.nrf")},
         1,
         "--insert 1000:" + dir.path("missing.nrf"),
         "cannot open"},
        {{"--insert", "1000:" + dir.path("tone.wav")}, 1, "--insert 1000:", "not a recording"},
        {{"--undo"}, 1, "--undo", "nothing to undo"},
        {{"--delete", "1000-2000", "--undo", "--undo"}, 1, "--undo", "nothing to undo"},
        {{"--paste", "1000"}, 1, "--paste 1000", "nothing was copied"},
        {{"--dub", "1000-3000:" + dir.path("notes.txt")}, 1, "--dub 1000-3000:", "notes.txt"},
        {{"--dub", "1000-3000:" + dir.path("missing.wav")}, 1, "--dub 1000-3000:", "missing.wav"},
        {{"--dub", "1000-1200:" + dir.path("tone.wav")}, 1, "--dub 1000-1200:", "300 ms"},
        {{"--segment", "1000-20000:Late"}, 1, "--segment 1000-20000:Late", "after the end"},
        {{"--segment", "1000-2000:" + longName}, 2, "--segment", "at most 255"},
        {{"--marker", "5000"}, 2, "--marker", "T:TEXT"},
        {{"--marker", "20000:Late"}, 1, "--marker 20000:Late", "after the end"},
        {{"--frobnicate"}, 2, "unknown option --frobnicate", ""},
    };
    for (const FailureCase& c : cases) {
        // The second argument is optional here, as a lone --undo has none.
        SCOPED_TRACE(c.operations.front() + " " + (c.operations.size() > 1 ? c.operations[1] : ""));
        std::vector<std::string> args = {"edit", dir.path("in.nrf"), dir.path("out.nrf")};
        args.insert(args.end(), c.operations.begin(), c.operations.end());
        const ProgramRun run = norvi(dir, args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err.rfind("norvi: edit: " + c.names, 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        // Holds also where earlier operations succeeded, as in a delete and its undo followed by
        // one undo too many: OUT is written only when all of them work.
        EXPECT_FALSE(fs::exists(dir.path("out.nrf")));
        EXPECT_EQ(leftovers(), std::vector<std::string>());
    }
}

TEST_F(EditCommand, AnUnreadableInputIsNamedWithTheEnginesReason) {
    // Version 2308 at offset 4: newer than any this engine reads.
    std::vector<std::uint8_t> newer = readFileBytes(dir.path("in.nrf"));
    // The low byte comes first: 0x04 and 0x09 make 0x0904, which is 2308.
    newer[4] = 0x04;
    newer[5] = 0x09;
    writeFileBytes(dir.path("newer.nrf"), newer);
    const struct {
        std::string in;
        std::string reason;
    } cases[] = {
        {dir.path("newer.nrf"), "was made by a newer version"},
        {dir.path("tone.wav"), "is not a recording"},
        {dir.path("missing.nrf"), "cannot be opened"},
    };
    for (const auto& c : cases) {
        const ProgramRun run =
            norvi(dir, {"edit", c.in, dir.path("out.nrf"), "--delete", "1000-2000"});
        EXPECT_EQ(run.status, 1) << run.err;
        // The message names the input before any operation, since reading it fails first.
        EXPECT_EQ(run.err.rfind("norvi: edit: " + c.in + ": " + c.reason, 0), 0u) << run.err;
        EXPECT_FALSE(fs::exists(dir.path("out.nrf")));
    }
    EXPECT_EQ(readFileBytes(dir.path("newer.nrf")), newer);
}

TEST_F(EditCommand, AFailedEditLeavesAnExistingOutAlone) {
    const std::vector<std::uint8_t> old(100, 0x42);
    writeFileBytes(dir.path("out.nrf"), old);
    // The delete and the first undo succeed; the second undo has nothing left to take back and
    // fails the whole run.
    const ProgramRun run = norvi(dir, {"edit", dir.path("in.nrf"), dir.path("out.nrf"), "--delete",
                                       "1000-2000", "--undo", "--undo"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(readFileBytes(dir.path("out.nrf")), old);
    // A successful edit replaces it.
    ASSERT_EQ(norvi(dir, {"edit", dir.path("in.nrf"), dir.path("out.nrf"), "--delete", "1000-2000"})
                  .status,
              0);
    // One second less than in.nrf, which also shows that the 100 old bytes are gone.
    EXPECT_EQ(figures(dir, dir.path("out.nrf")).duration, 9000);
}

TEST_F(EditCommand, DubbingLeavesTheUsersFilesAloneAndReadsEveryWaveLayout) {
    // Dubbing makes its dubbed-audio file beside a wave it reads directly; the user's own
    // file of that name stays.
    const std::vector<std::uint8_t> users = {'m', 'i', 'n', 'e'};
    // Put in the very place where dubbing tone.wav would make its own file.
    writeFileBytes(dir.path("tone.nra"), users);
    // A µ-law wave with a second of other data between its format and its samples, as
    // writers that add a fact or list chunk make them.
    const std::vector<std::uint8_t> plain = muLawWaveBytes(tone(4000));
    // Four bytes before the data chunk's size, where its four-letter name begins, so the new chunk
    // goes in ahead of the whole data chunk.
    const auto split = plain.begin() + static_cast<std::ptrdiff_t>(dataSizeOffset({}) - 4);
    std::vector<std::uint8_t> withList(plain.begin(), split);
    // A chunk header is a four-letter name and a length with the low byte first: 0x40, 0x1F is
    // 0x1F40, or 8000. That length is even, so RIFF needs no padding byte after it.
    withList.insert(withList.end(), {'L', 'I', 'S', 'T', 0x40, 0x1F, 0, 0});
    withList.insert(withList.end(), 8000, 0x55);
    withList.insert(withList.end(), split, plain.end());
    // The RIFF size counts everything after its own 8-byte header, so it has to grow with the
    // inserted chunk.
    const auto riff = static_cast<std::uint32_t>(withList.size() - 8);
    for (int i = 0; i < 4; ++i) {
        // Stored low byte first: i = 0 writes bits 0 to 7, i = 3 bits 24 to 31.
        withList[kRiffSizeOffset + i] = static_cast<std::uint8_t>(riff >> (8 * i));
    }
    writeFileBytes(dir.path("list.wav"), withList);

    for (const char* wave : {"tone.wav", "list.wav"}) {
        SCOPED_TRACE(wave);
        const ProgramRun run = norvi(dir, {"edit", dir.path("in.nrf"), dir.path("out.nrf"), "--dub",
                                           "1000-4000:" + dir.path(wave)});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::int16_t> speech = speechOf(dir, dir.path("out.nrf"));
        // Were the inserted chunk read as samples, its 8000 bytes would fill the first second of
        // the dub, 1000-2000 ms; the tone has to be there already.
        EXPECT_GT(toneShare(speech, 1100, 1900), 0.5);
        EXPECT_GT(toneShare(speech, 2300, 3700), 0.5);
        EXPECT_EQ(readFileBytes(dir.path("tone.nra")), users);
        // No file of the user's had this name, so one found here would be left over from the
        // dubbing.
        EXPECT_FALSE(fs::exists(dir.path("list.nra")));
        EXPECT_EQ(leftovers(), std::vector<std::string>());
        fs::remove(dir.path("out.nrf"));
    }
}

// A chunk of `norvi dump`: key or not, the time and length of its first screen record,
// and the time of the last screen record before it.
struct DumpedChunk {
    bool key = false;
    // Stays -1 for a chunk without a screen record.
    long long firstScreen = -1;
    long long firstLength = -1;
    long long screenBefore = -1;
};

// Reads the dump line by line. A chunk line opens a new entry, and the screen records that follow
// belong to it until the next chunk line. Lines of other kinds are passed over.
std::vector<DumpedChunk> dumpedChunks(const TempDir& dir, const std::string& file) {
    const ProgramRun run = norvi(dir, {"dump", file});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<DumpedChunk> chunks;
    long long lastScreen = -1;
    std::size_t from = 0;
    while (from < run.out.size()) {
        std::size_t to = run.out.find('\n', from);
        // A last line without a line break runs to the end of the output.
        to = to == std::string::npos ? run.out.size() : to;
        const std::string line = run.out.substr(from, to - from);
        from = to + 1;
        if (line.rfind("chunk ", 0) == 0) {
            DumpedChunk c;
            c.key = line.size() >= 4 && line.compare(line.size() - 4, 4, " key") == 0;
            // Set before any record of this chunk is read, so it is the last screen record of the
            // chunks before. If those end with a picture at 9900, it is 9900, and it stays -1 when
            // there was none.
            c.screenBefore = lastScreen;
            chunks.push_back(c);
            continue;
        }
        long long offset = 0, delay = 0, length = 0, position = 0;
        // sscanf returns 4 only when the whole pattern up to the position fits, which singles out
        // screen records. Records ahead of the first chunk line have no entry to go to and are
        // skipped.
        if (std::sscanf(line.c_str(), " %lld screen delay %lld length %lld position %lld", &offset,
                        &delay, &length, &position) == 4 &&
            !chunks.empty()) {
            // Only the first screen record of a chunk finds the -1 still there; later ones change
            // lastScreen alone.
            if (chunks.back().firstScreen < 0) {
                chunks.back().firstScreen = position;
                chunks.back().firstLength = length;
            }
            lastScreen = position;
        }
    }
    return chunks;
}

TEST_F(EditCommand, TheScreenShowsItsPictureBeforeKeyChunksAndThroughLongStills) {
    make("long.nrf", {"--duration", "90", "--key-interval", "10"});
    // Between a key chunk's start and its first picture the picture before it stays.
    int windows = 0;
    for (const DumpedChunk& c : dumpedChunks(dir, dir.path("long.nrf"))) {
        // At least one millisecond has to lie between the two records. With the last picture at
        // 9900 and the key chunk's first at 10000, the image at 9999 must equal the one at 9900. A
        // chunk without screen records has firstScreen -1 and drops out.
        if (c.key && c.screenBefore >= 0 && c.firstScreen > c.screenBefore + 1) {
            ++windows;
            EXPECT_EQ(frame("long", static_cast<int>(c.firstScreen - 1)),
                      frame("long", static_cast<int>(c.screenBefore)))
                << c.firstScreen - 1;
        }
    }
    // Guards against a loop that compared nothing: at least eight such gaps must have been found.
    EXPECT_GE(windows, 8);

    // Stills of 61 s and 59 s at the cut: inside them the picture from before, after
    // them the pictures that followed the stretch; every chunk marked key starts with a
    // picture.
    for (const int still : {61000, 59000}) {
        SCOPED_TRACE(still);
        const ProgramRun run =
            norvi(dir, {"edit", dir.path("long.nrf"), dir.path("out.nrf"), "--remove-screen",
                        "10000-" + std::to_string(10000 + still)});
        ASSERT_EQ(run.status, 0) << run.err;
        for (const DumpedChunk& c : dumpedChunks(dir, dir.path("out.nrf"))) {
            if (c.key) {
                // Also fails for a key chunk without any screen record, whose length is still -1.
                EXPECT_GT(c.firstLength, 0) << "key chunk whose first screen record at "
                                            << c.firstScreen << " has no picture";
            }
        }
        // The last millisecond before the removed stretch, whose picture has to stand through all
        // of it.
        const std::vector<std::uint8_t> before = frame("long", 9999);
        // The first, middle and last millisecond of the still; for 61000 these are 10000, 40500
        // and 70999.
        for (const int time : {10000, 10000 + still / 2, 10000 + still - 1}) {
            EXPECT_EQ(frame("out", time), before) << time;
        }
        // The still fills the place of what was removed, so the recording keeps its length and
        // later pictures are found at the same time in both files.
        for (const int after : {1, 2500}) {
            EXPECT_EQ(frame("out", 10000 + still + after), frame("long", 10000 + still + after))
                << after;
        }
    }
}

TEST_F(EditCommand, OutMustNotBeIn) {
    // Two of four names for the same file. The link differs from in.nrf as text, and the hard link
    // does so even once links are resolved, so comparing paths is not enough to tell that they are
    // one file.
    fs::create_symlink(dir.path("in.nrf"), dir.path("link.nrf"));
    fs::create_hard_link(dir.path("in.nrf"), dir.path("hard.nrf"));
    const std::vector<std::uint8_t> in = readFileBytes(dir.path("in.nrf"));
    for (const std::string& out : {dir.path("in.nrf"), dir.dir() + "/./in.nrf",
                                   dir.path("link.nrf"), dir.path("hard.nrf")}) {
        for (const char* command : {"edit", "narrate"}) {
            std::vector<std::string> args = {command, dir.path("in.nrf"), out};
            if (std::string(command) == "edit") {
                args.insert(args.end(), {"--delete", "1000-2000"});
            } else {
                // Complete arguments with a usable wave, so the output name is the only thing left
                // to refuse.
                args.insert(args.end(), {"1000-3000", "--input", dir.path("tone16.wav")});
            }
            const ProgramRun run = norvi(dir, args);
            EXPECT_EQ(run.status, 1) << out;
            // The message gives the name as the user typed it, not the file it leads to.
            EXPECT_NE(run.err.find(out + ": is the input file"), std::string::npos) << run.err;
        }
    }
    EXPECT_EQ(readFileBytes(dir.path("in.nrf")), in);
    // The link itself must also survive, not be replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(dir.path("link.nrf")));
}

TEST_F(EditCommand, NarrationOverAStretchReplacesItsSpeech) {
    // Three seconds of voice for a two-second stretch, so there is more sound than room for it.
    writeFileBytes(dir.path("voice.wav"), pcm16WaveBytes(tone(3000)));
    const Figures before = figures(dir, dir.path("in.nrf"));
    const ProgramRun run = norvi(dir, {"narrate", dir.path("in.nrf"), dir.path("out.nrf"),
                                       "2000-4000", "--input", dir.path("voice.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Figures after = figures(dir, dir.path("out.nrf"));
    // Narration replaces and does not insert: lengths and segments stay as they were.
    EXPECT_EQ(after.duration, before.duration);
    EXPECT_EQ(after.audio, before.audio);
    EXPECT_EQ(after.segments, before.segments);
    const std::vector<std::int16_t> speech = speechOf(dir, dir.path("out.nrf"));
    // Measured 300 ms inside both ends of 2000-4000, clear of the changeovers.
    EXPECT_GT(toneShare(speech, 2300, 3700), 0.5);
    EXPECT_LT(toneShare(speech, 5000, 9000), 0.2);
    // Silence would pass the tone check above as well; this shows that the recording's own speech
    // is still there.
    EXPECT_GT(rms(speech, 5000, 9000), 300);
    EXPECT_EQ(leftovers(), std::vector<std::string>());
}

TEST_F(EditCommand, NarrationNeedsUsableArgumentsAndAPlayer) {
    struct {
        std::vector<std::string> args;
        int status;
        std::string reason;
    } cases[] = {
        {{"2000-4000"}, 2, "--input AUDIO is missing"},
        {{"4000-2000", "--input", dir.path("tone16.wav")}, 2, "A before B"},
        {{"20000-30000", "--input", dir.path("tone16.wav")}, 1, "after the end"},
        {{"2000-4000", "--input", dir.path("notes.txt")}, 1, "notes.txt"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"narrate", dir.path("in.nrf"), dir.path("out.nrf")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = norvi(dir, args);
        EXPECT_EQ(run.status, c.status) << run.err;
        // Only the command's name is common to these messages, so the start is checked up to there
        // and the reason is looked for anywhere after it.
        EXPECT_EQ(run.err.rfind("norvi: narrate: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir.path("out.nrf")));
    }

    // The tool and the engine without the player host beside them.
    const fs::path bin = fs::path(buildProgram("norvi")).parent_path();
    fs::create_directory(dir.path("alone"));
    for (const char* file : {"norvi", "norvicommands.so", "norvicut.so"}) {
        // Throws when a file is missing, which fails the test here rather than at the message
        // below.
        fs::copy_file(bin / file, fs::path(dir.path("alone")) / file);
    }
    const ProgramRun run = runProgram(dir.path("alone/norvi"),
                                      {"narrate", dir.path("in.nrf"), dir.path("out.nrf"),
                                       "2000-4000", "--input", dir.path("tone16.wav")},
                                      dir.dir());
    // The arguments are complete and the wave is usable, so what fails is the missing player,
    // which narrate needs even when the voice comes from a file.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("the preview player is unavailable"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir.path("out.nrf")));
}

TEST(TimeArgument, FormsAndTheirLimits) {
    using norvi::tool::parseTime;
    // The whole text must be a time. Plain digits are milliseconds; with colons, the minutes and
    // seconds after the first part need two digits and stay below 60, and one to three decimals
    // may follow. They are a decimal fraction, so 2:03.25 is 123250, not 123025. The largest
    // 32-bit value is the limit in both forms: 1193 h, 2 min and 47.295 s are 4294800000 + 120000
    // + 47295 = 4294967295, and one more is refused.
    const struct {
        const char* text;
        bool ok;
        std::uint32_t ms;
    } cases[] = {
        {"0", true, 0},
        {"12500", true, 12500},
        {"4294967295", true, 4294967295u},
        {"4294967296", false, 0},
        {"0:00:12.5", true, 12500},
        {"1:02:03.004", true, 3723004},
        {"2:03.25", true, 123250},
        {"0:59", true, 59000},
        {"1193:02:47.295", true, 4294967295u},
        {"1193:02:47.296", false, 0},
        {"0:60", false, 0},
        {"1:60:00", false, 0},
        {"1:5", false, 0},
        {"0:00:12.", false, 0},
        {"0:00:12.5000", false, 0},
        {"12.5", false, 0},
        {"-5", false, 0},
        {"+5", false, 0},
        {"", false, 0},
        {"1:2:3:4", false, 0},
        {" 5", false, 0},
        {"5s", false, 0},
    };
    for (const auto& c : cases) {
        std::uint32_t ms = 0;
        EXPECT_EQ(parseTime(c.text, &ms), c.ok) << c.text;
        // Refused texts hold a 0 in the table only to fill the field; what parseTime leaves in ms
        // is not checked for them.
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
}

TEST(TimeArgument, TheTimeEndsAtTheLongestLeadingTime) {
    using norvi::tool::parseRange;
    using norvi::tool::splitTime;
    std::uint32_t ms = 0;
    std::string_view rest;
    // The 0 before the first colon would be a time as well; the longest one, 0:00:12.5, is taken
    // and the colon after it dropped.
    ASSERT_TRUE(splitTime("0:00:12.5:my file.nrf", &ms, &rest));
    EXPECT_EQ(ms, 12500u);
    EXPECT_EQ(rest, "my file.nrf");
    // A name that holds a colon after a plain time.
    ASSERT_TRUE(splitTime("1000:Part 1: intro", &ms, &rest));
    EXPECT_EQ(ms, 1000u);
    EXPECT_EQ(rest, "Part 1: intro");
    // Something must follow the colon, unlike in parseRange, where the rest may be empty.
    EXPECT_FALSE(splitTime("1000:", &ms, &rest));
    EXPECT_FALSE(splitTime("abc:def", &ms, &rest));

    std::uint32_t a = 0, b = 0;
    // The two ends may be written in different forms: plain milliseconds and m:ss.
    ASSERT_TRUE(parseRange("1000-0:02", &a, &b, &rest));
    EXPECT_EQ(a, 1000u);
    EXPECT_EQ(b, 2000u);
    EXPECT_TRUE(rest.empty());
    // The colon before the rest separates and is not part of it: 0:00:02.5 gives 2500 and the rest
    // is end.
    ASSERT_TRUE(parseRange("0:01-0:00:02.5:end", &a, &b, &rest));
    EXPECT_EQ(b, 2500u);
    EXPECT_EQ(rest, "end");
    // The end must lie after the start; an empty range is refused just like a reversed one.
    EXPECT_FALSE(parseRange("2000-2000", &a, &b, &rest));
    EXPECT_FALSE(parseRange("2000-1000", &a, &b, &rest));
    EXPECT_FALSE(parseRange("2000", &a, &b, &rest));
    // A leading minus is a range without its start, not a negative time.
    EXPECT_FALSE(parseRange("-2000", &a, &b, &rest));
}

} // namespace
