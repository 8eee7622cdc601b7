// The control panel through its exports, as a scripting host uses it, with a player host
// and an author program beside it that log what they are asked to do.
#include "panel/PanelApi.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/WindowClass.h"
#include "platform/WindowFinder.h"
#include "qtbridge/WindowTarget.h"
#include "testsupport/QtTestApp.h"
#include "testsupport/TempDir.h"

#include <QApplication>
#include <QIcon>
#include <QScreen>
#include <QWidget>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace norvi::panel {
namespace {

namespace fs = std::filesystem;

QApplication& app() {
    static QApplication& instance = []() -> QApplication& {
        QApplication& a = test::qtTestApp("panel_tests");
        qt::installMessagePump();
        return a;
    }();
    return instance;
}

// Runs the Qt loop (and with it the platform's queue) until done() holds or timeoutMs
// passed; true when done.
bool runUntil(const std::function<bool()>& done, int timeoutMs = 8000) {
    return test::runQtUntil(done, timeoutMs);
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool contains(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines) {
        if (line.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

std::u16string wide(const std::string& text) {
    return os::fromNative(text);
}

// The install folder of the panel for this test program: links to the panel and the
// deliverables it loads, the logging player host and the author program. The library is
// loaded once per process from here (a second path to the same file is the same library).
class PanelFolder {
public:
    static PanelFolder& get() {
        static PanelFolder* folder = new PanelFolder;
        return *folder;
    }
    std::string path(const std::string& name) const { return dir_.path(name); }
    const std::string& dir() const { return dir_.dir(); }
    std::string hostLog() const { return dir_.path("host.log"); }
    // A log of its own for every test: an author that a test started but that starts late
    // must not show up in the next test.
    const std::string& authorLog() const { return authorLog_; }
    void newAuthorLog() {
        authorLog_ = dir_.path("author-" + std::to_string(++authorLogs_) + ".log");
        ::setenv("NORVI_FAKE_AUTHOR_LOG", authorLog_.c_str(), 1);
    }

private:
    PanelFolder() {
        const std::string bin = NORVI_BIN_DIR_BUILT;
        for (const char* name : {"norvipanel.so", "norvires.so", "norvikeys.so", "norvistream.so",
                                 "libnorviplatform.so"}) {
            fs::create_symlink(bin + "/" + name, dir_.path(name));
        }
        const std::string fakes = NORVI_PANEL_FAKES;
        fs::create_symlink(fakes + "/norvihost.so", dir_.path("norvihost.so"));
        fs::create_symlink(fakes + "/norviauthor", dir_.path("norviauthor"));
        // The scripting host, and one whose name says it hands requests on: copies, since a
        // program finds its companions beside its resolved file.
        fs::copy_file(bin + "/norvi-scripthost", dir_.path("norvi-scripthost"));
        fs::copy_file(bin + "/norvi-scripthost", dir_.path("NorviStart-host"));
        // The author's window class is announced in the runtime folder: one of this test
        // program's own, so that authors of tests running beside it are not seen.
        fs::create_directory(dir_.path("run"));
        fs::permissions(dir_.path("run"), fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", dir_.path("run").c_str(), 1);
        ::setenv("NORVI_FAKE_HOST_LOG", hostLog().c_str(), 1);
    }
    test::TempDir dir_;
    std::string authorLog_;
    int authorLogs_ = 0;
};

// The library loaded as a scripting host loads it.
struct PanelLibrary {
    PanelLibrary() : module(os::Module::load(wide(PanelFolder::get().path("norvipanel.so")))) {
        init = module.function<InitControlFn>("InitControl");
        exit = module.function<ExitControlFn>("ExitControl");
        deleteInstance = module.function<ATDeleteInstanceFn>("ATDeleteInstance");
        setType = module.function<Norvi_SetControlTypeFn>("Norvi_SetControlType");
        setType2 = module.function<Norvi_SetControlType2Fn>("Norvi_SetControlType2");
        setParams = module.function<Norvi_SetControlParamsFn>("Norvi_SetControlParams");
        setParams2 = module.function<Norvi_SetControlParams2Fn>("Norvi_SetControlParams2");
    }
    bool complete() const {
        return init && exit && deleteInstance && setType && setType2 && setParams && setParams2;
    }
    os::Module module;
    InitControlFn init = nullptr;
    ExitControlFn exit = nullptr;
    ATDeleteInstanceFn deleteInstance = nullptr;
    Norvi_SetControlTypeFn setType = nullptr;
    Norvi_SetControlType2Fn setType2 = nullptr;
    Norvi_SetControlParamsFn setParams = nullptr;
    Norvi_SetControlParams2Fn setParams2 = nullptr;
};

// The scripting host's window: counts the panel's notifications; optionally a stream host.
class HostWindow {
public:
    enum class Stream { None, AnswersWithoutPath, Offered };
    explicit HostWindow(Stream stream = Stream::None)
        : notify_(os::registerWindowMessage(kNotifyHostMessage)),
          identify_(os::registerWindowMessage(kIdentifyMessage)),
          target_([this, stream](std::uint32_t message, std::uintptr_t,
                                 std::intptr_t) -> std::intptr_t {
              if (message == notify_) {
                  ++notifications;
              } else if (message == identify_) {
                  return stream == Stream::None ? 0 : 1;
              } else if (message == kWmSize) {
                  ++sizeMessages;
              }
              return 0;
          }) {
        qt::setWidgetOf(target_.handle(), &widget_);
        widget_.resize(300, 80);
        widget_.show();
        if (stream == Stream::Offered) {
            streamPath_ = NORVI_BIN_DIR_BUILT "/norvistream.so";
            os::setWindowProperty(handle(), kStreamPathProperty,
                                  reinterpret_cast<std::uintptr_t>(streamPath_.c_str()));
        }
    }
    ~HostWindow() { os::removeWindowProperty(handle(), qt::kWidgetProperty); }
    os::WindowHandle handle() const { return target_.handle(); }
    std::u16string handleText() const { return wide(std::to_string(handle())); }
    QWidget& widget() { return widget_; }

    int notifications = 0;
    int sizeMessages = 0;

private:
    std::uint32_t notify_;
    std::uint32_t identify_;
    QWidget widget_;
    std::string streamPath_;
    qt::WindowTarget target_;
};

QWidget* playerFrame() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle() == QStringLiteral("Norvi Player")) {
            return widget;
        }
    }
    return nullptr;
}

class PanelLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        ASSERT_TRUE(library.complete()) << os::lastModuleError();
        std::remove(folder.hostLog().c_str());
        folder.newAuthorLog();
        std::ofstream(folder.authorLog(), std::ios::trunc); // authors log only into an existing log
    }
    void TearDown() override {
        // Authors started by the panel end with the test, also those still starting: once the
        // log is gone no new one shows up, and every one that got to log is killed.
        const std::string done = folder.authorLog() + ".done";
        std::rename(folder.authorLog().c_str(), done.c_str());
        int quiet = 0;
        runUntil(
            [&] {
                bool anyAlive = false;
                for (const std::string& line : readLines(done)) {
                    anyAlive |= ::kill(std::stoi(line), SIGKILL) == 0;
                }
                quiet = anyAlive || os::windowClassExists(kAuthorWindowClass) ? 0 : quiet + 1;
                return quiet >= 5; // settled for a while
            },
            10000);
        std::remove(done.c_str());
    }

