// Which toolbar buttons and menu items the main window enables in which state.
#pragma once

#include <cstdint>
#include <map>

namespace norvi::editor {

// Commands of the main window.
namespace cmd {
inline constexpr int kExit = 2, kAudio = 1001, kVideo = 1002, kMute = 1023;
inline constexpr int kOpen = 2110, kSave = 2112, kSaveAs = 2113, kExitMenu = 2114, kUndo = 2115,
                     kCut = 2117, kCopy = 2118, kPaste = 2119, kRemoveFrames = 2120,
                     kSelectAll = 2121, kNewSegment = 2124, kEditSegment = 2126, kInsertFile = 2131,
                     kShowPosition = 2140, kPlay = 2141, kPause = 2142, kGoStart = 2144,
                     kGoEnd = 2145, kPrevSegment = 2146, kNextSegment = 2147, kHelp = 2150,
                     kAbout = 2151, kFileInfo = 2153, kDubbing = 2154, kScrollToPosition = 2156,
                     kDeleteSegment = 2157, kExport = 2262, kRefreshButtons = 2295, kBack = 32773,
                     kPrevSegmentButton = 32775, kNextSegmentButton = 32776, kForward = 32777,
                     kMarker = 32792, kClose = 32795, kStop = 32796;
} // namespace cmd

struct ButtonState {
    bool enabled = false;
    bool pressed = false;
    bool operator==(const ButtonState&) const = default;
};

struct EnablingInput {
    bool fileOpen = false;
    bool playing = false;
    bool paused = false;
    bool modified = false;
    bool writable = true;
    bool selection = false;
    bool videoOn = false;
    bool audioOn = false;
    bool canPaste = false;
    std::uint32_t total = 0;
    std::uint32_t position = 0;
    // Segment list: count, end of the first and start of the last segment.
    int segments = 0;
    std::uint32_t firstSegmentEnd = 0;
    std::uint32_t lastSegmentStart = 0;
};

// Edit and transport toolbar buttons, by command.
std::map<int, ButtonState> ComputeToolbarStates(const EnablingInput& in);
// The two segment navigation buttons (32775, 32776).
std::map<int, ButtonState> ComputeSegmentButtonStates(const EnablingInput& in);
// Items of the menu bar's drop-down at position, by command; items not listed are left
// to the timeline or always enabled.
std::map<int, bool> ComputeMenuStates(int position, const EnablingInput& in, bool helpPresent);
} // namespace norvi::editor
