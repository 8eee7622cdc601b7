// The editor program end to end, as a user works with it: a recording opened from the
// command line, a stretch selected with the mouse, removed and the removal undone, another
// recording inserted, a segment and a marker added, the result saved under a new name,
// closed and opened again. The saved file is then read back with the command-line tool.
#include "EditorSession.h"

#include "DubPanelDlg.h"
#include "EditorMediaCtrl.h"
#include "MainLayout.h"
#include "speechcodec/Wave.h"
#include "testsupport/FileBytes.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/MuLawWave.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToneAnalysis.h"

#include <QRect>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace norvi;
using namespace norvi::session;
using editor::CEditorMediaCtrl;
namespace t = norvi::test;

// The editor's title and the caption of its message boxes (text 15002).
constexpr char kTitle[] = "Norvi Studio";

std::string mainTitle(const std::string& fileName) {
    return fileName + " - " + kTitle;
}

struct Item {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::string name;
    bool operator==(const Item&) const = default;
};

void PrintTo(const Item& item, std::ostream* out) {
    *out << "{" << item.start << ", " << item.end << ", \"" << item.name << "\"}";
}

struct Info {
    std::uint32_t duration = 0;
    std::vector<Item> segments;
    std::vector<Item> markers;
};

// norvi info --json; a failure leaves the duration 0 and says why in *error.
Info readInfo(const std::string& path, const std::string& scratch, std::string* error) {
    Info info;
    const t::ProgramRun run =
        t::runProgram(t::buildProgram("norvi"), {"info", path, "--json"}, scratch);
    if (run.status != 0) {
        *error = "norvi info " + path + " failed: " + run.err;
        return info;
    }
    std::smatch m;
    if (!std::regex_search(run.out, m, std::regex("\"duration_ms\":([0-9]+)"))) {
        *error = "no duration in: " + run.out;
        return info;
    }
    info.duration = static_cast<std::uint32_t>(std::stoul(m[1]));
    const std::regex segment(
        R"re(\{"start_ms":([0-9]+),"end_ms":([0-9]+),"name":"((?:[^"\\]|\\.)*)"\})re");
    for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), segment);
         it != std::sregex_iterator(); ++it)
        info.segments.push_back({static_cast<std::uint32_t>(std::stoul((*it)[1])),
                                 static_cast<std::uint32_t>(std::stoul((*it)[2])), (*it)[3]});
    const std::regex marker(R"re(\{"time_ms":([0-9]+),"text":"((?:[^"\\]|\\.)*)"\})re");
    for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), marker);
         it != std::sregex_iterator(); ++it)
        info.markers.push_back({static_cast<std::uint32_t>(std::stoul((*it)[1])), 0, (*it)[2]});
    return info;
}

// Where the main window shows the timeline and where a time lies on it, from the window's
// own layout and the timeline's scale.
class TimelineGeometry {
public:
    TimelineGeometry(const XGeometry& window, std::uint32_t total) {
        // The client area ends at the window's bottom edge and the layout anchors the
        // timeline there, so the menu bar's height above it does not matter.
        editor::MainLayoutInput in;
        in.client = QRect(0, 0, window.width, window.height);
        // The window's own test for the timeline's scroll bar.
        fits_ = CEditorMediaCtrl::ContentWidthFor(total) <= window.width - 28;
        in.timelineScrolls = !fits_;
        rect_ = editor::ComputeMainLayout(in).timeline;
    }

    // The whole recording is in view: nothing has scrolled it, so time 0 is at the left.
    bool Fits() const { return fits_; }
    int X(std::uint32_t ms) const {
        return rect_.x() + CEditorMediaCtrl::kLeft +
               static_cast<int>(std::int64_t(ms) * CEditorMediaCtrl::kCell /
                                std::int64_t(CEditorMediaCtrl::kStep));
    }
    // The middle of the picture row, below the ruler.
    int PictureY() const {
        return rect_.y() + (CEditorMediaCtrl::kRulerBottom + CEditorMediaCtrl::kVideoBottom) / 2;
    }

private:
    QRect rect_;
    bool fits_ = false;
};