    // InitControl, the parameters and a request, as a script does.
    std::u16string embed(HostWindow& host, const char16_t* type, const char16_t* item,
                         const char16_t* first = u"", const char16_t* second = u"") {
        void* container = library.init(host.handleText().c_str());
        EXPECT_NE(container, nullptr);
        const std::u16string text =
            wide(std::to_string(reinterpret_cast<std::intptr_t>(container)));
        EXPECT_EQ(library.setParams(text.c_str(), first, second, 0, 0), 0);
        library.setType(text.c_str(), type, item);
        return text;
    }
    std::vector<std::string> hostCalls() const { return readLines(folder.hostLog()); }
    std::vector<std::string> authorRuns() const { return readLines(folder.authorLog()); }
    bool hostCalled(const std::string& prefix, int timeoutMs = 8000) {
        return runUntil([&] { return contains(hostCalls(), prefix); }, timeoutMs);
    }

    PanelFolder& folder = PanelFolder::get();
    PanelLibrary library;
};

// First: the hooks are in place from the library's first load in this process until a
// component is deleted (the library then stays loaded in this process).
TEST_F(PanelLibraryTest, DeletingWithNullStillRemovesTheHooks) {
    // A class registered while the library is loaded is recorded by its hooks ...
    const os::WindowClassDescription description{
        .instance = 0x5000, .className = u"ScriptHostClass", .procedure = 1, .extra = 0};
    ASSERT_NE(os::registerClassEx(&description), 0);
    os::WindowClassDescription out{};
    EXPECT_EQ(os::getClassInfoEx(0x5000, u"ScriptHostClass", &out), 1);
    // ... and a null delete removes the hooks and unregisters it.
    EXPECT_GE(library.deleteInstance(0), 1);
    EXPECT_EQ(os::getClassInfoEx(0x5000, u"ScriptHostClass", &out), 0);
    EXPECT_EQ(library.deleteInstance(0), 0); // nothing left to remove
}

