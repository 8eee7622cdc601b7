// The editor program end to end, as a user works with it: a recording opened from the
// command line, a stretch selected with the mouse, removed and the removal undone, another
// recording inserted, a segment and a marker added, the result saved under a new name,
// closed and opened again. The saved file is then read back with the command-line tool.
#include "EditorSession.h"

#include "EditorMediaCtrl.h"
#include "MainLayout.h"
#include "testsupport/FileBytes.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"

#include <QRect>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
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

} // namespace
