/*
 * Works out which buttons and menu items are enabled from a snapshot of the editor, keeping no
 * state between calls. Each function returns a new map keyed by command. The toolbar function
 * fills in the same commands with or without an open file, so no button is left without a state.
 */
#include "ButtonStates.h"

namespace norvi::editor {

std::map<int, ButtonState> ComputeToolbarStates(const EnablingInput& in) {
    std::map<int, ButtonState> s;
    // A disabled button is never shown pressed, whatever the caller passes.
    const auto set = [&s](int id, bool enabled, bool pressed = false) {
        s[id] = ButtonState{enabled, enabled && pressed};
    };
    set(cmd::kOpen, true);
    if (!in.fileOpen) {
        for (int id : {cmd::kSave, cmd::kCut, cmd::kCopy, cmd::kPaste, cmd::kExport, cmd::kPlay,
                       cmd::kPause, cmd::kStop, cmd::kBack, cmd::kForward, cmd::kDubbing})
            set(id, false);
        return s;
    }
    const bool channel = in.videoOn || in.audioOn;
    set(cmd::kSave, in.modified && in.writable);
    set(cmd::kCut, in.selection && channel);
    set(cmd::kCopy, in.selection && channel);
    set(cmd::kPaste, in.canPaste);
    // As the timeline's menu item: the speech of a recording with sound switched on.
    set(cmd::kDubbing, in.total >= 100 && in.audioOn);
    set(cmd::kExport, true);
    // Paused playback still counts as playing: Pause stays enabled and is shown pressed. Without
    // playing, the paused flag has no effect.
    if (in.playing) {
        set(cmd::kPlay, false);
        set(cmd::kPause, true, in.paused);
        set(cmd::kStop, true);
        set(cmd::kBack, true);
        set(cmd::kForward, in.position < in.total);
    } else {
        set(cmd::kPlay, in.total >= 100);
        for (int id : {cmd::kPause, cmd::kStop, cmd::kBack, cmd::kForward})
            set(id, false);
    }
    return s;
}

std::map<int, ButtonState> ComputeSegmentButtonStates(const EnablingInput& in) {
    std::map<int, ButtonState> s{{cmd::kPrevSegmentButton, {}}, {cmd::kNextSegmentButton, {}}};
    if (!in.playing || in.segments <= 0)
        return s;
    // With a first segment ending at 500 and a last one starting at 900, Previous is enabled from
    // position 500 and Next up to 899.
    s[cmd::kPrevSegmentButton].enabled = in.position >= in.firstSegmentEnd;
    s[cmd::kNextSegmentButton].enabled = in.position < in.lastSegmentStart;
    return s;
}

std::map<int, bool> ComputeMenuStates(int position, const EnablingInput& in, bool helpPresent) {
    switch (position) {
    case 0:
        return {{cmd::kSave, in.fileOpen && in.modified && in.writable},
                {cmd::kSaveAs, in.fileOpen},
                {cmd::kClose, in.fileOpen},
                {cmd::kExport, in.fileOpen},
                {cmd::kFileInfo, in.fileOpen}};
    case 1:
        return {{cmd::kUndo, in.fileOpen && in.modified}};
    case 4:
        return {{cmd::kHelp, helpPresent}};
    default:
        return {};
    }
}

} // namespace norvi::editor
