// The export from the real editor as a user runs it: the Export command, the file dialog,
// the export settings (a bit rate out of range first, then another), the progress window,
// the file it writes read back with libavformat; then a second export cancelled half way,
// which leaves nothing behind.
#include "EditorSession.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace norvi;
using namespace norvi::session;
namespace t = norvi::test;
namespace fs = std::filesystem;

// The editor's title and the caption of its messages; the window titles of the export.
constexpr char kTitle[] = "Norvi Studio";
constexpr char kFileDialog[] = "Export the recording";
constexpr char kSettings[] = "Export Settings";
constexpr char kSettingsMessage[] = "Export to Windows Media";
constexpr char kProgress[] = "Exporting";

constexpr int kSeconds = 60;
constexpr int kWidth = 1280, kHeight = 800;

// The converter's file under a temporary name in folder, or empty.
std::string partialFile(const std::string& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("~U", 0) == 0)
            return entry.path().string();
    return {};
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

#define STEP(call) ASSERT_TRUE(call) << session.Failure()

TEST(EditorSession, ExportsARecordingAndCancelsAnExportHalfWay) {
    t::TempDir dir;
    const std::string recording = dir.path("talk.nrf");
    const t::ProgramRun made =
        t::runProgram(t::buildProgram("norvi"),
                      {"make", recording, "--duration", std::to_string(kSeconds), "--size",
                       std::to_string(kWidth) + "x" + std::to_string(kHeight), "--seed", "21"},
                      dir.dir());
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string out = dir.path("out");
    fs::create_directory(out);
    const std::string exported = out + "/talk.wmv";
    const std::string cancelled = out + "/again.wmv";

    EditorSession session(dir.path("session"));
    session.SetMessageTitle(kTitle);
    STEP(session.StartDisplay());
    STEP(session.StartEditor({recording}));
    STEP(session.WaitForMainWindow("open", "talk.nrf - " + std::string(kTitle)));

    // The settings: the bit rate box is the third control in the tab order, after the
    // audio and video codecs (the audio formats list is disabled).
    const auto settings = [&](const std::string& what) {
        EXPECT_TRUE(session.WaitForDialog(what + ": settings", kSettings)) << session.Failure();
        EXPECT_TRUE(session.Key(what + ": bit rate box", "Tab")) << session.Failure();
        EXPECT_TRUE(session.Key(what + ": bit rate box", "Tab")) << session.Failure();
        EXPECT_TRUE(session.Key(what + ": bit rate", "ctrl+a")) << session.Failure();
    };

    STEP(session.Key("export", "ctrl+e"));
    STEP(session.WaitForDialog("export: file", kFileDialog));
    STEP(session.Key("export: name", "ctrl+a"));
    STEP(session.Type("export: name", exported));
    STEP(session.Key("export: name", "Return"));
    STEP(session.WaitForDialogGone("export: file", kFileDialog));
    settings("export");
    ASSERT_TRUE(session.Failure().empty()) << session.Failure();
    // Below the range: the dialog says so and stays. The box completes "100" to its item
    // "1000" (Delete takes the completion back) and keeps Return for itself (Tab leaves it,
    // and Return then presses OK).
    STEP(session.Type("export: bit rate 100", "100"));
    STEP(session.Key("export: bit rate 100", "Delete"));
    STEP(session.Key("export: OK", "Tab"));
    STEP(session.Key("export: OK", "Return"));
    STEP(session.WaitForDialog("export: the range message", kSettingsMessage));
    STEP(session.Key("export: the range message", "Return"));
    STEP(session.WaitForDialogGone("export: the range message", kSettingsMessage));
    STEP(session.WaitForDialog("export: settings again", kSettings));
    // The box has the focus again with its text selected.
    STEP(session.Type("export: bit rate 2000", "2000"));
    STEP(session.Key("export: OK", "Tab"));
    STEP(session.Key("export: OK", "Return"));
    STEP(session.WaitForDialogGone("export: settings", kSettings));
    STEP(session.WaitForDialog("export: progress", kProgress));
    // A minute of 1280 x 800 takes a few seconds; more on a busy machine.
    STEP(session.WaitUntil(
        "export: done", "the progress window to close",
        [&] { return fs::exists(exported) && partialFile(out).empty(); },
        std::chrono::seconds(60)));
    STEP(session.WaitForDialogGone("export: done", kProgress));
    STEP(session.WaitUntil("export: written", "the exported file",
                           [&] { return fs::exists(exported); }));

    const t::MediaFileInfo probe = t::probeMediaFile(exported);
    EXPECT_EQ(probe.format, "asf");
    EXPECT_EQ(probe.videoCodec, "wmv2");
    EXPECT_EQ(probe.audioCodec, "wmav2");
    EXPECT_EQ(probe.width, kWidth);
    EXPECT_EQ(probe.height, kHeight);
    // Within a frame (200 ms at 5 frames a second) of the recording's length.
    EXPECT_NEAR(probe.duration, kSeconds, 0.2);
    // The profile beside it went with the export.
    EXPECT_FALSE(fs::exists(out + "/talk.prx"));

    // The same export again, cancelled once the file is half as long as the first.
    const std::uintmax_t half = fs::file_size(exported) / 2;
    STEP(session.FocusMain("export again"));
    STEP(session.Key("export again", "ctrl+e"));
    STEP(session.WaitForDialog("export again: file", kFileDialog));
    STEP(session.Key("export again: name", "ctrl+a"));
    STEP(session.Type("export again: name", cancelled));
    STEP(session.Key("export again: name", "Return"));
    STEP(session.WaitForDialogGone("export again: file", kFileDialog));
    settings("export again");
    STEP(session.Type("export again: bit rate 2000", "2000"));
    STEP(session.Key("export again: OK", "Tab"));
    STEP(session.Key("export again: OK", "Return"));
    STEP(session.WaitForDialog("export again: progress", kProgress));
    STEP(session.WaitUntil(
        "export again: half way", "the file to reach half the first one's size",
        [&] {
            const std::string partial = partialFile(out);
            std::error_code error;
            return !partial.empty() && fs::file_size(partial, error) >= half && !error;
        },
        std::chrono::seconds(30)));
    STEP(session.Key("export again: cancel", "Escape"));
    STEP(session.WaitForDialogGone("export again: cancelled", kProgress));
    // The editor says the export did not finish.
    STEP(session.WaitForDialog("export again: cancelled", kTitle));
    STEP(session.Key("export again: cancelled", "Return"));
    STEP(session.WaitForDialogGone("export again: cancelled", kTitle));
    // Nothing of the cancelled export is left: no file, no profile, no partial file.
    STEP(session.WaitUntil("export again: cleaned up", "the folder to hold the first export only",
                           [&] { return filesIn(out) == std::vector<std::string>{"talk.wmv"}; }));
    EXPECT_EQ(filesIn(out), std::vector<std::string>{"talk.wmv"});

    STEP(session.FocusMain("exit"));
    STEP(session.Key("exit", "ctrl+q"));
    int status = -1;
    STEP(session.WaitForExit("exit", &status));
    EXPECT_EQ(status, 0) << session.ErrorOutput();
}

} // namespace