TEST_F(PanelLibraryTest, APathPlaysInTheFrameAndClosingTheFrameNotifiesTheHost) {
    HostWindow host;
    const std::u16string container =
        embed(host, u"1", u"/recordings/lesson one.nrf", u"first text", u"second text");
    ASSERT_TRUE(hostCalled("ApNQTCallNorviPlayer"));
    const std::vector<std::string> calls = hostCalls();
    ASSERT_EQ(calls.size(), 4u);
    const std::string view = calls[0].substr(std::string("PDNewInstance ").size());
    EXPECT_EQ(calls[0], "PDNewInstance " + view.substr(0, view.find(' ')) + " 0");
    EXPECT_TRUE(os::isWindow(std::stoull(view))); // the frame's client window
    EXPECT_EQ(calls[1], "ApNorviPlayback 1 0 [/recordings/lesson one.nrf]");
    EXPECT_EQ(calls[2], "ApNQTAutoPlay 1 1");
    EXPECT_EQ(calls[3], "ApNQTCallNorviPlayer 1 276 [first text] [second text] 1");
    EXPECT_GE(host.sizeMessages, 1);

    // The frame: titled, iconed, maximised over a normal rectangle of 0.8 of the screen.
    QWidget* frame = playerFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isMaximized());
    EXPECT_FALSE(frame->windowIcon().isNull());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(frame->normalGeometry().width(), int(screen.width() * 0.8));
    EXPECT_EQ(frame->normalGeometry().height(), int(screen.height() * 0.8));
    // The author program was started with "/p" when the frame was made.
    ASSERT_TRUE(runUntil([&] { return !authorRuns().empty(); }));
    EXPECT_EQ(authorRuns()[0].substr(authorRuns()[0].find('\t')), "\t/p");

    // A second request after the first was served does nothing (two ticks pass).
    library.setType(container.c_str(), u"1", u"/recordings/other.nrf");
    runUntil([] { return false; }, 2500);
    EXPECT_EQ(hostCalls().size(), 4u);
    EXPECT_EQ(host.notifications, 0);

    frame->close();
    ASSERT_TRUE(runUntil([&] { return host.notifications == 1; }));
    EXPECT_TRUE(contains(hostCalls(), "ApVsnExitInstance 1 1"));
    EXPECT_TRUE(contains(hostCalls(), "ATDeleteInstance"));
    library.exit(container.c_str());
    EXPECT_EQ(host.notifications, 1);
}

