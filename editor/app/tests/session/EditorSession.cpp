/*
 * Drives a real editor process on a private X display, the way a user would, with keys, clicks and
 * drags sent through xdotool. A session goes in a fixed order: StartDisplay creates the tool the
 * other steps use, StartEditor launches the program on that display, and WaitForMainWindow learns
 * the window id and position that later steps build on. The window waits share one polling loop,
 * waitFor, which also notices an unexpected message box, an ended editor and a timeout. A step
 * that fails returns false and leaves a report in failure_ with the open windows, a screenshot and
 * the editor's error output.
 */
#include "EditorSession.h"

#include "testsupport/RunProgram.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace norvi::session {

namespace {

constexpr std::chrono::milliseconds kPoll{20};
constexpr char kScreen[] = "1280x1024x24";

// Variables of ours that the programs keep: where libraries are and how sanitizers report.
constexpr const char* kPassedOn[] = {"LD_LIBRARY_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                                     "TSAN_OPTIONS"};

// Returns the end of a file, marked with "..." when something was cut off. A file that cannot be
// opened gives an empty string.
std::string tail(const std::string& path, std::size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > bytes ? "..." + all.substr(all.size() - bytes) : all;
}

std::string describe(const std::vector<XWindow>& windows) {
    std::string text;
    for (const XWindow& w : windows)
        text += (text.empty() ? "\"" : ", \"") + w.name + "\"";
    return text.empty() ? "none" : text;
}

} // namespace

// Prepares the folders and the complete environment for the child processes, so the display, the
// tool and the editor all see the same private home below root.
EditorSession::EditorSession(std::string root) : root_(std::move(root)) {
    namespace fs = std::filesystem;
    for (const char* sub : {"home", "home/.config", "home/.cache", "home/.local/share", "tmp"})
        fs::create_directories(root_ + "/" + sub);
    // Qt and the editor's peer channel want a runtime folder only its owner can enter.
    const std::string runtime = root_ + "/runtime";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);

    const char* path = std::getenv("PATH");
    path_ = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    // A fresh environment: nothing of the user's desktop, settings or running editors.
    environment_ = {
        "PATH=" + path_,
        "LANG=C.UTF-8",
        "HOME=" + root_ + "/home",
        "XDG_CONFIG_HOME=" + root_ + "/home/.config",
        "XDG_CACHE_HOME=" + root_ + "/home/.cache",
        "XDG_DATA_HOME=" + root_ + "/home/.local/share",
        "XDG_RUNTIME_DIR=" + runtime,
        "TMPDIR=" + root_ + "/tmp",
    };
    for (const char* name : kPassedOn)
        if (const char* value = std::getenv(name))
            environment_.push_back(std::string(name) + "=" + value);
    // In a sanitizer build the editor's leaks fail its exit status; the message bus library
    // that Qt's X platform loads keeps a buffer for the life of the process.
    const std::string suppressions = root_ + "/leaks.supp";
    std::ofstream(suppressions) << "leak:libdbus-1.so\n";
    const char* lsan = std::getenv("LSAN_OPTIONS");
    // Options already set by the caller stay in front, joined with a colon: "verbosity=1" becomes
    // "verbosity=1:suppressions=" and the path. Sanitizers read a colon-separated list, so both
    // parts take effect.
    environment_.push_back(
        "LSAN_OPTIONS=" + std::string(lsan && *lsan ? lsan + std::string(":") : "") +
        "suppressions=" + suppressions);
}

// The editor goes first and the display server last, because the editor and the tool are both
// clients of that display.
EditorSession::~EditorSession() {
    editor_.kill();
    tool_.reset();
    server_.stop();
}

