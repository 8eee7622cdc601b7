// The user's hands: window queries, focus, keys and the mouse through xdotool, each run
// with an argument vector and a time limit on one display.
#pragma once

#include "testsupport/ChildProcess.h"

#include <optional>
#include <string>
#include <vector>

namespace norvi::session {

struct XWindow {
    unsigned long id = 0;
    std::string name;
};

struct XGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class XDoTool {
public:
    XDoTool(std::string display, std::vector<std::string> environment, std::string scratchDir);

    // The mapped top-level windows of process pid with their titles.
    std::vector<XWindow> windowsOf(int pid);
    std::optional<XGeometry> geometry(unsigned long window);
    // Asks for the input focus; there is no window manager to give it.
    bool focus(unsigned long window);
    unsigned long focused();
    // A key or chord as xdotool names it ("ctrl+shift+s", "Return").
    bool key(const std::string& chord);
    bool type(const std::string& text);
    // Left button down at from, through a first small step to to, up there (screen pixels).
    bool drag(int fromX, int fromY, int toX, int toY);
    bool doubleClick(int x, int y);
    bool click(int x, int y);
    // The whole screen as an image file; false when ImageMagick's import is missing.
    bool screenshot(const std::string& path);

    // The last failure's description.
    const std::string& lastError() const { return lastError_; }

private:
    std::optional<std::string> run(const std::vector<std::string>& args);

    std::string display_;
    std::vector<std::string> environment_;
    std::string scratchDir_;
    std::string lastError_;
};

} // namespace norvi::session
