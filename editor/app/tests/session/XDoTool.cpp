#include "XDoTool.h"

#include <cstdlib>
#include <sstream>

namespace norvi::session {

namespace {

// Each command is quick; a hung one fails its step instead of the whole run.
constexpr std::chrono::milliseconds kCommandTimeout{5000};

} // namespace

XDoTool::XDoTool(std::string display, std::vector<std::string> environment, std::string scratchDir)
    : display_(std::move(display)), environment_(std::move(environment)),
      scratchDir_(std::move(scratchDir)) {
    environment_.push_back("DISPLAY=" + display_);
}

std::optional<std::string> XDoTool::run(const std::vector<std::string>& args) {
    const ProgramOutput output =
        runToEnd("xdotool", args, environment_, scratchDir_, kCommandTimeout);
    if (!output.started) {
        lastError_ = output.err;
        return std::nullopt;
    }
    if (output.timedOut || output.status != 0) {
        std::string command = "xdotool";
        for (const std::string& a : args)
            command += " " + a;
        lastError_ = command + (output.timedOut ? ": timed out" : ": failed: " + output.err);
        return std::nullopt;
    }
    return output.out;
}

std::vector<XWindow> XDoTool::windowsOf(int pid) {
    std::vector<XWindow> windows;
    // No match (exit status 1) and windows that go while they are asked about are answers
    // here, not problems.
    const std::string kept = lastError_;
    const std::optional<std::string> ids =
        run({"search", "--onlyvisible", "--pid", std::to_string(pid)});
    if (!ids) {
        lastError_ = kept;
        return windows;
    }
    std::istringstream lines(*ids);
    unsigned long id = 0;
    while (lines >> id) {
        if (std::optional<std::string> name = run({"getwindowname", std::to_string(id)})) {
            while (!name->empty() && (name->back() == '\n' || name->back() == '\r'))
                name->pop_back();
            windows.push_back({id, *name});
        }
    }
    lastError_ = kept;
    return windows;
}

std::optional<XGeometry> XDoTool::geometry(unsigned long window) {
    const std::optional<std::string> text =
        run({"getwindowgeometry", "--shell", std::to_string(window)});
    if (!text)
        return std::nullopt;
    XGeometry g;
    int found = 0;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = line.substr(0, eq);
        const int value = std::stoi(line.substr(eq + 1));
        if (name == "X")
            g.x = value, ++found;
        else if (name == "Y")
            g.y = value, ++found;
        else if (name == "WIDTH")
            g.width = value, ++found;
        else if (name == "HEIGHT")
            g.height = value, ++found;
    }
    if (found != 4) {
        lastError_ = "getwindowgeometry printed no geometry: " + *text;
        return std::nullopt;
    }
    return g;
}

bool XDoTool::focus(unsigned long window) {
    return run({"windowfocus", std::to_string(window)}).has_value();
}

unsigned long XDoTool::focused() {
    // With the focus on no window (after a dialog closed) xdotool fails: no window of ours.
    const ProgramOutput output =
        runToEnd("xdotool", {"getwindowfocus"}, environment_, scratchDir_, kCommandTimeout);
    return output.status == 0 ? std::strtoul(output.out.c_str(), nullptr, 10) : 0;
}

bool XDoTool::key(const std::string& chord) {
    return run({"key", chord}).has_value();
}

bool XDoTool::type(const std::string& text) {
    return run({"type", "--delay", "5", text}).has_value();
}

bool XDoTool::drag(int fromX, int fromY, int toX, int toY) {
    // The first step leaves the press point, as a hand does, before the long move. The
    // server takes the events in order; waiting for each move (--sync) would hang on a move
    // to where the pointer already is.
    const int stepX = fromX + (toX >= fromX ? 4 : -4);
    return run({"mousemove", std::to_string(fromX), std::to_string(fromY), "mousedown", "1",
                "mousemove", std::to_string(stepX), std::to_string(fromY), "mousemove",
                std::to_string(toX), std::to_string(toY), "mouseup", "1"})
        .has_value();
}

bool XDoTool::doubleClick(int x, int y) {
    return run({"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", "2",
                "--delay", "60", "1"})
        .has_value();
}

bool XDoTool::click(int x, int y) {
    return run({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}).has_value();
}

bool XDoTool::screenshot(const std::string& path) {
    const ProgramOutput output = runToEnd("import", {"-display", display_, "-window", "root", path},
                                          environment_, scratchDir_, kCommandTimeout);
    if (!output.started || output.timedOut || output.status != 0) {
        lastError_ = output.started ? "import failed: " + output.err : output.err;
        return false;
    }
    return true;
}

} // namespace norvi::session
