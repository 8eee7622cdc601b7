// norvi record on a virtual X display of the test's own: a program draws known content at
// known times, the recording is checked picture by picture against the screen as that
// program read it, the speech against the tone pattern the microphone heard; a recording
// killed or interrupted keeps what it wrote; bad input gets one line and leaves no file.
#include "speechcodec/Wave.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToneAnalysis.h"
#include "testsupport/XvfbServer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// Runs the built norvi program as a child against a private X server and judges it by exit status,
// printed text and the files it leaves. A typical test starts the display, starts the recorder and
// waits for its "recording " line, lets a scene program draw, waits for both to end, then reads
// the result back with norvi's info, frame, audio or dump. The scene's log and the moment noted at
// the recorder's start have to share one clock, because their difference is the position looked up
// in the recording. Tests of keys run the recorder on a pseudo-terminal instead, where its output,
// its end and the terminal's mode can be watched.
extern char** environ;

namespace norvi::author {
namespace {

using session::ChildOptions;
using session::ChildProcess;
using session::Clock;
using namespace std::chrono_literals;

// The server's screen gets this size. The expected message "(800x600)" in the bad input cases
// spells it out, so the two have to change together.
constexpr int kWidth = 800;
constexpr int kHeight = 600;
// The pointer's box, left out of picture comparisons: the screen as a program reads it has
// no pointer, the recording has it.
constexpr int kPointerBox = 40;

// A file that does not exist yet reads as empty text, so the waiting loops may start before a
// child has created its output.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits until the file holds text; false at the deadline.
bool waitForText(const std::string& path, const std::string& text, Clock::time_point deadline) {
    // The text is looked for before the clock, so text that is already there counts even when the
    // deadline has passed. The whole file is read anew each time, as another process is still
    // appending to it.
    while (readText(path).find(text) == std::string::npos) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The scene's log has to count from the same epoch in the same unit, since expectStillsRecorded
// subtracts this value from the log's times.
long long msSinceEpoch(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A number field of norvi info --json; -1 when absent.
long long jsonNumber(const std::string& json, const std::string& name) {
    // The first field of that name in the text wins, at whatever depth it stands. The 3 added to
    // the name's length skips two quotes and the colon: for "chunks" the number is read from 9
    // characters after the match.
    const std::size_t at = json.find("\"" + name + "\":");
    return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + name.size() + 3);
}

// Three bytes a pixel, rows from the top without padding. A width of 0 marks a picture that could
// not be read.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

Picture readPpm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int max = 0;
    Picture p;
    in >> magic >> p.width >> p.height >> max;
    // Exactly one white space byte stands between the header and the pixels. Left in the stream,
    // it would shift every colour by one byte; skipping more could eat pixels whose value looks
    // like a space.
    in.get();
    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
    // A short read sets the stream's fail state, so a truncated file comes back as the empty
    // picture and not as one with black rows at the end.
    return in ? p : Picture{};
}

// Half open: x0 and y0 belong to the box, x1 and y1 do not. A box from 360 to 440 covers 360 to
// 439.
struct Box {
    int x0, y0, x1, y1;
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Pixels of recorded (a crop of the screen at cropX, cropY) that differ from the screen
// picture, outside `skip` (screen coordinates); and inside it.
std::pair<int, int> differences(const test::RgbPicture& recorded, const Picture& screen, int cropX,
                                int cropY, Box skip) {
    int outside = 0, inside = 0;
    // Only the recorded picture's area is walked, and it has to lie within the screen picture once
    // shifted by the crop. A recording smaller than expected gives no differences here, so its
    // size needs a check of its own.
    for (int y = 0; y < recorded.height; ++y) {
        for (int x = 0; x < recorded.width; ++x) {
            const std::size_t r = (static_cast<std::size_t>(y) * recorded.width + x) * 3;
            // The same point in the screen's own rows: with a crop at 60, 40 on a screen 800 wide,
            // recorded pixel 0, 0 is compared with byte (40 * 800 + 60) * 3 = 96180.
            const std::size_t s =
                (static_cast<std::size_t>(y + cropY) * screen.width + x + cropX) * 3;
            // All three channels have to be equal. There is no tolerance, so the check holds only
            // for a recording that keeps colours exactly.
            if (std::memcmp(&recorded.rgb[r], &screen.rgb[s], 3) != 0) {
                // The box is in screen coordinates, hence the crop is added before asking whether
                // the pixel lies in it.
                ++(skip.contains(x + cropX, y + cropY) ? inside : outside);
            }
        }
    }
    return {outside, inside};
}

// One picture the scene held unchanged from begin to end, in milliseconds, with the path of the
// file holding the screen as the scene read it.
struct Still {
    int index = 0;
    long long begin = 0;
    long long end = 0;
    std::string picture;
};

// done stays false when the log breaks off before its last word, which tells a scene that failed
// midway from a complete one.
struct SceneLog {
    int pointerX = 0, pointerY = 0;
    std::vector<Still> stills;
    bool done = false;
};

SceneLog readSceneLog(const std::string& path) {
    SceneLog log;
    std::istringstream in(readText(path));
    std::string word;
    // Words that are not known here are passed over one at a time, so the lines with window ids
    // that sceneId reads may stand in the same log.
    while (in >> word) {
        if (word == "pointer") {
            in >> log.pointerX >> log.pointerY;
        } else if (word == "still") {
            Still s;
            in >> s.index >> s.begin >> s.end >> s.picture;
            log.stills.push_back(s);
        } else if (word == "done") {
            log.done = true;
        }
    }
    return log;
}

// Times (ms) where a tone starts after at least 200 ms of quiet.
std::vector<int> toneStarts(const std::vector<std::int16_t>& pcm) {
    std::vector<int> starts;
    // Counts blocks of 10 ms. It starts at 0, so a tone within the first 200 ms is not reported as
    // a start.
    int quiet = 0;
    // 80 samples are 10 ms at 8000 samples a second. A rest shorter than one block at the end is
    // left out.
    for (std::size_t at = 0; at + 80 <= pcm.size(); at += 80) {
        const double level = test::rms(std::span(pcm).subspan(at, 80));
        // Between 300 and 1500 a block is neither tone nor quiet: it leaves the count as it is, so
        // a soft edge of a tone is not taken for silence and does not wipe out the silence before
        // it.
        if (level > 1500) {
            if (quiet >= 20) {
                // Eight samples make a millisecond: a block that begins at sample 12000 is
                // reported as 1500.
                starts.push_back(static_cast<int>(at / 8));
            }
            quiet = 0;
        } else if (level < 300) {
            ++quiet;
        }
    }
    return starts;
}

// Holds what the tests share, a directory for all files and the X server. startDisplay comes first
// in a test, because the environments given to the children carry the server's display name.
class RecordCommand : public ::testing::Test {
protected:
    void startDisplay(const std::vector<std::string>& serverArgs = {}) {
        std::string error;
        ASSERT_TRUE(x_.start(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24",
                             environment({}), dir_.path("xvfb.log"), Clock::now() + 20s, &error,
                             serverArgs))
            << error;
    }