// Looks for both programs in the same PATH the children get, so a missing package is reported by
// name and not as a failed start. tool_ is created here, and the later steps use it without
// checking it.
bool EditorSession::StartDisplay() {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (findInPath(tool, path_).empty())
            return fail("start the display",
                        std::string(tool) + " is not installed (packages xvfb and xdotool)");
    std::string error;
    if (!server_.start(kScreen, environment_, root_ + "/xvfb.log", Clock::now() + kStepTimeout,
                       &error))
        return fail("start the display", error);
    tool_ = std::make_unique<XDoTool>(server_.display(), environment_, root_);
    return true;
}

// Needs the display from StartDisplay. The output files lie in the session's folder, where fail
// and ErrorOutput read them.
bool EditorSession::StartEditor(const std::vector<std::string>& args) {
    ChildOptions options;
    options.environment = environment_;
    options.environment.push_back("DISPLAY=" + server_.display());
    options.environment.push_back("QT_QPA_PLATFORM=xcb");
    options.environment.push_back("NORVI_AUDIO=" + audio_);
    // The speaker volume the editor shows and sets is a file here, not the machine's mixer.
    options.environment.push_back("NORVI_MIXER=" + root_ + "/mixer");
    options.stdoutPath = root_ + "/editor.out";
    options.stderrPath = root_ + "/editor.err";
    std::string error;
    editor_ = ChildProcess::start(test::buildProgram("norvistudio"), args, options, &error);
    // A window id from an earlier editor means nothing for the new process. Zero stands for "not
    // known yet" until WaitForMainWindow finds the window.
    main_ = 0;
    return editor_ ? true : fail("start the editor", error);
}

// Polls the editor's windows until done accepts them. The predicate gets every window except the
// main one, whose title is kept in mainTitle_ instead. Pass messageExpected when the awaited
// window may itself be the message box, or its appearance would end the wait as a failure.
bool EditorSession::waitFor(const std::string& step, const std::string& what,
                            const std::function<bool(const std::vector<XWindow>&)>& done,
                            bool messageExpected, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::vector<XWindow> windows = tool_->windowsOf(editor_.pid());
        std::vector<XWindow> others;
        bool mainShown = false;
        for (XWindow& w : windows) {
            if (main_ != 0 && w.id == main_) {
                mainShown = true;
                mainTitle_ = w.name;
            } else {
                others.push_back(std::move(w));
            }
        }
        // A main window that is no longer listed loses its stored title, so WaitForMainTitle
        // cannot succeed on a stale one.
        if (main_ != 0 && !mainShown)
            mainTitle_.clear();
        // Tested before the reasons to give up, so a condition met in the same round as a message
        // box, the editor's end or the deadline still counts as success. It also runs at least
        // once, however short the timeout.
        if (done(others))
            return true;
        if (!messageExpected && !messageTitle_.empty())
            for (const XWindow& w : others)
                if (w.name == messageTitle_ && main_ != 0)
                    return fail(step, "the editor showed a message box while waiting for " + what);
        if (!editor_.running())
            return fail(step, "the editor ended (status " + std::to_string(editor_.status()) +
                                  ") while waiting for " + what);
        if (Clock::now() >= deadline)
            return fail(step, "timed out waiting for " + what);
        std::this_thread::sleep_for(kPoll);
    }
}