#define STEP(call) ASSERT_TRUE(call) << session.Failure()

TEST(EditorSession, EditsSavesAndReopensARecordingThroughTheUserInterface) {
    t::TempDir dir;
    const std::string original = dir.path("talk.nrf");
    const std::string addition = dir.path("intro.nrf");
    const std::string saved = dir.path("edited.nrf");
    for (const auto& [path, seconds, seed] :
         {std::tuple{original, "40", "11"}, std::tuple{addition, "20", "12"}}) {
        const t::ProgramRun made = t::runProgram(
            t::buildProgram("norvi"),
            {"make", path, "--duration", seconds, "--size", "640x480", "--tone", "--seed", seed},
            dir.dir());
        ASSERT_EQ(made.status, 0) << made.err;
    }
    std::string error;
    const Info before = readInfo(original, dir.dir(), &error);
    ASSERT_EQ(before.duration, 40000u) << error;
    const Info inserted = readInfo(addition, dir.dir(), &error);
    ASSERT_EQ(inserted.duration, 20000u) << error;
    const std::vector<std::uint8_t> originalBytes = t::readFileBytes(original);
    const std::vector<std::uint8_t> additionBytes = t::readFileBytes(addition);

    EditorSession session(dir.path("session"));
    session.SetMessageTitle(kTitle);
    STEP(session.StartDisplay());
    STEP(session.StartEditor({original}));
    STEP(session.WaitForMainWindow("open from the command line", mainTitle("talk.nrf")));

    // Remove 10 s to 20 s, selected by a drag over the picture row.
    {
        const TimelineGeometry timeline(session.MainGeometry(), before.duration);
        ASSERT_TRUE(timeline.Fits());
        STEP(session.Drag("select 10 s to 20 s", timeline.X(10000), timeline.PictureY(),
                          timeline.X(20000), timeline.PictureY()));
    }
    STEP(session.Key("remove frames", "Delete"));
    STEP(session.WaitForDialog("remove frames", "Remove Frames"));
    // Without a selection OK would answer with a message box instead of closing.
    STEP(session.Key("remove frames: OK", "Return"));
    STEP(session.WaitForDialogGone("remove frames: OK", "Remove Frames"));
    // The recording has changes now: exiting asks about them; Escape cancels the exit.
    STEP(session.FocusMain("exit with changes"));
    STEP(session.Key("exit with changes", "ctrl+q"));
    STEP(session.WaitForDialog("exit with changes", kTitle));
    STEP(session.Key("exit with changes: cancel", "Escape"));
    STEP(session.WaitForDialogGone("exit with changes: cancel", kTitle));
    STEP(session.FocusMain("undo"));
    STEP(session.Key("undo", "ctrl+z"));

    // Insert the other recording at the position, which the undo put back to 0.
    STEP(session.Key("insert file", "ctrl+shift+i"));
    STEP(session.WaitForDialog("insert file", "Insert File"));
    STEP(session.Key("insert file: OK", "Return"));
    STEP(session.WaitForDialog("insert file: choose", "Open"));
    STEP(session.Type("insert file: choose", addition));
    STEP(session.Key("insert file: choose", "Return"));
    STEP(session.WaitForDialogGone("insert file: choose", "Open"));
    STEP(session.WaitForDialogGone("insert file: done", "Insert File"));

    const std::uint32_t total = before.duration + inserted.duration;
    const TimelineGeometry timeline(session.MainGeometry(), total);
    ASSERT_TRUE(timeline.Fits());
    // A segment over the selection 20 s to 30 s.
    STEP(session.Drag("select 20 s to 30 s", timeline.X(20000), timeline.PictureY(),
                      timeline.X(30000), timeline.PictureY()));
    STEP(session.FocusMain("new segment"));
    STEP(session.Key("new segment", "ctrl+n"));
    STEP(session.WaitForDialog("new segment", "New Segment"));
    STEP(session.Key("new segment: name", "ctrl+a"));
    STEP(session.Type("new segment: name", "Opening scene"));
    STEP(session.Key("new segment: OK", "Return"));
    STEP(session.WaitForDialogGone("new segment: OK", "New Segment"));
    // A marker at the position a double click puts at 45 s.
    STEP(session.DoubleClick("position at 45 s", timeline.X(45000), timeline.PictureY()));
    STEP(session.FocusMain("marker"));
    STEP(session.Key("marker", "ctrl+m"));
    STEP(session.WaitForDialog("marker", "New Marker"));
    STEP(session.Key("marker: name", "ctrl+a"));
    STEP(session.Type("marker: name", "Look here"));
    STEP(session.Key("marker: OK", "Return"));
    STEP(session.WaitForDialogGone("marker: OK", "New Marker"));

    STEP(session.FocusMain("save as"));
    STEP(session.Key("save as", "ctrl+shift+s"));
    STEP(session.WaitForDialog("save as", "Save As"));
    STEP(session.Type("save as: name", saved));
    STEP(session.Key("save as: save", "Return"));
    STEP(session.WaitForDialogGone("save as: save", "Save As"));
    STEP(session.WaitForMainTitle("save as: saved", mainTitle("edited.nrf")));

    // Saved: closing asks nothing.
    STEP(session.FocusMain("close"));
    STEP(session.Key("close", "ctrl+w"));
    STEP(session.WaitForMainTitle("close", kTitle));
    STEP(session.Key("open", "ctrl+o"));
    STEP(session.WaitForDialog("open", "Open"));
    STEP(session.Type("open: name", saved));
    STEP(session.Key("open: open", "Return"));
    STEP(session.WaitForDialogGone("open: open", "Open"));
    STEP(session.WaitForMainTitle("open: opened", mainTitle("edited.nrf")));
    STEP(session.FocusMain("exit"));
    STEP(session.Key("exit", "ctrl+q"));
    int status = -1;
    STEP(session.WaitForExit("exit", &status));
    EXPECT_EQ(status, 0) << session.ErrorOutput();

    const Info after = readInfo(saved, dir.dir(), &error);
    EXPECT_EQ(after.duration, total) << error;
    EXPECT_EQ(after.segments, (std::vector<Item>{{20000, 30000, "Opening scene"}}));
    EXPECT_EQ(after.markers, (std::vector<Item>{{45000, 0, "Look here"}}));
    EXPECT_EQ(t::readFileBytes(original), originalBytes);
    EXPECT_EQ(t::readFileBytes(addition), additionBytes);
    // Working copies, scratch and insert sources go with the recordings that made them.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(session.EditorTmpDir()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
}