    // Our environment without anything about displays or sound, plus extra.
    std::vector<std::string> environment(const std::vector<std::string>& extra) const {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            // Whole names are compared, so a variable whose name merely begins with DISPLAY is
            // kept.
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "XDG_SESSION_TYPE" &&
                name != "NORVI_AUDIO") {
                env.push_back(entry);
            }
        }
        // Added after the filtering, so a display or sound setting given here is the only one of
        // its name the child gets.
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }
    std::vector<std::string> displayEnvironment(std::vector<std::string> extra) const {
        extra.push_back("DISPLAY=" + x_.display());
        return environment(extra);
    }

    // norvi record with args; waits for the line that says it records and notes when.
    ChildProcess startRecording(const std::vector<std::string>& args,
                                const std::vector<std::string>& env, Clock::time_point* started) {
        ChildOptions options;
        options.environment = env;
        options.stdoutPath = dir_.path("record.out");
        options.stderrPath = dir_.path("record.err");
        std::vector<std::string> all = {"record"};
        all.insert(all.end(), args.begin(), args.end());
        std::string error;
        // The checks in this function are EXPECT and not ASSERT, because ASSERT returns without a
        // value and cannot be used in a function that returns the child.
        ChildProcess child = ChildProcess::start(test::buildProgram("norvi"), all, options, &error);
        EXPECT_TRUE(child) << error;
        // The line on standard output is the sign that recording runs. The time is taken once the
        // polling sees it, so it trails the line by a few milliseconds, and the checks against it
        // allow for that.
        const bool up = waitForText(options.stdoutPath, "recording ", Clock::now() + 20s);
        *started = Clock::now();
        EXPECT_TRUE(up) << readText(options.stderrPath);
        return child;
    }

    // With a geometry: the scene in a window there, which starts once dir_/go exists.
    ChildProcess startScene(int stills, const std::string& geometry = {}) {
        ChildOptions options;
        options.environment = displayEnvironment({});
        options.stderrPath = dir_.path("scene.err");
        std::vector<std::string> args = {dir_.path("scene.log"), dir_.dir(),
                                         std::to_string(stills)};
        // The file "go" holds the scene back until the test has a recorder running on the window.
        // Without a geometry the scene draws as soon as it starts.
        if (!geometry.empty()) {
            args.insert(args.end(), {geometry, dir_.path("go")});
        }
        std::string error;
        ChildProcess scene = ChildProcess::start(NORVI_CAPTURE_SCENE, args, options, &error);
        EXPECT_TRUE(scene) << error;
        return scene;
    }
    // An id the scene logged ("window", "pixmap", "hidden"), once it is there.
    std::string sceneId(const std::string& what) {
        const std::string path = dir_.path("scene.log");
        // Waits for the hidden line whichever id is asked for, then reads the log once, so the
        // other ids have to be logged by then.
        if (!waitForText(path, "hidden ", Clock::now() + 20s)) {
            return {};
        }
        std::istringstream in(readText(path));
        std::string word, id;
        // The log is taken as pairs of a word and its id. A line of three words ahead of the
        // wanted one would put the pairs out of step.
        while (in >> word >> id) {
            if (word == what) {
                return id;
            }
        }
        // Empty also for a name the scene does not log, which NotWindows uses to tell a literal id
        // from a name.
        return {};
    }

    // For commands that end by themselves: the status and both outputs are there when it returns.
    // startRecording is for the recorder, which runs beside the test.
    test::ProgramRun norvi(const std::vector<std::string>& args) {
        return test::runProgram(test::buildProgram("norvi"), args, dir_.dir());
    }

    // Every still of the scene, taken from the recording at its middle, equals the screen
    // as the scene read it (outside the pointer's box), the area at crop.
    void expectStillsRecorded(const std::string& recording, Clock::time_point started,
                              int cropX = 0, int cropY = 0, bool pointerInside = true) {
        // Call this after the scene and the recorder have ended: it needs the complete log and a
        // finished recording.
        const SceneLog log = readSceneLog(dir_.path("scene.log"));
        ASSERT_TRUE(log.done) << readText(dir_.path("scene.err"));
        const Box pointer{log.pointerX - kPointerBox, log.pointerY - kPointerBox,
                          log.pointerX + kPointerBox, log.pointerY + kPointerBox};
        int pointerSeen = 0;
        for (const Still& still : log.stills) {
            // The middle is as far as possible from the changes before and after, so a small lag
            // in capture or in the noted start still lands in the same still. A still from 5000 to
            // 6000 with the recording started at 3000 is looked up at 2500 ms.
            const long long middle = (still.begin + still.end) / 2 - msSinceEpoch(started);
            // A still whose middle lies before the recording's start has no place in it, so the
            // scene has to begin drawing after the recorder reports that it runs.
            ASSERT_GT(middle, 0);
            const std::string png = dir_.path("frame-" + std::to_string(still.index) + ".png");
            const test::ProgramRun frame = norvi({"frame", recording, std::to_string(middle), png});
            ASSERT_EQ(frame.status, 0) << frame.err;
            const test::RgbPicture recorded = test::readPngFile(png);
            const Picture screen = readPpm(still.picture);
            ASSERT_GT(screen.width, 0);
            const auto [outside, inside] = differences(recorded, screen, cropX, cropY, pointer);
            EXPECT_EQ(outside, 0) << "still " << still.index << " at " << middle << " ms";
            // Adds one for a still with any difference inside the box. The screen as read lacks
            // the pointer, so a difference there shows that the recording has it.
            pointerSeen += inside > 0;
        }
        // Switching this off drops only the demand to see a pointer. Differences inside the box
        // still do not count as errors.
        if (pointerInside) {
            EXPECT_EQ(pointerSeen, static_cast<int>(log.stills.size())) << "the pointer is drawn";
        }
    }

