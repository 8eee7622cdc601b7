/*
 * Checks which toolbar buttons, segment buttons and menu items are enabled for a given editor
 * state. Each test starts from an EnablingInput, usually that of openFile(), changes a few fields
 * and compares the computed states with the expected ids. No window is needed, since the functions
 * under test take plain values and return maps.
 */
#include "ButtonStates.h"

#include <gtest/gtest.h>
#include <set>

namespace {

using namespace norvi::editor;

// Reduces the states to the ids that are enabled, so that a comparison fails for a button wrongly
// on as well as for one wrongly off.
std::set<int> enabledOf(const std::map<int, ButtonState>& states) {
    std::set<int> out;
    for (const auto& [id, s] : states)
        if (s.enabled)
            out.insert(id);
    return out;
}

// The common starting point: a stopped recording of 30 seconds with both channels on and nothing
// modified, selected or ready to paste. The writable field keeps its default, with which the
// modified case below expects Save to be enabled.
EnablingInput openFile() {
    EnablingInput in;
    in.fileOpen = true;
    in.total = 30000;
    in.videoOn = in.audioOn = true;
    return in;
}

TEST(ButtonStates, ToolbarsFollowTheState) {
    using namespace cmd;
    struct Case {
        const char* name;
        EnablingInput in;
        std::set<int> enabled;
    };
    std::vector<Case> cases;
    cases.push_back({"no file", EnablingInput{}, {kOpen}});
    {
        // The other flags are set while fileOpen stays false, which shows that an open file is the
        // precondition for everything but Open.
        EnablingInput in;
        in.modified = true;
        in.selection = true;
        in.canPaste = true;
        in.playing = true;
        cases.push_back({"no file ignores the rest", in, {kOpen}});
    }
    cases.push_back({"open, stopped", openFile(), {kOpen, kPlay, kDubbing}});
    {
        // 99 and 100 enclose the limit: Play and Dubbing need a total of at least 100.
        auto in = openFile();
        in.total = 99;
        cases.push_back({"shorter than 100 ms", in, {kOpen}});
    }
    {
        auto in = openFile();
        in.total = 100;
        cases.push_back({"exactly 100 ms", in, {kOpen, kPlay, kDubbing}});
    }
    {
        auto in = openFile();
        in.modified = true;
        cases.push_back({"modified", in, {kOpen, kSave, kPlay, kDubbing}});
        // The input is copied into the table by push_back, so changing it further does not touch
        // the case already added.
        in.writable = false;
        cases.push_back({"modified, read-only", in, {kOpen, kPlay, kDubbing}});
    }
    {
        auto in = openFile();
        in.selection = true;
        cases.push_back({"selection", in, {kOpen, kCut, kCopy, kPlay, kDubbing}});
        // Cut and Copy need at least one channel and Dubbing needs audio, which the next two cases
        // separate by turning on one channel at a time. Play stays enabled without either.
        in.videoOn = in.audioOn = false;
        cases.push_back({"selection, no channel", in, {kOpen, kPlay}});
        in.audioOn = true;
        cases.push_back({"selection, audio only", in, {kOpen, kCut, kCopy, kPlay, kDubbing}});
        in.audioOn = false;
        in.videoOn = true;
        cases.push_back({"selection, video only", in, {kOpen, kCut, kCopy, kPlay}});
    }
    {
        auto in = openFile();
        in.canPaste = true;
        cases.push_back({"slot pasteable", in, {kOpen, kPaste, kPlay, kDubbing}});
    }
    {
        auto in = openFile();
        // Playing replaces Play with Pause, Stop and Back. Forward also needs room ahead: it is on
        // at 5000 of 30000 and off at 30000.
        in.playing = true;
        in.position = 5000;
        cases.push_back({"playing", in, {kOpen, kPause, kStop, kBack, kForward, kDubbing}});
        in.position = 30000;
        cases.push_back({"playing at the end", in, {kOpen, kPause, kStop, kBack, kDubbing}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Export needs an open recording only: it stops a preview first.
        std::set<int> enabled = c.enabled;
        // Added here instead of in each row, and so also expected for the recording of 99 ms.
        if (c.in.fileOpen)
            enabled.insert(kExport);
        EXPECT_EQ(enabledOf(ComputeToolbarStates(c.in)), enabled);
    }
}

TEST(ButtonStates, PauseIsPressedOnlyWhilePaused) {
    auto in = openFile();
    // Playing alone must not press the button, so the same input is tried before and after paused
    // is set.
    in.playing = true;
    EXPECT_FALSE(ComputeToolbarStates(in)[cmd::kPause].pressed);
    in.paused = true;
    EXPECT_TRUE(ComputeToolbarStates(in)[cmd::kPause].pressed);
}

TEST(ButtonStates, SegmentButtons) {
    using namespace cmd;
    struct Case {
        const char* name;
        bool playing;
        int segments;
        std::uint32_t position;
        std::set<int> enabled;
    };
    // Segments 2000-4000 and 10000-12000.
    const Case cases[] = {
        {"not playing", false, 2, 5000, {}},
        {"no segments", true, 0, 5000, {}},
        {"before the first end", true, 2, 3999, {kNextSegmentButton}},
        {"at the first end", true, 2, 4000, {kPrevSegmentButton, kNextSegmentButton}},
        {"at the last start", true, 2, 10000, {kPrevSegmentButton}},
    };
    // Previous needs a position at or after the first segment's end, Next one before the last
    // segment's start. So 3999 gives only Next, 4000 gives both and 10000 gives only Previous.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = openFile();
        in.playing = c.playing;
        // The bounds below are filled in even for the row with 0 segments, where position 5000
        // would otherwise enable both buttons; the count has to rule them out.
        in.segments = c.segments;
        in.firstSegmentEnd = 4000;
        in.lastSegmentStart = 10000;
        in.position = c.position;
        EXPECT_EQ(enabledOf(ComputeSegmentButtonStates(in)), c.enabled);
    }
}

TEST(ButtonStates, MenusByPosition) {
    using namespace cmd;
    EnablingInput none;
    auto open = openFile();
    auto modified = openFile();
    modified.modified = true;
    // Copied from modified, so that the two differ in writable only and the Save checks below
    // isolate that field.
    auto readOnly = modified;
    readOnly.writable = false;

    // The first argument is the menu's position. Comparing the whole map also catches an item too
    // many or too few.
    EXPECT_EQ(ComputeMenuStates(0, none, true), (std::map<int, bool>{{kSave, false},
                                                                     {kSaveAs, false},
                                                                     {kClose, false},
                                                                     {kExport, false},
                                                                     {kFileInfo, false}}));
    EXPECT_EQ(
        ComputeMenuStates(0, open, true),
        (std::map<int, bool>{
            {kSave, false}, {kSaveAs, true}, {kClose, true}, {kExport, true}, {kFileInfo, true}}));
    EXPECT_TRUE(ComputeMenuStates(0, modified, true)[kSave]);
    EXPECT_FALSE(ComputeMenuStates(0, readOnly, true)[kSave]);
    // Undo follows modified: the same open file has it off before a change and on after one.
    EXPECT_FALSE(ComputeMenuStates(1, open, true)[kUndo]);
    EXPECT_TRUE(ComputeMenuStates(1, modified, true)[kUndo]);
    EXPECT_TRUE(ComputeMenuStates(2, open, true).empty());
    EXPECT_TRUE(ComputeMenuStates(3, open, true).empty());
    // Help depends on the third argument and not on a file: it is on with nothing open, and off
    // for an open file when the argument is false.
    EXPECT_TRUE(ComputeMenuStates(4, none, true)[kHelp]);
    EXPECT_FALSE(ComputeMenuStates(4, open, false)[kHelp]);
}

} // namespace