struct ItemCase {
    const char16_t* item;
    std::vector<std::string> calls; // after PDNewInstance
};

TEST_F(PanelLibraryTest, UrlsShortItemsAndTheEmptyItem) {
    const ItemCase cases[] = {
        {u"HtTpS://127.0.0.1:8080/a b.nrf",
         {"ApNorviPlayback 1 1 [HtTpS://127.0.0.1:8080/a b.nrf]",
          "ApNQTCallNorviPlayer 1 276 [] [] 1"}},
        {u"ab", {"ApNorviPlayback 1 0 []"}},       // two characters: the empty item
        {u"a.nr", {"ApNorviPlayback 1 0 [a.nr]"}}, // four: no auto-play, no parameters
        {nullptr, {"ApNorviPlayback 1 0 []"}},
    };
    for (const ItemCase& c : cases) {
        std::remove(folder.hostLog().c_str());
        HostWindow host;
        const std::u16string container = embed(host, u"1", c.item);
        ASSERT_TRUE(hostCalled("ApNorviPlayback"));
        std::vector<std::string> calls = hostCalls();
        ASSERT_FALSE(calls.empty());
        calls.erase(calls.begin());
        EXPECT_EQ(calls, c.calls);
        library.exit(container.c_str());
    }
}

TEST_F(PanelLibraryTest, AStreamHostIsFoundOnlyWhenItAnswersAndNamesItsLibrary) {
    for (const auto stream :
         {HostWindow::Stream::Offered, HostWindow::Stream::AnswersWithoutPath}) {
        std::remove(folder.hostLog().c_str());
        HostWindow host(stream);
        const std::u16string container = embed(host, u"1", u"/recordings/a.nrf");
        ASSERT_TRUE(hostCalled("ApNQTCallNorviPlayer"));
        const std::string init =
            "ApVsnInitInstance 1 " + std::to_string(host.handle()) + " table 1";
        EXPECT_EQ(contains(hostCalls(), init), stream == HostWindow::Stream::Offered);
        EXPECT_EQ(contains(hostCalls(), "ApVsnInitInstance"),
                  stream == HostWindow::Stream::Offered);
        library.exit(container.c_str());
    }
}

TEST_F(PanelLibraryTest, ANullTypeStartsTheAuthorAndItsEndNotifiesTheHost) {
    HostWindow host;
    const std::u16string container = embed(host, nullptr, u"/recordings/a.nrf");
    ASSERT_TRUE(runUntil([&] { return !authorRuns().empty(); }));
    const std::string run = authorRuns()[0];
    EXPECT_EQ(run.substr(run.find('\t')), "\t/p");
    // While the author's window is there, the host is not told.
    runUntil([] { return false; }, 1500);
    EXPECT_EQ(host.notifications, 0);
    EXPECT_TRUE(hostCalls().empty()); // no player frame
    ::kill(std::stoi(run), SIGTERM);
    ASSERT_TRUE(runUntil([&] { return host.notifications == 1; }));
    library.exit(container.c_str());
}

// An author that is still starting has no window yet: the host is told only once the
// author's window has come and gone, not on the first tick after the start.
TEST_F(PanelLibraryTest, AnAuthorStillStartingIsWaitedFor) {
    ::setenv("NORVI_FAKE_AUTHOR_DELAY_MS", "3000", 1);
    HostWindow host;
    const std::u16string container = embed(host, u"0", u"");
    ASSERT_TRUE(runUntil([&] { return !authorRuns().empty(); }));
    ::unsetenv("NORVI_FAKE_AUTHOR_DELAY_MS");
    ASSERT_TRUE(runUntil([] { return os::windowClassExists(kAuthorWindowClass); }));
    EXPECT_EQ(host.notifications, 0);
    ::kill(std::stoi(authorRuns()[0]), SIGTERM);
    ASSERT_TRUE(runUntil([&] { return host.notifications == 1; }));
    library.exit(container.c_str());
}