    // Members are destroyed in reverse order, so the server object goes before the directory that
    // holds its log.
    test::TempDir dir_;
    session::XvfbServer x_;
};

TEST_F(RecordCommand, TenSecondsOfDrawnDesktopWithSpeech) {
    startDisplay();
    // The microphone: beeps after silences, at times that are not packet boundaries.
    const std::vector<int> beeps = {1500, 4210, 7070};
    // 10500 ms at 8 samples each, half a second more than is recorded, so the microphone's file
    // does not run out before the recording ends.
    std::vector<std::int16_t> input(10500 * 8, 0);
    for (int at : beeps) {
        // 2400 samples are 300 ms. The beep at 4210 begins at sample 33680, and each silence
        // between beeps is far longer than the 200 ms toneStarts asks for.
        const auto tone = test::tone(1000, 8000, 300 * 8);
        std::copy(tone.begin(), tone.end(), input.begin() + at * 8);
    }
    ASSERT_EQ(speech::writeWave(dir_.path("in.wav"), input), "");
    const std::string out = dir_.path("desk.nrf");
    Clock::time_point started;
    ChildProcess record =
        startRecording({out, "--duration", "10"},
                       displayEnvironment({"NORVI_AUDIO=wav:" + dir_.path("heard.wav") + "," +
                                           dir_.path("in.wav")}),
                       &started);
    // Started only after startRecording has returned, so that all stills fall after the noted
    // start.
    ChildProcess scene = startScene(5);
    ASSERT_TRUE(scene.waitUntil(Clock::now() + 30s));
    EXPECT_EQ(scene.status(), 0) << readText(dir_.path("scene.err"));
    ASSERT_TRUE(record.waitUntil(Clock::now() + 30s));
    ASSERT_EQ(record.status(), 0) << readText(dir_.path("record.err"));

    const test::ProgramRun info = norvi({"info", out, "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NEAR(jsonNumber(info.out, "screen_ms"), 10000, 100) << info.out;
    // Wider than the limit for the screen, because sound arrives in packets of 300 ms and may end
    // that much away from the picture.
    EXPECT_NEAR(jsonNumber(info.out, "audio_ms"), 10000, 300) << info.out;
    // Ten seconds in at least ten chunks, so a chunk covers about a second or less. The tests that
    // kill or interrupt a recording rely on chunks reaching the file at this pace.
    EXPECT_GE(jsonNumber(info.out, "chunks"), 10) << info.out;

    expectStillsRecorded(out, started);

    const test::ProgramRun audio = norvi({"audio", out, dir_.path("speech.wav")});
    ASSERT_EQ(audio.status, 0) << audio.err;
    speech::Wave wave;
    ASSERT_EQ(speech::readWave(dir_.path("speech.wav"), &wave), "");
    const std::vector<int> heard = toneStarts(wave.samples);
    // The counts have to agree first, or the loop would compare beeps that do not belong together.
    ASSERT_EQ(heard.size(), beeps.size());
    for (std::size_t i = 0; i < beeps.size(); ++i) {
        EXPECT_NEAR(heard[i], beeps[i], 100) << "beep " << i;
    }

    // It plays as the editor's preview plays it.
    const test::ProgramRun play = test::runProgram(
        "/usr/bin/env",
        {"NORVI_AUDIO=null", test::buildProgram("norvi"), "play", out, "--from", "8500"},
        dir_.dir());
    // Played from 8500 ms, which leaves about 1.5 s of the recording to run through.
    EXPECT_EQ(play.status, 0) << play.err;
    EXPECT_NE(play.out.find("stopped"), std::string::npos) << play.out;
    const test::ProgramRun working = norvi({"convert", out, dir_.path("w.nrf"), "--to", "working"});
    EXPECT_EQ(working.status, 0) << working.err;
}

// The capture without the damage extension (every grab compares), without shared memory
// (plain reads), of a region and of one window.
struct CaptureCase {
    // Becomes part of the test's name, where googletest accepts letters, digits and underscores
    // only. The defaults on the fields after it let a case set just what it varies.
    const char* name;
    std::vector<std::string> serverArgs{};
    std::vector<std::string> recordArgs{};
    int cropX = 0, cropY = 0;
    bool pointerInside = true;
};

// googletest finds this through the parameter's namespace and prints the name on a failure instead
// of the bytes of the struct. It has to stay in the same namespace as the type.
void PrintTo(const CaptureCase& c, std::ostream* os) {
    *os << c.name;
}

// The parameter is mixed in here and not in the fixture, since RecordCommand also serves tests
// that take none.
class CaptureWays : public RecordCommand, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureWays, StillsMatchTheScreen) {
    const CaptureCase& c = GetParam();
    startDisplay(c.serverArgs);
    const std::string out = dir_.path("ways.nrf");
    // The two stills have to be drawn within these 5 seconds. A higher count in startScene below
    // needs a longer duration here.
    std::vector<std::string> args = {out, "--duration", "5", "--no-audio"};
    args.insert(args.end(), c.recordArgs.begin(), c.recordArgs.end());
    Clock::time_point started;
    ChildProcess record = startRecording(args, displayEnvironment({}), &started);
    ChildProcess scene = startScene(2);
    ASSERT_TRUE(scene.waitUntil(Clock::now() + 30s));
    ASSERT_TRUE(record.waitUntil(Clock::now() + 30s));
    ASSERT_EQ(record.status(), 0) << readText(dir_.path("record.err"));
    expectStillsRecorded(out, started, c.cropX, c.cropY, c.pointerInside);
}

// The region is width x height + x + y, so recorded pixel 0, 0 is screen pixel 60, 40 and the crop
// repeats those two numbers. Region and NoPointer do not ask for a pointer in the picture.
INSTANTIATE_TEST_SUITE_P(
    Record, CaptureWays,
    ::testing::Values(
        CaptureCase{.name = "NoDamageExtension", .serverArgs = {"-extension", "DAMAGE"}},
        CaptureCase{.name = "NoSharedMemory", .serverArgs = {"-extension", "MIT-SHM"}},
        CaptureCase{.name = "Region",
                    .recordArgs = {"--region", "500x300+60+40"},
                    .cropX = 60,
                    .cropY = 40,
                    .pointerInside = false},
        CaptureCase{.name = "NoPointer", .recordArgs = {"--no-pointer"}, .pointerInside = false}),
    [](const auto& info) { return std::string(info.param.name); });

// One window, followed where it moves: the recording is the window's size and shows its
// content, before and after the move.
TEST_F(RecordCommand, WindowFollowedWhereItMoves) {
    startDisplay();
    // The scene comes first here, because the recorder needs the id of its window. It waits for
    // "go" before it draws.
    ChildProcess scene = startScene(3, "480x320+100+80");
    const std::string window = sceneId("window");
    ASSERT_FALSE(window.empty()) << readText(dir_.path("scene.err"));
    const std::string out = dir_.path("window.nrf");
    Clock::time_point started;
    ChildProcess record = startRecording({out, "--duration", "6", "--no-audio", "--window", window},
                                         displayEnvironment({}), &started);
    // The size is announced when recording starts, so it is that of the window and not the 800x600
    // of the screen.
    EXPECT_NE(readText(dir_.path("record.out")).find("480x320"), std::string::npos)
        << readText(dir_.path("record.out"));
    // Makes the file the scene waits for. It comes after startRecording, so that the stills and
    // the move happen while the window is being recorded.
    std::ofstream(dir_.path("go")).put('\n');
    ASSERT_TRUE(scene.waitUntil(Clock::now() + 30s));
    EXPECT_EQ(scene.status(), 0) << readText(dir_.path("scene.err"));
    ASSERT_TRUE(record.waitUntil(Clock::now() + 30s));
    ASSERT_EQ(record.status(), 0) << readText(dir_.path("record.err"));
    // The pictures are the window's own content, 480x320, the pointer outside it.
    expectStillsRecorded(out, started, 0, 0, false);
    // expectStillsRecorded left one picture file for each still, named by the still's index.
    const test::RgbPicture last = test::readPngFile(dir_.path("frame-2.png"));
    // The comparison walks only the recorded area and would accept a smaller picture, so the size
    // is checked separately.
    EXPECT_EQ(last.width, 480);
    EXPECT_EQ(last.height, 320);
}

// Ids that name no window to record: one line, exit status 1, no file.
struct NotAWindow {
    const char* name;
    const char* id; // a scene's "pixmap" or "hidden", or a literal id
    // Text that has to appear somewhere in the one line on standard error.
    const char* message;
};

void PrintTo(const NotAWindow& c, std::ostream* os) {
    *os << c.name;
}

class NotWindows : public RecordCommand, public ::testing::WithParamInterface<NotAWindow> {};

TEST_P(NotWindows, AreRefusedWithoutAFile) {
    startDisplay();
    // "go" is not created in this test, so the scene does not go on to draw, and its window,
    // pixmap and hidden window are there while the recorder is refused.
    ChildProcess scene = startScene(1, "200x100+10+10");
    const std::string named = sceneId(GetParam().id);
    // "pixmap" and "hidden" turn into the ids the scene logged. "0x7ffffff0" is not a word in the
    // log, so the lookup is empty and the literal itself is passed on.
    const std::string id = named.empty() ? GetParam().id : named;
    // Shows that the log was readable. Without it a scene that failed to start would look like a
    // literal id, and the word "pixmap" would go to the recorder as an id.
    ASSERT_FALSE(sceneId("window").empty()) << readText(dir_.path("scene.err"));
    const std::string out = dir_.path("not.nrf");
    // Arguments of env: it removes NORVI_AUDIO, sets DISPLAY to the test's server and then runs
    // norvi.
    std::vector<std::string> args = {"-u",
                                     "NORVI_AUDIO",
                                     "DISPLAY=" + x_.display(),
                                     test::buildProgram("norvi"),
                                     "record",
                                     out,
                                     "--no-audio",
                                     "--window",
                                     id};
    const test::ProgramRun run = test::runProgram("/usr/bin/env", args, dir_.dir());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    // One newline means one line: neither a second message nor a usage text may follow.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(out));
}

INSTANTIATE_TEST_SUITE_P(
    Record, NotWindows,
    ::testing::Values(NotAWindow{"Pixmap", "pixmap", "is not a window"},
                      NotAWindow{"NeverShown", "hidden", "is not shown on the screen"},
                      NotAWindow{"Unknown", "0x7ffffff0", "there is no window 0x7ffffff0"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a recording that is killed or interrupted leaves: everything up to its last chunk.
TEST_F(RecordCommand, KilledRecordingOpensWithWhatItWrote) {
    startDisplay();
    const std::string out = dir_.path("killed.nrf");
    Clock::time_point started;
    // Without a duration the recorder runs until something ends it, here the signal below.
    ChildProcess record = startRecording({out}, displayEnvironment({"NORVI_AUDIO=null"}), &started);
    ChildProcess scene = startScene(3);
    // Until four chunks are on disk.
    long long chunks = 0;
    std::string json;
    const auto deadline = Clock::now() + 30s;
    // info reads the file while the recorder is still writing it, and each of these reads has to
    // succeed. The last answer is kept in json to compare with the state after the kill.
    while (chunks < 4 && Clock::now() < deadline) {
        const test::ProgramRun info = norvi({"info", out, "--json"});
        ASSERT_EQ(info.status, 0) << info.err;
        json = info.out;
        chunks = jsonNumber(json, "chunks");
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(chunks, 4);
    ASSERT_TRUE(record.signal(SIGKILL));
    ASSERT_TRUE(record.waitUntil(Clock::now() + 10s));
    // An end by signal is reported the way a shell does it, 128 plus the number: 137 for SIGKILL,
    // which a program cannot handle, so nothing can be tidied up at the end.
    EXPECT_EQ(record.status(), 128 + SIGKILL);

    const test::ProgramRun info = norvi({"info", out, "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.err, "");
    // At least as many, not equally many: another chunk may be written between the last poll and
    // the kill.
    EXPECT_GE(jsonNumber(info.out, "chunks"), chunks) << info.out;
    EXPECT_GE(jsonNumber(info.out, "screen_ms"), jsonNumber(json, "screen_ms")) << info.out;
    EXPECT_GE(jsonNumber(info.out, "screen_ms"), 3000) << info.out;
    // Positions count from 0, so a recording of 4000 ms has its last one at 3999.
    const long long last = jsonNumber(info.out, "screen_ms") - 1;
    EXPECT_EQ(norvi({"frame", out, std::to_string(last), dir_.path("last.png")}).status, 0);
    EXPECT_EQ(norvi({"audio", out, dir_.path("killed.wav")}).status, 0);
    EXPECT_EQ(norvi({"convert", out, dir_.path("w.nrf"), "--to", "working"}).status, 0);
}

class Interrupted : public RecordCommand, public ::testing::WithParamInterface<int> {};

TEST_P(Interrupted, EndsWithTheLastChunkWritten) {
    startDisplay();
    const std::string out = dir_.path("stopped.nrf");
    Clock::time_point started;
    ChildProcess record = startRecording({out}, displayEnvironment({"NORVI_AUDIO=null"}), &started);
    // Two chunks and a part of the third.
    ASSERT_TRUE(waitForText(dir_.path("record.out"), "recording", Clock::now() + 1s));
    const auto deadline = Clock::now() + 30s;
    // An info that fails prints no count and gives -1, which simply means another round.
    while (jsonNumber(norvi({"info", out, "--json"}).out, "chunks") < 2 &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    // Taken before the signal is sent, so everything up to this moment has to be in the file.
    const auto stopAt = Clock::now();
    ASSERT_TRUE(record.signal(GetParam()));
    ASSERT_TRUE(record.waitUntil(Clock::now() + 20s));
    // An interrupted recorder ends normally with 0, unlike the killed one above.
    ASSERT_EQ(record.status(), 0) << readText(dir_.path("record.err"));
    const long long recorded =
        std::chrono::duration_cast<std::chrono::milliseconds>(stopAt - started).count();
    const test::ProgramRun info = norvi({"info", out, "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    // All of it, to the signal: the time it took to arrive at most.
    EXPECT_GE(jsonNumber(info.out, "screen_ms"), recorded - 100) << info.out;
    // The upper limit is looser than the lower one, because recording may go on for a while until
    // the signal is handled.
    EXPECT_LE(jsonNumber(info.out, "screen_ms"), recorded + 1000) << info.out;
    EXPECT_NEAR(jsonNumber(info.out, "audio_ms"), jsonNumber(info.out, "screen_ms"), 300);
}

INSTANTIATE_TEST_SUITE_P(Record, Interrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// A program on a pseudo-terminal of the test's own: what it prints is read from the
// terminal's other side, keys are typed into it there.
class TerminalProgram {
public:
    TerminalProgram() = default;
    // The object owns a process and a descriptor. A copy would kill and close them a second time.
    TerminalProgram(const TerminalProgram&) = delete;
    TerminalProgram& operator=(const TerminalProgram&) = delete;
    ~TerminalProgram() {
        // Only while no status has been collected: after that the system may give the number to
        // another process, which must not get the signal.
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }

    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env) {
        std::vector<std::string> strings = {program};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The arrays point into these strings, so the vectors must not grow after this. Both
        // arrays are ready before the fork, which leaves the child nothing to do but start the
        // program.
        for (std::string& a : strings) {
            argv.push_back(a.data());
        }
        // execve takes arrays that end in a null pointer, and so does the environment below.
        argv.push_back(nullptr);
        std::vector<std::string> envStrings = env;
        std::vector<char*> envp;
        for (std::string& e : envStrings) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        winsize size{};
        size.ws_col = 120;
        size.ws_row = 40;
        // The child gets the other side as its controlling terminal and as standard input, output
        // and error, so the program sees a real terminal and typed control characters can act as
        // signals.
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        // The child must not return into the test. If the program cannot be started it leaves with
        // 127, which waitEnd then reports as the exit status.
        if (pid_ == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (pid_ < 0) {
            return false;
        }
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        return true;
    }

    void type(const std::string& keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Refuses once the status has been collected, as the process number is no longer ours. A
    // stopped program has no status yet and can still be signalled.
    bool signal(int sig) { return status_ < 0 && ::kill(pid_, sig) == 0; }

    // Everything printed so far.
    const std::string& output() {
        char bytes[4096];
        ssize_t n = 0;
        // The descriptor does not block, so the loop ends with an error when nothing is waiting,
        // and also when the program has closed its side.
        while ((n = ::read(master_, bytes, sizeof bytes)) > 0) {
            output_.append(bytes, static_cast<std::size_t>(n));
        }
        return output_;
    }
    // Waits until text has been printed count times in all; false at the deadline.
    bool waitFor(const std::string& text, Clock::time_point deadline, int count = 1) {
        // Counts in everything printed since the start, not since the last call: asking for 4 and
        // later for 8 waits for four more. Text printed long ago satisfies it at once.
        for (;;) {
            const std::string& all = output();
            int seen = 0;
            for (std::size_t at = all.find(text); at != std::string::npos;
                 at = all.find(text, at + text.size())) {
                ++seen;
            }
            if (seen >= count) {
                return true;
            }
            // The end is noticed by reap at the bottom of a round, and output is read once more at
            // the top, so the last words of a program that has ended are still searched.
            if (Clock::now() >= deadline || status_ >= 0) {
                return false;
            }
            // Returns early when there is output. The 20 ms limit lets the deadline and the
            // program's end be looked at even when it prints nothing.
            pollfd wait{master_, POLLIN, 0};
            ::poll(&wait, 1, 20);
            reap();
        }
    }
    // Waits for the end; the exit status, -1 at the deadline.
    int waitEnd(Clock::time_point deadline) {
        while (!reap() && Clock::now() < deadline) {
            // Reading has to go on while waiting: with the terminal's buffer full, the program
            // would block in a write and not come to its end.
            output();
            pollfd wait{master_, POLLIN, 0};
            ::poll(&wait, 1, 20);
        }
        output();
        return status_;
    }
    // Waits until the program has stopped (Ctrl+Z); false at the deadline.
    bool waitStopped(Clock::time_point deadline) {
        while (Clock::now() < deadline) {
            int wstatus = 0;
            // WUNTRACED makes waitpid report a stop as well. Without it only an end would be seen.
            const pid_t rc = ::waitpid(pid_, &wstatus, WNOHANG | WUNTRACED);
            if (rc == pid_ && WIFSTOPPED(wstatus)) {
                return true;
            }
            // The program ended instead of stopping. This call has collected it and the system
            // reports an end only once, so the status is stored here for waitEnd and the
            // destructor.
            if (rc == pid_) {
                status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
                return false;
            }
            output();
            pollfd wait{master_, POLLIN, 0};
            ::poll(&wait, 1, 20);
        }
        return false;
    }
    // The terminal's mode as the program sees it.
    tcflag_t localModes() const {
        // Read from the test's side, which stays open after the program's end, so the mode it left
        // behind can be checked too. A failed call gives 0.
        termios t{};
        ::tcgetattr(master_, &t);
        return t.c_lflag;
    }

private:
    bool reap() {
        int wstatus = 0;
        // Asks the system only while the status is unknown, so repeated calls after the end keep
        // answering true.
        if (status_ < 0 && ::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
            status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        }
        return status_ >= 0;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    // -1 until the end is collected, then the exit status, or 128 plus the signal's number.
    int status_ = -1;
    std::string output_;
};

// The mode a new terminal starts in (line editing, echo), as the program's starts.
tcflag_t newTerminalModes() {
    int master = -1, slave = -1;
    termios t{};
    // If no terminal can be had, the result is 0, which fails the checks for ICANON and ECHO where
    // tests make them.
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        ::tcgetattr(master, &t);
        ::close(master);
        ::close(slave);
    }
    return t.c_lflag;
}

long long msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// p pauses, space resumes, m sets markers, q ends: on the recording's own clock.
TEST_F(RecordCommand, KeysOnATerminalPauseMarkAndEnd) {
    startDisplay();
    const std::string out = dir_.path("keys.nrf");
    TerminalProgram record;
    // Taken from a separate fresh terminal, because the recorder may change its own before the
    // test could read it.
    const tcflag_t before = newTerminalModes();
    ASSERT_EQ(before & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    ASSERT_TRUE(record.start(test::buildProgram("norvi"), {"record", out},
                             displayEnvironment({"NORVI_AUDIO=null"})));
    ASSERT_TRUE(record.waitFor("recording ", Clock::now() + 20s)) << record.output();
    const Clock::time_point started = Clock::now();
    EXPECT_NE(record.output().find("m sets a marker"), std::string::npos) << record.output();
    // Without ICANON a key arrives without Enter, and without ECHO it does not appear among the
    // progress lines.
    EXPECT_EQ(record.localModes() & (ICANON | ECHO), 0u) << "keys act at once, unechoed";

    ASSERT_TRUE(record.waitFor("00:00:01.", Clock::now() + 20s)) << record.output();
    // Noted before the key is typed, so the marker can only be later than this, by the time the
    // key takes to act.
    const Clock::time_point firstMark = Clock::now();
    record.type("m");
    ASSERT_TRUE(record.waitFor("Marker 1 set at", Clock::now() + 10s)) << record.output();
    ASSERT_TRUE(record.waitFor("00:00:02.", Clock::now() + 20s)) << record.output();
    const Clock::time_point pausedAt = Clock::now();
    record.type("p");
    // Paused for eight progress lines (1.6 s), and a marker set meanwhile.
    ASSERT_TRUE(record.waitFor("paused", Clock::now() + 10s, 4)) << record.output();
    record.type("m");
    // Eight in all, four more than above, so the second marker falls well inside the pause.
    ASSERT_TRUE(record.waitFor("paused", Clock::now() + 10s, 8)) << record.output();
    const Clock::time_point resumedAt = Clock::now();
    record.type(" ");
    const long long paused = msBetween(pausedAt, resumedAt);
    ASSERT_TRUE(record.waitFor("Marker 2 set at", Clock::now() + 10s)) << record.output();
    ASSERT_TRUE(record.waitFor("00:00:03.", Clock::now() + 20s)) << record.output();
    const Clock::time_point endAt = Clock::now();
    record.type("q");
    ASSERT_EQ(record.waitEnd(Clock::now() + 20s), 0) << record.output();
    EXPECT_EQ(record.localModes(), before) << "the terminal as it was";
    EXPECT_NE(record.output().find(out + ": "), std::string::npos) << record.output();

    const test::ProgramRun info = norvi({"info", out, "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    // The pause does not count: 4700 ms from start to end with 1600 ms paused should leave about
    // 3100 ms.
    const long long recorded = msBetween(started, endAt) - paused;
    EXPECT_NEAR(jsonNumber(info.out, "screen_ms"), recorded, 150) << info.out;
    EXPECT_NEAR(jsonNumber(info.out, "audio_ms"), jsonNumber(info.out, "screen_ms"), 300);
    // The markers at the times the keys were pressed, the second at the pause's time.
    const std::size_t first = info.out.find("\"time_ms\":");
    ASSERT_NE(first, std::string::npos) << info.out;
    const std::size_t second = info.out.find("\"time_ms\":", first + 1);
    ASSERT_NE(second, std::string::npos) << info.out;
    // The 10 skips the text "time_ms": with its quotes and colon, to the number behind it.
    EXPECT_NEAR(std::atoll(info.out.c_str() + first + 10), msBetween(started, firstMark), 100);
    // Compared with the start of the pause and not with the moment the key was typed, because the
    // recording's clock stands still in between.
    EXPECT_NEAR(std::atoll(info.out.c_str() + second + 10), msBetween(started, pausedAt), 100);
    // No gap: with the microphone's packets every 300 ms no record waits longer.
    const test::ProgramRun dump = norvi({"dump", out});
    ASSERT_EQ(dump.status, 0) << dump.err;
    std::istringstream lines(dump.out);
    std::string line;
    long long longest = 0;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find(" delay ");
        // Lines that begin with "chunk" are left out, so only delays of the records inside the
        // chunks are compared. The 7 below is the length of " delay ".
        if (line.rfind("chunk", 0) != 0 && at != std::string::npos) {
            longest = std::max(longest, std::atoll(line.c_str() + at + 7));
        }
    }
    // One packet of 300 ms and 100 ms to spare. Had the pause of 1.6 s got into the recording as a
    // delay, it would show here.
    EXPECT_LE(longest, 400) << dump.out;
}

// However the recording ends, the terminal is left as it was found.
struct TerminalEnd {
    const char* name;
    std::string typed; // empty: a signal, or none (the duration)
    int sig = 0;
};

void PrintTo(const TerminalEnd& c, std::ostream* os) {
    *os << c.name;
}

class TerminalEnds : public RecordCommand, public ::testing::WithParamInterface<TerminalEnd> {};

TEST_P(TerminalEnds, RestoreTheTerminal) {
    startDisplay();
    const std::string out = dir_.path("ends.nrf");
    TerminalProgram record;
    const tcflag_t before = newTerminalModes();
    ASSERT_EQ(before & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    std::vector<std::string> args = {"record", out, "--no-audio"};
    // Neither a key nor a signal means the case ends by duration. 1.5 s leaves time to see the
    // clock at one second and to check the mode before the end.
    if (GetParam().typed.empty() && GetParam().sig == 0) {
        args.insert(args.end(), {"--duration", "1.5"});
    }
    ASSERT_TRUE(record.start(test::buildProgram("norvi"), args, displayEnvironment({})));
    ASSERT_TRUE(record.waitFor("recording ", Clock::now() + 20s)) << record.output();
    ASSERT_TRUE(record.waitFor("00:00:01.", Clock::now() + 20s)) << record.output();
    // The mode has to differ while recording, or finding it unchanged at the end would prove
    // nothing.
    EXPECT_NE(record.localModes(), before);
    if (!GetParam().typed.empty()) {
        record.type(GetParam().typed);
    } else if (GetParam().sig != 0) {
        record.signal(GetParam().sig);
    }
    // Status 0 for each way to end, SIGHUP and SIGTERM included.
    ASSERT_EQ(record.waitEnd(Clock::now() + 20s), 0) << record.output();
    EXPECT_EQ(record.localModes(), before);
    const test::ProgramRun info = norvi({"info", out, "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    // The clock had shown one second before anything was typed or sent, so at least that much has
    // to be kept.
    EXPECT_GE(jsonNumber(info.out, "screen_ms"), 1000) << info.out;
}

// "\x03" is the character Ctrl+C types into the terminal. The SIGTERM and SIGHUP cases send the
// signal to the process directly.
INSTANTIATE_TEST_SUITE_P(Record, TerminalEnds,
                         ::testing::Values(TerminalEnd{"KeyQ", "q"}, TerminalEnd{"CtrlC", "\x03"},
                                           TerminalEnd{"SIGTERM", "", SIGTERM},
                                           TerminalEnd{"SIGHUP", "", SIGHUP},
                                           TerminalEnd{"Duration", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl+Z gives the terminal back while the program is stopped; continued, the keys work.
TEST_F(RecordCommand, StoppedOnATerminalGivesItBack) {
    startDisplay();
    const std::string out = dir_.path("stopped.nrf");
    TerminalProgram record;
    const tcflag_t before = newTerminalModes();
    ASSERT_TRUE(record.start(test::buildProgram("norvi"), {"record", out, "--no-audio"},
                             displayEnvironment({})));
    ASSERT_TRUE(record.waitFor("00:00:01.", Clock::now() + 20s)) << record.output();
    // The character Ctrl+Z types. The stop is awaited with waitStopped, as waitFor takes no notice
    // of a stopped program.
    record.type("\x1a");
    ASSERT_TRUE(record.waitStopped(Clock::now() + 10s)) << record.output();
    EXPECT_EQ(record.localModes(), before);
    ASSERT_TRUE(record.signal(SIGCONT));
    const auto deadline = Clock::now() + 10s;
    // A continued program needs a moment to run and set its mode again. The key is typed only
    // after that, so it meets the mode in which keys act at once.
    while (record.localModes() == before && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_NE(record.localModes(), before) << "keys again";
    record.type("m");
    ASSERT_TRUE(record.waitFor("Marker 1 set at", Clock::now() + 10s)) << record.output();
    record.type("q");
    ASSERT_EQ(record.waitEnd(Clock::now() + 20s), 0) << record.output();
    EXPECT_EQ(record.localModes(), before);
}

// Standard input that is no terminal is left alone: not read, never waited for.
TEST_F(RecordCommand, KeysFromAPipeAreNotRead) {
    startDisplay();
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Were these read as keys, the recording would pause, get a marker and end. They are in the
    // pipe before the recorder starts, ready for it from the first moment.
    ASSERT_EQ(::write(pipeFds[1], "pmq", 3), 3);
    const std::string out = dir_.path("piped.nrf");
    ChildOptions options;
    options.environment = displayEnvironment({});
    options.stdoutPath = dir_.path("record.out");
    options.stderrPath = dir_.path("record.err");
    // The pipe's reading end becomes the recorder's standard input. The writing end stays open in
    // the test, so the input does not come to an end during the recording.
    options.inheritFd = pipeFds[0];
    options.inheritedAs = 0;
    std::string error;
    ChildProcess record =
        ChildProcess::start(test::buildProgram("norvi"),
                            {"record", out, "--no-audio", "--duration", "1.5"}, options, &error);
    ASSERT_TRUE(record) << error;
    ASSERT_TRUE(record.waitUntil(Clock::now() + 30s));
    ASSERT_EQ(record.status(), 0) << readText(dir_.path("record.err"));
    EXPECT_NE(readText(dir_.path("record.out")).find("Ctrl+C ends it"), std::string::npos);
    const test::ProgramRun info = norvi({"info", out, "--json"});
    // Exactly the duration: a pause or an early end through a key would show here.
    EXPECT_EQ(jsonNumber(info.out, "screen_ms"), 1500) << info.out;
    EXPECT_EQ(info.out.find("time_ms"), std::string::npos) << "no marker: " << info.out;
    ::close(pipeFds[1]);
    // Zeroed and longer than the three bytes, so that what is read can be compared as a string.
    char left[8] = {};
    // All three bytes are still there, so the recorder took none. The test's writing end is closed
    // before this.
    EXPECT_EQ(::read(pipeFds[0], left, sizeof left), 3);
    EXPECT_STREQ(left, "pmq");
    ::close(pipeFds[0]);
}

struct BadInput {
    const char* name;
    std::vector<std::string> environment{}; // beside DISPLAY of the test's display
    std::vector<std::string> args{};        // after OUT
    // Part of the expected line, not the whole of it.
    const char* message;
    bool withDisplay = true;
    // Relative to the test's directory. A case can name a folder that does not exist to get an
    // output that cannot be created.
    const char* out = "bad.nrf";
};

void PrintTo(const BadInput& c, std::ostream* os) {
    *os << c.name;
}

class BadRecordInput : public RecordCommand, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadRecordInput, OneLineAndNoFile) {
    const BadInput& c = GetParam();
    // The server runs in the cases without a display too, so what refuses them is their
    // environment and not a missing server.
    startDisplay();
    std::vector<std::string> env = c.environment;
    if (c.withDisplay) {
        env.push_back("DISPLAY=" + x_.display());
    }
    // Sound that needs no device, so that a machine without a microphone does not fail for another
    // reason than the one tested. The cases about sound name their device with --audio-device.
    env.push_back("NORVI_AUDIO=null");
    const std::string out = dir_.path(c.out);
    std::vector<std::string> args = {test::buildProgram("norvi"), "record", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Through env, which sets the variables over an environment without display or sound.
    std::vector<std::string> full = {"-u", "DISPLAY",          "-u", "WAYLAND_DISPLAY",
                                     "-u", "XDG_SESSION_TYPE", "-u", "NORVI_AUDIO"};
    // The order matters to env: first the names to remove, then the settings, then the program
    // with its arguments.
    full.insert(full.end(), env.begin(), env.end());
    full.insert(full.end(), args.begin(), args.end());
    const test::ProgramRun run = test::runProgram("/usr/bin/env", full, dir_.dir());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(out));
}

// The region 400x300+500+400 would reach to 900 and 700 on a screen of 800 by 600. The Wayland
// case keeps the test's DISPLAY, so it has to be refused although an X server is named.
INSTANTIATE_TEST_SUITE_P(
    Record, BadRecordInput,
    ::testing::Values(
        BadInput{.name = "NoDisplay", .message = "DISPLAY is not set", .withDisplay = false},
        BadInput{.name = "DisplayNotThere",
                 .environment = {"DISPLAY=:4711"},
                 .message = "cannot open the X display :4711",
                 .withDisplay = false},
        BadInput{.name = "WaylandSession",
                 .environment = {"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland"},
                 .message = "needs an X11 session"},
        BadInput{.name = "RegionOutsideTheScreen",
                 .args = {"--region", "400x300+500+400"},
                 .message = "lies outside the screen (800x600)"},
        BadInput{.name = "NoSuchWindow",
                 .args = {"--window", "0x7fffffff"},
                 .message = "there is no window 0x7fffffff"},
        BadInput{.name = "UnwritableOutput",
                 .message = "cannot be written",
                 .out = "no-such-folder/out.nrf"},
        BadInput{.name = "MissingAudioDevice",
                 .args = {"--audio-device", "no such microphone"},
                 .message = "no audio capture device"},
        BadInput{.name = "MissingMicrophoneFile",
                 .args = {"--audio-device", "wav:,/nonexistent/in.wav"},
                 .message = "audio capture"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace norvi::author
