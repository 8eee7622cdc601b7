// The real editor on a virtual X server of its own, driven as a user drives it: keys and
// mouse through xdotool, every step waiting for its visible effect up to a deadline. A
// failed step says which one, with the windows then open, a screenshot and the editor's
// own output.
#pragma once

#include "XDoTool.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/XvfbServer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvi::session {

// Generous for a loaded machine: a step that passes it has hung.
inline constexpr std::chrono::milliseconds kStepTimeout{10000};

class EditorSession {
public:
    // root: a folder of the test's own; the editor's home, runtime, temporary and log
    // files go below it.
    explicit EditorSession(std::string root);
    EditorSession(const EditorSession&) = delete;
    EditorSession& operator=(const EditorSession&) = delete;
    // The editor goes before the server it draws on.
    ~EditorSession();

    // The server and the tools; false when one is missing.
    bool StartDisplay();
    // norvistudio from NORVI_BIN_DIR with args.
    bool StartEditor(const std::vector<std::string>& args);
    // NORVI_AUDIO of the editor started next ("null" unless set).
    void SetAudioDevice(std::string value) { audio_ = std::move(value); }
    // The file of the mixer the editor uses (NORVI_MIXER).
    std::string MixerPath() const { return root_ + "/mixer"; }
    // The caption of the editor's message boxes: one that shows up while a step waits for
    // something else fails the step at once.
    void SetMessageTitle(std::string title) { messageTitle_ = std::move(title); }

    // Each step below returns false after recording the failure (Failure()).
    // The editor's main window, once it is shown with title.
    bool WaitForMainWindow(const std::string& step, const std::string& title);
    bool WaitForMainTitle(const std::string& step, const std::string& title);
    // A window other than the main one, shown with title, and given the focus.
    bool WaitForDialog(const std::string& step, const std::string& title);
    // The same with a deadline of its own, for what takes real time to come.
    bool WaitForDialog(const std::string& step, const std::string& title,
                       std::chrono::milliseconds timeout);
    // Where a window other than the main one with title lies on the screen.
    std::optional<XGeometry> WindowGeometry(const std::string& title);
    // The RGB bytes of a rectangle of the window other than the main one with title, as the
    // screen shows it now; empty when there is no such window or no screenshot.
    std::string Pixels(const std::string& title, int x, int y, int width, int height);
    // A click at a point of the window other than the main one with title.
    bool ClickIn(const std::string& step, const std::string& title, int x, int y);
    // Every window other than the main one with title gone.
    bool WaitForDialogGone(const std::string& step, const std::string& title);
    // The main window holds the focus again (dialogs that close leave none: there is no
    // window manager to pass it on).
    bool FocusMain(const std::string& step);
    bool Key(const std::string& step, const std::string& chord);
    bool Type(const std::string& step, const std::string& text);
    // Mouse actions at points of the main window.
    bool Drag(const std::string& step, int fromX, int fromY, int toX, int toY);
    bool DoubleClick(const std::string& step, int x, int y);
    // Any other condition of the session, polled up to timeout (the editor's messages and
    // its end fail the step as in the other waits).
    bool WaitUntil(const std::string& step, const std::string& what,
                   const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = kStepTimeout);
    // The editor ends by itself; *status is its exit status.
    bool WaitForExit(const std::string& step, int* status);

    const XGeometry& MainGeometry() const { return mainGeometry_; }
    const std::string& Failure() const { return failure_; }
    // The end of what the editor wrote to its error output.
    std::string ErrorOutput() const;
    // The environment every program of the session gets.
    const std::vector<std::string>& Environment() const { return environment_; }
    std::string EditorTmpDir() const { return root_ + "/tmp"; }

private:
    // done gets the editor's windows other than the main one at each poll.
    bool waitFor(const std::string& step, const std::string& what,
                 const std::function<bool(const std::vector<XWindow>&)>& done,
                 bool messageExpected = false, std::chrono::milliseconds timeout = kStepTimeout);
    bool fail(const std::string& step, const std::string& why);

    std::string root_;
    std::string path_;
    std::vector<std::string> environment_;
    XvfbServer server_;
    std::unique_ptr<XDoTool> tool_;
    ChildProcess editor_;
    unsigned long main_ = 0;
    XGeometry mainGeometry_;
    std::string messageTitle_;
    std::string audio_ = "null";
    // The main window's title at the last poll; empty while it is not shown.
    std::string mainTitle_;
    std::string failure_;
    int failures_ = 0;
};

} // namespace norvi::session