// Always returns false, so a step can end with "return fail(...)" or "call || fail(...)". Window
// list and screenshot are added only once there is both a tool and an editor, as the first steps
// can fail before that.
bool EditorSession::fail(const std::string& step, const std::string& why) {
    std::ostringstream text;
    text << "step \"" << step << "\": " << why;
    if (tool_ && editor_) {
        // Read first, because the calls below use the same tool and could replace its last error.
        const std::string problem = tool_->lastError();
        text << "\n  windows of the editor: " << describe(tool_->windowsOf(editor_.pid()));
        if (!problem.empty())
            text << "\n  last xdotool problem: " << problem;
        // Outside the test's folder, which goes with the test.
        const std::string shot = (std::filesystem::temp_directory_path() /
                                  ("editor-session-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(++failures_) + ".png"))
                                     .string();
        if (tool_->screenshot(shot))
            text << "\n  screenshot: " << shot;
        else
            text << "\n  no screenshot: " << tool_->lastError();
    }
    const std::string err = ErrorOutput();
    if (!err.empty())
        text << "\n  editor's error output:\n" << err;
    failure_ = text.str();
    return false;
}

bool EditorSession::WaitForMainWindow(const std::string& step, const std::string& title) {
    // Before the main window is known every window counts as "other".
    if (!waitFor(step, "the main window \"" + title + "\"",
                 [&](const std::vector<XWindow>& windows) {
                     for (const XWindow& w : windows)
                         if (w.name == title) {
                             main_ = w.id;
                             return true;
                         }
                     return false;
                 }))
        return false;
    // The position is read once, and Drag and DoubleClick add it to their coordinates. If the main
    // window moves later, those steps aim at the old place until this method runs again.
    const std::optional<XGeometry> g = tool_->geometry(main_);
    if (!g)
        return fail(step, tool_->lastError());
    mainGeometry_ = *g;
    return FocusMain(step);
}

bool EditorSession::WaitForMainTitle(const std::string& step, const std::string& title) {
    // waitFor refreshes mainTitle_ in each round before it calls the predicate, which is why the
    // window list can be ignored here.
    return waitFor(step, "the main window's title \"" + title + "\"",
                   [&](const std::vector<XWindow>&) { return mainTitle_ == title; });
}

bool EditorSession::WaitForDialog(const std::string& step, const std::string& title) {
    return WaitForDialog(step, title, kStepTimeout);
}

// Asks the tool afresh on every call, so a dialog that has moved is found where it is now. The
// main window is skipped even if it bears the same title, and no match gives nullopt.
std::optional<XGeometry> EditorSession::WindowGeometry(const std::string& title) {
    for (const XWindow& w : tool_->windowsOf(editor_.pid()))
        if (w.name == title && w.id != main_)
            return tool_->geometry(w.id);
    return std::nullopt;
}

// Returns the raw colour bytes of a rectangle given relative to the window, row by row without
// padding. Every failure gives an empty string, including a rectangle that reaches beyond the
// screen.
std::string EditorSession::Pixels(const std::string& title, int x, int y, int width, int height) {
    const std::optional<XGeometry> g = WindowGeometry(title);
    const std::string shot = root_ + "/pixels.ppm";
    if (!g || !tool_->screenshot(shot))
        return {};
    // A binary portable pixmap: "P6", width, height, the largest value, one blank, then
    // RGB with one byte a value up to 255, two above (ImageMagick writes 16 bits).
    std::ifstream in(shot, std::ios::binary);
    std::string magic;
    int screenWidth = 0;
    int screenHeight = 0;
    int maximum = 0;
    in >> magic >> screenWidth >> screenHeight >> maximum;
    // Takes exactly the one blank after the largest value. The extraction above stops in front of
    // it, and skipping more could swallow pixel bytes that look like blanks.
    in.get();
    if (!in || magic != "P6" || maximum <= 0 || maximum > 65535)
        return {};
    const std::size_t pixel = maximum > 255 ? 6 : 3;
    std::string pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(shot);
    const int left = g->x + x;
    const int top = g->y + y;
    // Checked before any offset is computed, so the substr calls below stay within the data even
    // when the screenshot was cut short.
    if (left < 0 || top < 0 || left + width > screenWidth || top + height > screenHeight ||
        pixels.size() < std::size_t(screenWidth) * screenHeight * pixel)
        return {};
    std::string region;
    // With a screen 1280 wide and 3 bytes a pixel, row 10 and left 20 start at (10 * 1280 + 20) *
    // 3 = 38460.
    for (int row = top; row < top + height; ++row)
        region += pixels.substr((std::size_t(row) * screenWidth + left) * pixel,
                                std::size_t(width) * pixel);
    return region;
}

bool EditorSession::ClickIn(const std::string& step, const std::string& title, int x, int y) {
    const std::optional<XGeometry> g = WindowGeometry(title);
    if (!g)
        return fail(step, "no window \"" + title + "\" to click in");
    return tool_->click(g->x + x, g->y + y) || fail(step, tool_->lastError());
}

// Waits in two stages, each with the full timeout: first for the window to appear, then for it to
// have the focus, so that keys sent afterwards reach it. If the awaited title is that of the
// message box, the box does not count as a failure.
bool EditorSession::WaitForDialog(const std::string& step, const std::string& title,
                                  std::chrono::milliseconds timeout) {
    unsigned long id = 0;
    if (!waitFor(
            step, "the window \"" + title + "\"",
            [&](const std::vector<XWindow>& windows) {
                for (const XWindow& w : windows)
                    if (w.name == title) {
                        id = w.id;
                        return true;
                    }
                return false;
            },
            title == messageTitle_, timeout))
        return false;
    // Qt asks for the focus of a new dialog itself; asking again costs nothing.
    return waitFor(
        step, "the focus on \"" + title + "\"",
        [&](const std::vector<XWindow>&) {
            // The focus is checked before it is requested. A request takes effect on its own time,
            // so a later round confirms it or asks again.
            if (tool_->focused() == id)
                return true;
            tool_->focus(id);
            return false;
        },
        title == messageTitle_);
}

// Succeeds as soon as no window other than the main one has the title. waitFor tests this before
// it looks at the process, so an editor that closed the window by ending passes as well.
bool EditorSession::WaitForDialogGone(const std::string& step, const std::string& title) {
    return waitFor(
        step, "the window \"" + title + "\" to close",
        [&](const std::vector<XWindow>& windows) {
            for (const XWindow& w : windows)
                if (w.name == title)
                    return false;
            return true;
        },
        title == messageTitle_);
}

// Waits for a condition outside the windows, such as a file. The condition is called on this
// thread in every round, and an unexpected message box still ends the wait.
bool EditorSession::WaitUntil(const std::string& step, const std::string& what,
                              const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) {
    return waitFor(
        step, what, [&](const std::vector<XWindow>&) { return done(); }, false, timeout);
}

bool EditorSession::FocusMain(const std::string& step) {
    return waitFor(step, "the focus on the main window", [&](const std::vector<XWindow>&) {
        if (tool_->focused() == main_)
            return true;
        tool_->focus(main_);
        return false;
    });
}

bool EditorSession::Key(const std::string& step, const std::string& chord) {
    return tool_->key(chord) || fail(step, tool_->lastError());
}

bool EditorSession::Type(const std::string& step, const std::string& text) {
    return tool_->type(text) || fail(step, tool_->lastError());
}

// The coordinates are relative to the main window's position as stored by WaitForMainWindow, which
// therefore has to come first.
bool EditorSession::Drag(const std::string& step, int fromX, int fromY, int toX, int toY) {
    const XGeometry& g = mainGeometry_;
    return tool_->drag(g.x + fromX, g.y + fromY, g.x + toX, g.y + toY) ||
           fail(step, tool_->lastError());
}

bool EditorSession::DoubleClick(const std::string& step, int x, int y) {
    return tool_->doubleClick(mainGeometry_.x + x, mainGeometry_.y + y) ||
           fail(step, tool_->lastError());
}

std::string EditorSession::ErrorOutput() const {
    return tail(root_ + "/editor.err", 4000);
}

// Writes the status only when the editor has ended in time; after a failure the caller's variable
// is unchanged.
bool EditorSession::WaitForExit(const std::string& step, int* status) {
    if (!editor_.waitUntil(Clock::now() + kStepTimeout))
        return fail(step, "timed out waiting for the editor to end");
    *status = editor_.status();
    return true;
}

} // namespace norvi::session