// norvi audio of a recording: its speech at 8 kHz, each record at its place.
std::vector<std::int16_t> speechOf(const std::string& recording, const std::string& folder) {
    const std::string wave = recording + ".speech.wav";
    const t::ProgramRun run =
        t::runProgram(t::buildProgram("norvi"), {"audio", recording, wave}, folder);
    EXPECT_EQ(run.status, 0) << run.err;
    speech::Wave read;
    EXPECT_EQ(speech::readWave(wave, &read), "");
    std::filesystem::remove(wave);
    return read.samples;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A narration spoken over 10 s to 20 s through the narration panel: the microphone is a
// wave file of a 1 kHz tone and the recording mixer a file. The panel is recorded, paused
// for a second, resumed and left to the end of the stretch; its slider moved by the
// keyboard sets the mixer and the stored volume, and follows the mixer when another program
// changes it. The saved recording has the tone in the stretch and the original speech
// around it.
TEST(EditorSession, DubsANarrationThroughThePanel) {
    t::TempDir dir;
    const std::string original = dir.path("talk.nrf");
    const std::string saved = dir.path("dubbed.nrf");
    const t::ProgramRun made = t::runProgram(
        t::buildProgram("norvi"),
        {"make", original, "--duration", "30", "--size", "640x480", "--tone", "--seed", "21"},
        dir.dir());
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string microphone = dir.path("microphone.wav");
    t::writeFileBytes(microphone, t::pcm16WaveBytes(t::tone(1000, 8000, 8000 * 60)));
    const std::vector<std::uint8_t> originalBytes = t::readFileBytes(original);

    EditorSession session(dir.path("session"));
    session.SetMessageTitle(kTitle);
    session.SetAudioDevice("wav:" + dir.path("heard.wav") + "," + microphone);
    const std::string mixer = session.MixerPath();
    std::ofstream(mixer) << "volume 0 65535 65535\ncapture 0 65535 65535\nmic 0 65535 32768\n";
    STEP(session.StartDisplay());
    STEP(session.StartEditor({original}));
    STEP(session.WaitForMainWindow("open from the command line", mainTitle("talk.nrf")));
    {
        const TimelineGeometry timeline(session.MainGeometry(), 30000);
        ASSERT_TRUE(timeline.Fits());
        STEP(session.Drag("select 10 s to 20 s", timeline.X(10000), timeline.PictureY(),
                          timeline.X(20000), timeline.PictureY()));
    }
    STEP(session.FocusMain("audio dubbing"));
    STEP(session.Key("audio dubbing", "ctrl+d"));
    STEP(session.WaitForDialog("audio dubbing", "Audio Dubbing"));
    // Narration is the source the dialog starts with.
    STEP(session.Key("audio dubbing: OK", "Return"));
    STEP(session.WaitForDialogGone("audio dubbing: OK", "Audio Dubbing"));
    STEP(session.WaitForDialog("narration panel", "Narration"));

    // The slider has the focus: Ctrl+Up raises the microphone from half to 59 %.
    STEP(session.Key("volume up", "ctrl+Up"));
    const std::string store = dir.path("session") + "/home/.config/norvi/user-store";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fileText(store).find("Record.Volume\ts\t59") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(fileText(store).find("Record.Volume\ts\t59"), std::string::npos) << fileText(store);
    EXPECT_EQ(fileText(mixer), "volume 0 65535 65535\ncapture 0 65535 65535\nmic 0 65535 38666\n");

    // Another program sets the microphone to a quarter while the panel is open (a new file
    // put in place, as mixer tools do): the slider's thumb moves on the screen, and one
    // step up from where it went, 24 (the level read through two lines is truncated),
    // gives 34; had it stayed at 59 the step would give 69.
    const QRect sliderRect = editor::CDubPanelDlg::SliderRect();
    const auto sliderPixels = [&] {
        return session.Pixels("Narration", sliderRect.x(), sliderRect.y(), sliderRect.width(),
                              sliderRect.height());
    };
    const std::string at59 = sliderPixels();
    ASSERT_FALSE(at59.empty()) << "no screenshot of the slider";
    std::ofstream(mixer + ".new") << "volume 0 65535 65535\ncapture 0 65535 65535\n"
                                     "mic 0 65535 16384\n";
    std::filesystem::rename(mixer + ".new", mixer);
    STEP(session.WaitUntil("mixer set elsewhere", "the slider's thumb to move", [&] {
        const std::string now = sliderPixels();
        return !now.empty() && now != at59;
    }));
    STEP(session.Key("volume up from the mixer's level", "ctrl+Up"));
    STEP(session.WaitUntil("volume up from the mixer's level", "the stored volume 34", [&] {
        return fileText(store).find("Record.Volume\ts\t34") != std::string::npos;
    }));
    EXPECT_EQ(fileText(mixer), "volume 0 65535 65535\ncapture 0 65535 65535\nmic 0 65535 22282\n");

    // Record (the first of the panel's buttons): the panel goes to the screen's corner.
    STEP(session.ClickIn("record", "Narration", 15, 14));
    const auto cornerDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<XGeometry> panel;
    while (std::chrono::steady_clock::now() < cornerDeadline) {
        panel = session.WindowGeometry("Narration");
        if (panel && panel->x + panel->width == 1280 && panel->y + panel->height == 1024)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->x + panel->width, 1280);
    EXPECT_EQ(panel->y + panel->height, 1024);
    EXPECT_EQ(panel->width, 129);
    EXPECT_EQ(panel->height, 99);
    // Pause for a second, then go on; the narration ends with the stretch.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    STEP(session.ClickIn("pause", "Narration", 37, 14));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    STEP(session.ClickIn("resume", "Narration", 37, 14));
    STEP(session.WaitForDialog("narration finished", "Norvi recordings", std::chrono::seconds(30)));
    STEP(session.Key("narration finished: OK", "Return"));
    STEP(session.WaitForDialogGone("narration finished: OK", "Norvi recordings"));
    STEP(session.WaitForDialogGone("narration panel closed", "Narration"));

    STEP(session.FocusMain("save as"));
    STEP(session.Key("save as", "ctrl+shift+s"));
    STEP(session.WaitForDialog("save as", "Save As"));
    STEP(session.Type("save as: name", saved));
    STEP(session.Key("save as: save", "Return"));
    STEP(session.WaitForDialogGone("save as: save", "Save As"));
    STEP(session.WaitForMainTitle("save as: saved", mainTitle("dubbed.nrf")));
    STEP(session.FocusMain("exit"));
    STEP(session.Key("exit", "ctrl+q"));
    int status = -1;
    STEP(session.WaitForExit("exit", &status));
    EXPECT_EQ(status, 0) << session.ErrorOutput();

    std::string error;
    EXPECT_EQ(readInfo(saved, dir.dir(), &error).duration, 30000u) << error;
    EXPECT_EQ(t::readFileBytes(original), originalBytes);
    const std::vector<std::int16_t> before = speechOf(original, dir.dir());
    const std::vector<std::int16_t> after = speechOf(saved, dir.dir());
    ASSERT_EQ(after.size(), before.size());
    const auto at = [](std::uint32_t ms) { return std::size_t(ms) * 8; };
    // The tone throughout the stretch, a quarter of a second at a time: G.723.1 codes a
    // pure tone with some noise, and the decoder leaves a click here and there.
    int toneParts = 0;
    int loudParts = 0;
    int parts = 0;
    for (std::uint32_t ms = 10100; ms + 250 <= 19800; ms += 250, ++parts) {
        const std::span<const std::int16_t> part(after.data() + at(ms), at(250));
        toneParts += t::powerShareAt(part, 1000) > 0.8 ? 1 : 0;
        loudParts += t::rms(part) > 1000 ? 1 : 0;
        EXPECT_GT(t::rms(part), 300) << ms;
    }
    EXPECT_GE(toneParts * 10, parts * 8) << toneParts << " of " << parts;
    EXPECT_GE(loudParts * 10, parts * 9) << loudParts << " of " << parts;
    // Speech is replaced in whole 300 ms packets: from the packet at 9.9 s to the one that
    // ends at 20.1 s. Before that the speech is the original's to the sample; after it the
    // decoder starts afresh on the original's packets, comes within a few steps of the
    // original once the first packet is through (the decoder's state carries from packet
    // to packet, so a few steps of difference remain).
    for (std::size_t i = 0; i < at(9900); ++i)
        ASSERT_EQ(after[i], before[i]) << "sample " << i;
    for (std::size_t i = at(20400); i < before.size(); ++i)
        ASSERT_LE(std::abs(after[i] - before[i]), 64) << "sample " << i;
    // The narration file and every working copy went with the recording.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(session.EditorTmpDir()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
}

// A stretch whose start is typed equal to its end is refused with its message; the dialog
// stays, and after it is cancelled the recording is as it was: the editor exits without
// asking about changes.
TEST(EditorSession, RefusesADubbingThatStartsWhereItEnds) {
    t::TempDir dir;
    const std::string original = dir.path("talk.nrf");
    const t::ProgramRun made = t::runProgram(
        t::buildProgram("norvi"),
        {"make", original, "--duration", "30", "--size", "640x480", "--tone", "--seed", "23"},
        dir.dir());
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<std::uint8_t> originalBytes = t::readFileBytes(original);

    EditorSession session(dir.path("session"));
    session.SetMessageTitle(kTitle);
    STEP(session.StartDisplay());
    STEP(session.StartEditor({original}));
    STEP(session.WaitForMainWindow("open from the command line", mainTitle("talk.nrf")));
    {
        const TimelineGeometry timeline(session.MainGeometry(), 30000);
        ASSERT_TRUE(timeline.Fits());
        STEP(session.Drag("select 12 s to 16 s", timeline.X(12000), timeline.PictureY(),
                          timeline.X(16000), timeline.PictureY()));
    }
    STEP(session.FocusMain("audio dubbing"));
    STEP(session.Key("audio dubbing", "ctrl+d"));
    STEP(session.WaitForDialog("audio dubbing", "Audio Dubbing"));
    // Both time fields (where the dialog's template puts them) typed as 0:00:12.0: a click
    // in the field, the caret to its start, on to the seconds, "12", past the point, "0".
    for (const auto& [field, y] : {std::pair{"start", 23}, std::pair{"end", 53}}) {
        const std::string step = std::string("type the ") + field;
        STEP(session.ClickIn(step, "Audio Dubbing", 130, y));
        for (int i = 0; i < 10; ++i)
            STEP(session.Key(step, "Left"));
        for (int i = 0; i < 6; ++i)
            STEP(session.Key(step, "Right"));
        STEP(session.Type(step, "12"));
        STEP(session.Key(step, "Right"));
        STEP(session.Type(step, "0"));
    }
    // Narration, the source the dialog starts with, would open its panel on OK; instead
    // the message comes (text 15146 under caption 15073; the only other message under that
    // caption is for an end past the recording's, 30 s here).
    STEP(session.Key("audio dubbing: OK", "Return"));
    STEP(session.WaitForDialog("start equal to end: message", "Norvi recordings"));
    STEP(session.Key("start equal to end: message OK", "Return"));
    STEP(session.WaitForDialogGone("start equal to end: message OK", "Norvi recordings"));
    STEP(session.WaitForDialog("start equal to end: the dialog stays", "Audio Dubbing"));
    STEP(session.Key("audio dubbing: cancel", "Escape"));
    STEP(session.WaitForDialogGone("audio dubbing: cancel", "Audio Dubbing"));

    // With a change the exit would ask first and the editor would not end.
    STEP(session.FocusMain("exit"));
    STEP(session.Key("exit", "ctrl+q"));
    int status = -1;
    STEP(session.WaitForExit("exit", &status));
    EXPECT_EQ(status, 0) << session.ErrorOutput();
    EXPECT_EQ(t::readFileBytes(original), originalBytes);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(session.EditorTmpDir()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
}

// Sound files as the source: a µ-law wave and an MP3 dub two stretches; a missing file and
// a text file named .wav are refused with one message each and change nothing.
TEST(EditorSession, DubsSoundFilesAndRefusesWhatIsNoSound) {
    t::TempDir dir;
    const std::string original = dir.path("talk.nrf");
    const std::string saved = dir.path("dubbed.nrf");
    const t::ProgramRun made = t::runProgram(
        t::buildProgram("norvi"),
        {"make", original, "--duration", "30", "--size", "640x480", "--tone", "--seed", "22"},
        dir.dir());
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string muLaw = dir.path("voice.wav");
    t::writeFileBytes(muLaw, t::muLawWaveBytes(t::tone(1000, 8000, 8000 * 10)));
    const std::string mp3 = dir.path("voice.mp3");
    ASSERT_TRUE(
        t::writeAudioFile(mp3, "libmp3lame", 22050, t::tone(1000, 8000, 22050 * 10, 22050)));
    const std::string text = dir.path("notes.wav");
    std::ofstream(text) << "not sound at all";
    const std::vector<std::uint8_t> originalBytes = t::readFileBytes(original);
    const std::vector<std::uint8_t> muLawBytes = t::readFileBytes(muLaw);

    EditorSession session(dir.path("session"));
    session.SetMessageTitle(kTitle);
    STEP(session.StartDisplay());
    STEP(session.StartEditor({original}));
    STEP(session.WaitForMainWindow("open from the command line", mainTitle("talk.nrf")));
    const TimelineGeometry timeline(session.MainGeometry(), 30000);
    ASSERT_TRUE(timeline.Fits());
    // The dialog's sound file button and path field, where its template puts them.
    const auto dub = [&](const std::string& step, std::uint32_t from, std::uint32_t to,
                         const std::string& file) {
        return session.Drag(step + ": select", timeline.X(from), timeline.PictureY(),
                            timeline.X(to), timeline.PictureY()) &&
               session.FocusMain(step) && session.Key(step, "ctrl+d") &&
               session.WaitForDialog(step, "Audio Dubbing") &&
               session.ClickIn(step + ": sound file", "Audio Dubbing", 30, 112) &&
               session.ClickIn(step + ": path", "Audio Dubbing", 140, 139) &&
               session.Type(step + ": path", file) && session.Key(step + ": OK", "Return");
    };
    STEP(dub("µ-law wave", 2000, 6000, muLaw));
    STEP(session.WaitForDialogGone("µ-law wave: dubbed", "Audio Dubbing"));
    STEP(dub("mp3", 20000, 24000, mp3));
    STEP(session.WaitForDialogGone("mp3: dubbed", "Audio Dubbing"));
    for (const std::string& refused : {dir.path("absent.mp3"), text}) {
        STEP(dub("refused " + refused, 12000, 16000, refused));
        STEP(session.WaitForDialog("refused: message", kTitle));
        STEP(session.Key("refused: message OK", "Return"));
        STEP(session.WaitForDialogGone("refused: message OK", kTitle));
        STEP(session.WaitForDialog("refused: the dialog stays", "Audio Dubbing"));
        STEP(session.Key("refused: cancel", "Escape"));
        STEP(session.WaitForDialogGone("refused: cancel", "Audio Dubbing"));
    }

    STEP(session.FocusMain("save as"));
    STEP(session.Key("save as", "ctrl+shift+s"));
    STEP(session.WaitForDialog("save as", "Save As"));
    STEP(session.Type("save as: name", saved));
    STEP(session.Key("save as: save", "Return"));
    STEP(session.WaitForDialogGone("save as: save", "Save As"));
    STEP(session.WaitForMainTitle("save as: saved", mainTitle("dubbed.nrf")));
    STEP(session.FocusMain("exit"));
    STEP(session.Key("exit", "ctrl+q"));
    int status = -1;
    STEP(session.WaitForExit("exit", &status));
    EXPECT_EQ(status, 0) << session.ErrorOutput();

    std::string error;
    EXPECT_EQ(readInfo(saved, dir.dir(), &error).duration, 30000u) << error;
    EXPECT_EQ(t::readFileBytes(original), originalBytes);
    EXPECT_EQ(t::readFileBytes(muLaw), muLawBytes);
    const std::vector<std::int16_t> before = speechOf(original, dir.dir());
    const std::vector<std::int16_t> after = speechOf(saved, dir.dir());
    ASSERT_EQ(after.size(), before.size());
    const auto share = [&](const std::vector<std::int16_t>& pcm, std::uint32_t from,
                           std::uint32_t to) {
        return t::powerShareAt(
            std::span<const std::int16_t>(pcm.data() + from * 8, std::size_t(to - from) * 8), 1000);
    };
    EXPECT_GT(share(after, 2300, 5600), 0.8);
    EXPECT_GT(share(after, 20300, 23600), 0.8);
    // The refused stretch kept its speech: it differs from the tone as the original does.
    EXPECT_LT(share(after, 12300, 15600), 0.2);
    for (std::size_t i = 0; i < std::size_t(1800) * 8; ++i)
        ASSERT_EQ(after[i], before[i]) << "sample " << i;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(session.EditorTmpDir()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.dir()))
        if (entry.is_regular_file())
            files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"dubbed.nrf", "notes.wav", "talk.nrf", "voice.mp3",
                                               "voice.wav"}));
}

} // namespace