TEST_F(PanelLibraryTest, UnknownHandlesAndContainersAreRefused) {
    // Not a window: the component is not made; the container exists and does nothing.
    for (const char16_t* text :
         {u"987654321", u"window", u"", static_cast<const char16_t*>(nullptr)}) {
        void* container = library.init(text);
        ASSERT_NE(container, nullptr);
        const std::u16string containerText =
            wide(std::to_string(reinterpret_cast<std::intptr_t>(container)));
        EXPECT_EQ(library.setParams(containerText.c_str(), u"a", u"b", 0, 0), 0);
        library.setType(containerText.c_str(), u"1", u"/recordings/a.nrf");
        library.exit(containerText.c_str());
    }
    // Values that were never handed out, or were handed out and are gone.
    HostWindow host;
    const std::u16string container = embed(host, u"1", u"/x/never played.nrf");
    library.exit(container.c_str());
    for (const char16_t* text : {container.c_str(), u"12345", u"-1", u"junk"}) {
        EXPECT_EQ(library.setParams(text, u"a", nullptr, 0, 0), 0);
        library.setType(text, u"1", u"/recordings/a.nrf");
        library.exit(text);
    }
    library.setType2(0x1234, u"1", u"/recordings/a.nrf");
    library.setParams2(0x1234, u"a", u"b", 0, 0);
    runUntil([] { return false; }, 1500);
    EXPECT_TRUE(hostCalls().empty());
}

TEST_F(PanelLibraryTest, ParametersAreCutAndAMissingOneIsReported) {
    HostWindow host;
    void* container = library.init(host.handleText().c_str());
    const std::u16string text = wide(std::to_string(reinterpret_cast<std::intptr_t>(container)));
    const std::u16string longText(kMaxParamChars + 10, u'p');
    EXPECT_EQ(library.setParams(text.c_str(), u"a", longText.c_str(), 0, 0), kParamCut);
    EXPECT_EQ(library.setParams(text.c_str(), u"a", nullptr, 0, 0), kParamMissing);
    EXPECT_EQ(library.setParams(text.c_str(), nullptr, u"b", 0, 0), 0);
    library.exit(text.c_str());
}

// Programs of the install folder, run as a user runs them.
int runHost(const std::string& program, const std::vector<std::string>& args, int timeoutMs,
            const std::function<void()>& meanwhile = {}) {
    os::Process process = os::Process::start(PanelFolder::get().path(program), args);
    if (!process) {
        return -1;
    }
    if (meanwhile) {
        meanwhile();
    }
    if (!process.wait(std::uint32_t(timeoutMs))) {
        process.terminate(255);
        return -2;
    }
    return int(process.exitCode());
}

TEST_F(PanelLibraryTest, AHostNamedNorvistartHandsThePlayRequestToTheAuthor) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_EQ(runHost("NorviStart-host", {"--play", "/recordings/lesson one.nrf"}, 15000), 0);
    ASSERT_TRUE(runUntil([&] { return !authorRuns().empty(); }));
    ASSERT_EQ(authorRuns().size(), 1u);
    const std::string run = authorRuns()[0];
    EXPECT_EQ(run.substr(run.find('\t')), "\t/p\t/recordings/lesson one.nrf");
    EXPECT_TRUE(hostCalls().empty()); // no player frame
}

TEST_F(PanelLibraryTest, TheScriptHostEndsWhenTheAuthorItStartedEnds) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int status = runHost("norvi-scripthost", {"--author"}, 20000, [&] {
        ASSERT_TRUE(runUntil([&] { return !authorRuns().empty(); }, 15000));
        ::kill(std::stoi(authorRuns()[0]), SIGTERM);
    });
    EXPECT_EQ(status, 0);
    ASSERT_EQ(authorRuns().size(), 1u);
    EXPECT_EQ(authorRuns()[0].substr(authorRuns()[0].find('\t')), "\t/p");
}

} // namespace
} // namespace norvi::panel
