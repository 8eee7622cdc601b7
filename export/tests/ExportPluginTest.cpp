// The plug-in norviexport.so through its seven exports, as the editor binds it: each test
// loads its own copy from a folder that holds the companions the case asks for (the real
// converter and runtime, a converter or runtime that fails on purpose, or none), answers
// the dialogs on the offscreen platform and checks the files left behind (an exported file
// opened again with libavformat).
#include "export/ExportPlugin.h"

#include "PluginTestSupport.h"
#include "export/MediaConverter.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "qtbridge/DialogTemplate.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"
#include "wmruntime/CodecTable.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace norvi::exporter;
using norvi::exporter::test::app;
using norvi::exporter::test::built;
using norvi::test::TempDir;
namespace fs = std::filesystem;
namespace os = norvi::os;

// Both paths come from the build. The first library fails at a step named in the environment and
// keeps a log of its calls; the second lets a test choose its codecs through WMTestConfigure.
const std::string kFailingMedia = NORVI_FAILING_MEDIA;
const std::string kTestRuntime = NORVI_TEST_RUNTIME;

// A copy of the plug-in in a folder of its own, beside the companions a case gives it.
struct Companions {
    std::string media = built("norvimedia.so"); // empty: none
    std::string runtime = built("wmvcore.so");
    // False leaves norvires.so out, and with it the dialog templates and texts.
    bool resources = true;
};

// The plug-in is copied, so each object loads a file of its own, while the companions are only
// linked. The loader recognises a linked library as the file it points to, which lets a test reach
// the very library the plug-in uses. The function pointers are valid only as long as the object
// lives.
class Plugin {
public:
    explicit Plugin(const Companions& c = {}) {
        app();
        fs::copy_file(built("norviexport.so"), folder_.path("norviexport.so"));
        if (!c.media.empty()) {
            fs::create_symlink(c.media, folder_.path("norvimedia.so"));
        }
        if (!c.runtime.empty()) {
            fs::create_symlink(c.runtime, folder_.path("wmvcore.so"));
        }
        if (c.resources) {
            fs::create_symlink(built("norvires.so"), folder_.path("norvires.so"));
        }
        // Loaded after the companions are in place, so they can be found whenever the plug-in
        // looks for them.
        library_ = os::Module::load(folder_.wpath("norviexport.so"));
        newInstance = library_.function<ATNewInstanceFn>("ATNewInstance");
        deleteInstance = library_.function<ATDeleteInstanceFn>("ATDeleteInstance");
        setInput = library_.function<ATSetInPutFileFn>("ATSetInPutFile");
        setOutput = library_.function<ATSetOutPutFileFn>("ATSetOutPutFile");
        setParent = library_.function<ATSetParentFn>("ATSetParent");
        prepare = library_.function<ATPrepareFn>("ATPrepare");
        run = library_.function<AtRunFn>("AtRun");
    }
    // Each pointer is null when its export was not found. Tests that call the exports directly
    // check this first, because a call through a null pointer would end the whole test program.
    bool loaded() const {
        return newInstance && deleteInstance && setInput && setOutput && setParent && prepare &&
               run;
    }
    const TempDir& folder() const { return folder_; }

    ATNewInstanceFn newInstance = nullptr;
    ATDeleteInstanceFn deleteInstance = nullptr;
    ATSetInPutFileFn setInput = nullptr;
    ATSetOutPutFileFn setOutput = nullptr;
    ATSetParentFn setParent = nullptr;
    ATPrepareFn prepare = nullptr;
    AtRunFn run = nullptr;

private:
    // Declared before the library, so the plug-in is unloaded before its folder is deleted.
    TempDir folder_;
    os::Module library_;
};

// What the failing converter logged since the last call.
std::string mediaLog() {
    // Held for the whole run, so that the log outlives the plug-in's unloading.
    static const os::Module media = os::Module::load(os::fromNative(kFailingMedia));
    const auto log = media.function<const char* (*)()>("TestMediaLog");
    return log != nullptr ? log() : "(no log)";
}

// Names the step at which the failing converter gives up, for as long as the object lives. The
// destructor removes the variable and does not put back an earlier value, so after an inner object
// ends, an outer one no longer has an effect.
class MediaFailure {
public:
    explicit MediaFailure(const char* step) { ::setenv("NORVI_TEST_MEDIA_FAIL", step, 1); }
    ~MediaFailure() { ::unsetenv("NORVI_TEST_MEDIA_FAIL"); }
};

// Answers the modal dialogs that come up while the test waits inside the plug-in: each
// step takes the current modal widget and says whether it is done with it.
class ModalDriver {
public:
    using Step = std::function<bool(QWidget* modal)>;
    // A modal dialog runs an event loop inside the plug-in's call, and this timer fires in that
    // loop on the same thread. A step that returns false stays at the front and is tried again 10
    // ms later, so steps wait for their dialog and run strictly in order, at most one per tick.
    ModalDriver() {
        app(); // a timer needs the application's event loop
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && !steps_.empty() && modal->isVisible() &&
                steps_.front()(modal)) {
                steps_.pop_front();
            }
        });
        timer_.start(10);
    }
    ModalDriver& then(Step step) {
        steps_.push_back(std::move(step));
        return *this;
    }
    // A step left over means that a dialog it was meant for never came up. The Export constructor
    // checks this after the preparation.
    bool finished() const { return steps_.empty(); }

private:
    QTimer timer_;
    std::deque<Step> steps_;
};

// A click from its own timer: what it opens runs its own loop, and the driver's timer has
// to stay free to answer that too.
void clickLater(QAbstractButton* button) {
    // The timer is tied to the button, so the click is dropped if the button is destroyed first.
    QTimer::singleShot(0, button, &QAbstractButton::click);
}

// Recognised by two of its controls, which a message box on top of it does not have. Steps for the
// settings dialog therefore wait until such a box is closed.
bool isSettingsDialog(QWidget* w) {
    return norvi::qt::control(w, 2263) != nullptr && norvi::qt::control(w, 2303) != nullptr;
}

// Button 1 confirms the settings and button 2 cancels them.
ModalDriver::Step press(int button) {
    return [button](QWidget* w) {
        if (!isSettingsDialog(w)) {
            return false;
        }
        clickLater(norvi::qt::control<QAbstractButton>(w, button));
        return true;
    };
}

// Puts the text into the bit rate box and confirms with button 1. Only the pointer is captured, so
// the text has to live until the step has run, as a string literal does.
ModalDriver::Step typeBitRate(const char* text) {
    return [text](QWidget* w) {
        if (!isSettingsDialog(w)) {
            return false;
        }
        norvi::qt::control<QComboBox>(w, 2263)->setEditText(QString::fromLatin1(text));
        clickLater(norvi::qt::control<QAbstractButton>(w, 1));
        return true;
    };
}

// Stores the message before closing it, since the box may be gone afterwards. The string must
// outlive the step.
ModalDriver::Step closeMessage(QString* text) {
    return [text](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box == nullptr) {
            return false;
        }
        *text = box->text();
        box->accept();
        return true;
    };
}

// The export's progress window while it is up.
QWidget* progressWindow() {
    // A window that was taken down can still exist as a hidden widget, so visibility counts as
    // well as the progress control. Null means that no progress is on screen.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && norvi::qt::control(w, 2245) != nullptr) {
            return w;
        }
    }
    return nullptr;
}

// The size of 320 x 200 is what the exported file is checked against later. A failure is reported
// with EXPECT, because ASSERT cannot be used in a function that returns a value.
std::string makeRecording(const TempDir& dir, const std::string& name, int seconds) {
    const std::string path = dir.path(name + ".nrf");
    const auto made = norvi::test::runProgram(
        norvi::test::buildProgram("norvi"),
        {"make", path, "--duration", std::to_string(seconds), "--size", "320x200"}, dir.dir());
    EXPECT_EQ(made.status, 0) << made.err;
    return path;
}

// Folders are listed too, with paths relative to dir. The order of a directory walk is not
// defined, so the names are sorted to be comparable with a fixed list.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        names.push_back(fs::relative(e.path(), dir).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The UTF-16 profile document as text (ASCII content only).
std::string readProfile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    // Takes the first byte of each pair, which is the character itself for ASCII text in
    // little-endian order. A single byte left at the end is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text += bytes[i];
    }
    return text;
}

// One export through the exports with the given answers to the dialogs; the instance is
// left for the caller.
struct Export {
    Plugin& plugin;
    ExportHandle handle = nullptr;
    std::int32_t prepared = -100;

    // Null for input or output is passed on as a null path, which is a case of its own for the
    // plug-in.
    Export(Plugin& p, const std::u16string* input, const std::u16string* output,
           ModalDriver& driver)
        : plugin(p) {
        handle = plugin.newInstance(0);
        EXPECT_NE(handle, nullptr);
        EXPECT_EQ(plugin.setInput(handle, input != nullptr ? input->c_str() : nullptr), 0);
        EXPECT_EQ(plugin.setOutput(handle, output != nullptr ? output->c_str() : nullptr), 0);
        EXPECT_EQ(plugin.setParent(handle, 0), 0);
        // Blocks while the settings dialog is open, and the driver's timer answers it meanwhile. A
        // dialog without a step waiting for it would keep the test here.
        prepared = plugin.prepare(handle, 0);
        EXPECT_TRUE(driver.finished()) << "every dialog step was taken";
    }
    // Tests put the object in a block of its own when they want to see which files remain after
    // the instance is gone.
    ~Export() { plugin.deleteInstance(handle); }
};

// A null handle gives 0 from each call that returns a result, and deleting it does nothing.
TEST(ExportPlugin, NullHandlesAreAcceptedEverywhere) {
    Plugin plugin;
    ASSERT_TRUE(plugin.loaded());
    EXPECT_EQ(plugin.setInput(nullptr, u"a.nrf"), 0);
    EXPECT_EQ(plugin.setOutput(nullptr, u"a.wmv"), 0);
    EXPECT_EQ(plugin.setParent(nullptr, 1), 0);
    EXPECT_EQ(plugin.prepare(nullptr, 0), 0);
    EXPECT_EQ(plugin.run(nullptr), 0);
    plugin.deleteInstance(nullptr);
}

// companions builds the set of libraries for a case, and failingStep is "-" where the failing
// converter is not used.
struct FailureCase {
    const char* name;
    std::function<Companions(const TempDir&)> companions;
    const char* failingStep; // of the failing converter
    std::int32_t code;
    bool runWithoutConverter; // AtRun then gives -1
};

class PrepareFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PrepareFailure, GivesItsCodeAndLeavesNothing) {
    const FailureCase c = GetParam();
    TempDir work;
    Plugin plugin(c.companions(work));
    ASSERT_TRUE(plugin.loaded());
    const MediaFailure failure(c.failingStep);
    // Empties the log, which would otherwise still hold calls from earlier tests, as its library
    // stays loaded for the whole run.
    mediaLog();
    const std::u16string input = work.wpath("missing.nrf");
    const std::u16string output = work.wpath("out/clip.wmv");
    // Has no steps, because each of these failures has to end the preparation before a dialog
    // opens.
    ModalDriver none;
    {
        Export e(plugin, &input, &output, none);
        EXPECT_EQ(e.prepared, c.code);
        if (c.runWithoutConverter) {
            // Running after a failed preparation is allowed and gives a code of its own when there
            // is no converter to run.
            EXPECT_EQ(plugin.run(e.handle), kRunWithoutConverter);
        }
        EXPECT_EQ(progressWindow(), nullptr);
    }
    EXPECT_FALSE(fs::exists(work.path("out/clip.wmv")));
    EXPECT_FALSE(fs::exists(work.path("out/clip.prx")));
    // Whatever instance the library gave is handed back before it goes.
    if (std::string(c.failingStep) != "-" && std::string(c.failingStep) != "instance") {
        EXPECT_NE(mediaLog().find("MDDeleteInstance"), std::string::npos)
            << "the converter library is released";
    }
}

Companions failingMedia(const TempDir&) {
    return {.media = kFailingMedia};
}

// The rows follow the preparation step by step. A library that loads but lacks the converter's
// exports, here the media runtime, counts as no library at all. From "InitialisationRefused" on a
// converter exists, so running without one is not tried. The last row uses the real converter,
// which fails because missing.nrf does not exist.
INSTANTIATE_TEST_SUITE_P(
    Codes, PrepareFailure,
    ::testing::Values(
        FailureCase{"NoConverterLibrary", [](const TempDir&) { return Companions{.media = ""}; },
                    "-", kNoMediaLibrary, true},
        FailureCase{"LibraryWithoutItsExports",
                    [](const TempDir&) { return Companions{.media = built("wmvcore.so")}; }, "-",
                    kNoMediaLibrary, true},
        FailureCase{"NoInstance", failingMedia, "instance", kNoMediaInstance, true},
        FailureCase{"NoConverter", failingMedia, "converter", kNoConverter, true},
        FailureCase{"InitialisationRefused", failingMedia, "init", kConverterRefused, false},
        FailureCase{"FilesRefused", failingMedia, "setup", kFilesRefused, false},
        FailureCase{"RealConverterWithoutRecording", [](const TempDir&) { return Companions{}; },
                    "-", kFilesRefused, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The plug-in over the converter that fails on purpose (nothing, unless a test says what),
// exporting talk.nrf to talk.wmv in a fresh folder.
class OverTestConverter : public ::testing::Test {
protected:
    OverTestConverter() { mediaLog(); }
    // Built on first use, so a test can still change companions at its start. Changes after the
    // first call have no effect.
    Plugin& plugin() {
        if (!plugin_) {
            plugin_ = std::make_unique<Plugin>(companions);
        }
        return *plugin_;
    }
    std::string log() const { return mediaLog(); }

    // Declared before input and output, whose initial values are paths in this folder.
    TempDir work;
    Companions companions{.media = kFailingMedia};
    const MediaFailure failNothing{""};
    // No test of this class creates this recording; the test converter only logs the path it is
    // given.
    std::u16string input = work.wpath("talk.nrf");
    std::u16string output = work.wpath("talk.wmv");
    ModalDriver driver;

private:
    // The last member, so the plug-in is unloaded before the driver and the folder go.
    std::unique_ptr<Plugin> plugin_;
};

TEST_F(OverTestConverter, CallsTheConverterInItsOrder) {
    driver.then(press(1));
    {
        Export e(plugin(), &input, &output, driver);
        ASSERT_EQ(e.prepared, kPrepared);
        EXPECT_NE(progressWindow(), nullptr);
        EXPECT_TRUE(fs::exists(work.path("talk.prx"))) << "the profile is written at preparation";
        // Reading the log also empties it, so the check after the run sees only what the run
        // added. The input path goes to the converter twice, in SetInput and again in SetUp.
        EXPECT_EQ(log(), "MDNewInstance;Initialise:window;SetInput:" + work.path("talk.nrf") +
                             ";SetUp:" + work.path("talk.nrf") + ":" + work.path("talk.wmv") +
                             ":1;");
        EXPECT_EQ(plugin().run(e.handle), 0);
        // The converter's instance is released by AtRun itself, not only when the plug-in's
        // instance is deleted.
        EXPECT_EQ(log(), "Run:0;MDDeleteInstance;");
        EXPECT_EQ(progressWindow(), nullptr);
        EXPECT_TRUE(fs::exists(work.path("talk.prx"))) << "kept until the instance goes";
    }
    // The profile belongs to the instance and disappears with it.
    EXPECT_FALSE(fs::exists(work.path("talk.prx")));
}

// A null input skips SetInput altogether, and SetUp receives a null path.
TEST_F(OverTestConverter, WithoutAnInputTheConverterGetsNone) {
    // Refusing the files ends the preparation before the settings dialog, so the driver needs no
    // step.
    const MediaFailure setup("setup");
    Export e(plugin(), nullptr, &output, driver);
    EXPECT_EQ(e.prepared, kFilesRefused);
    EXPECT_EQ(log(),
              "MDNewInstance;Initialise:window;SetUp:(null):" + work.path("talk.wmv") + ":1;");
}

// Path lengths in characters, without the terminator.
struct PathCase {
    const char* name;
    std::size_t inputLength, outputLength;
    std::int32_t code;
};

class PathLength : public OverTestConverter, public ::testing::WithParamInterface<PathCase> {};

// A path of exactly length characters in work: folders of 100 characters, then the name.
std::string pathOfLength(const TempDir& work, std::size_t length, const std::string& extension) {
    std::string path = work.dir();
    // Adds folders until at most 111 characters are missing, and always leaves at least 11 for the
    // slash, the name and the extension. With a work folder of 20 characters and a length of 255,
    // two folders bring the path to 222; a name of 28 and ".nrf" fill the rest. Every single name
    // stays well below the usual limit of 255.
    while (length > path.size() + 101 + 10) {
        path += "/" + std::string(100, 'f');
    }
    const std::size_t nameLength = length - path.size() - 1 - extension.size();
    return path + "/" + std::string(nameLength, 'n') + extension;
}

// An input of 255 and an output of 259 characters still pass, and one more is refused for either.
// A shortened path could name another file, so the converter must never see one.
TEST_P(PathLength, LongerPathsAreRefusedNeverCut) {
    const PathCase c = GetParam();
    const std::string in = pathOfLength(work, c.inputLength, ".nrf");
    const std::string out = pathOfLength(work, c.outputLength, ".wmv");
    ASSERT_EQ(in.size(), c.inputLength);
    ASSERT_EQ(out.size(), c.outputLength);
    input = os::fromNative(in);
    output = os::fromNative(out);
    // Only the accepted lengths get as far as the settings dialog, which is cancelled there to end
    // the case without an export.
    if (c.code == kNotConfirmed) {
        driver.then(press(2));
    }
    Export e(plugin(), &input, &output, driver);
    EXPECT_EQ(e.prepared, c.code);
    const std::string calls = log();
    if (c.code == kFilesRefused) {
        // A refused length stops before SetUp. With a long input not even SetInput is called,
        // while a long output says nothing about SetInput.
        EXPECT_EQ(calls.find("SetUp"), std::string::npos) << calls;
        if (c.inputLength > 255) {
            EXPECT_EQ(calls.find("SetInput"), std::string::npos) << "no cut path: " << calls;
        }
    } else {
        EXPECT_NE(calls.find("SetUp:" + in + ":" + out + ":1;"), std::string::npos) << calls;
        // The test itself did not create these folders, so the preparation must have made them.
        EXPECT_TRUE(fs::is_directory(fs::path(out).parent_path()));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PathLength,
                         ::testing::Values(PathCase{"Longest", 255, 259, kNotConfirmed},
                                           PathCase{"InputTooLong", 256, 200, kFilesRefused},
                                           PathCase{"InputOf300", 300, 200, kFilesRefused},
                                           PathCase{"OutputTooLong", 200, 260, kFilesRefused},
                                           PathCase{"OutputOf300", 200, 300, kFilesRefused}),
                         [](const auto& info) { return std::string(info.param.name); });

// The output folder is made before the user is asked and stays after a cancel, while the profile
// is written only after the settings are confirmed.
TEST_F(OverTestConverter, CancelledSettingsWriteNoProfileButTheFolderExists) {
    output = work.wpath("out/clips/talk.wmv");
    driver.then(press(2));
    Export e(plugin(), &input, &output, driver);
    EXPECT_EQ(e.prepared, kNotConfirmed);
    EXPECT_TRUE(fs::is_directory(work.path("out/clips")));
    EXPECT_FALSE(fs::exists(work.path("out/clips/talk.prx")));
}

// A bare file name has no folder to create and must reach SetUp unchanged. Cancelling keeps a
// profile from being written into the working directory.
TEST_F(OverTestConverter, AnOutputWithoutFolderCreatesNone) {
    output = u"talk.wmv";
    driver.then(press(2));
    Export e(plugin(), &input, &output, driver);
    EXPECT_EQ(e.prepared, kNotConfirmed);
    EXPECT_NE(log().find(":talk.wmv:1;"), std::string::npos);
}

TEST_F(OverTestConverter, AFileAtTheProfilePathIsUsedAndKept) {
    { std::ofstream(work.path("talk.prx")) << "mine"; }
    // The folder already holds a talk.prx with other content. The plug-in may neither overwrite it
    // at preparation nor delete it with the instance, as it does with a profile it wrote itself.
    driver.then(press(1));
    {
        Export e(plugin(), &input, &output, driver);
        ASSERT_EQ(e.prepared, kPrepared);
        EXPECT_EQ(plugin().run(e.handle), 0);
    }
    std::ifstream in(work.path("talk.prx"));
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "mine");
}

TEST_F(OverTestConverter, WithoutResourcesNoDialogCanShow) {
    // Has to be set before the first call of plugin(), which builds the folder.
    companions.resources = false;
    Export e(plugin(), &input, &output, driver);
    // The caller sees the same code as after a cancel, and the driver needs no step because
    // nothing is shown.
    EXPECT_EQ(e.prepared, kNotConfirmed);
    EXPECT_FALSE(fs::exists(work.path("talk.prx")));
}

using RuntimeConfigure = void (*)(const norvi::wm::RuntimeConfig*);

// With an empty codec list the settings dialog reports the problem and ends on its own, so the
// only step closes that message.
TEST_F(OverTestConverter, ARuntimeWithoutCodecsIsReportedAndNotConfirmed) {
    companions.runtime = kTestRuntime;
    // The plug-in binds the same library by this path.
    const os::Module runtime = os::Module::load(plugin().folder().wpath("wmvcore.so"));
    const auto configure = runtime.function<RuntimeConfigure>("WMTestConfigure");
    ASSERT_NE(configure, nullptr);
    const norvi::wm::RuntimeConfig empty{{}, {}};
    // The setting is kept in the library, not in an instance, so it applies to the plug-in's use
    // of the runtime as well.
    configure(&empty);
    QString message;
    driver.then(closeMessage(&message));
    {
        Export e(plugin(), &input, &output, driver);
        EXPECT_EQ(e.prepared, kNotConfirmed);
    }
    EXPECT_TRUE(message.contains("codec")) << message.toStdString();
    EXPECT_FALSE(fs::exists(work.path("talk.prx")));
    // Puts the standard codecs back, since the library may stay loaded and would otherwise carry
    // the empty list into later tests.
    const norvi::wm::RuntimeConfig standard{norvi::wm::standardCodecs(), {}};
    configure(&standard);
}

TEST_F(OverTestConverter, ABitRateOutOfRangeKeepsTheDialogOpen) {
    QString message;
    // The message opens on top of the settings dialog, from within the click on OK. After it is
    // closed the same dialog is still there and takes the second rate.
    driver.then(typeBitRate("100")).then(closeMessage(&message)).then(typeBitRate("2000"));
    Export e(plugin(), &input, &output, driver);
    ASSERT_EQ(e.prepared, kPrepared);
    EXPECT_TRUE(message.contains("250") && message.contains("10000")) << message.toStdString();
    // The profile follows the confirmed bit rate.
    EXPECT_NE(readProfile(work.path("talk.prx")).find("2000000"), std::string::npos);
}

// Real exports ------------------------------------------------------------------------------

class RealExport : public ::testing::Test {
protected:
    // The recordings are made once per suite and only read by its tests. The suites derived from
    // this class run this again for themselves, so each needs the matching clean-up below.
    static void SetUpTestSuite() {
        recordings_ = new TempDir();
        shortRecording_ = makeRecording(*recordings_, "short", 4);
        // Long enough that a cancelled export is still running when the cancel arrives.
        longRecording_ = makeRecording(*recordings_, "long", 30);
    }
    static void TearDownTestSuite() {
        delete recordings_;
        recordings_ = nullptr;
    }
    static TempDir* recordings_;
    static std::string shortRecording_;
    static std::string longRecording_;
};

TempDir* RealExport::recordings_ = nullptr;
std::string RealExport::shortRecording_;
std::string RealExport::longRecording_;

TEST_F(RealExport, WritesAPlayableWmvWithProgressShown) {
    TempDir work;
    Plugin plugin;
    const std::u16string input = os::fromNative(shortRecording_);
    const std::u16string output = work.wpath("out/talk.wmv");
    ModalDriver driver;
    driver.then(press(1));
    std::vector<QString> shown;
    {
        Export e(plugin, &input, &output, driver);
        ASSERT_EQ(e.prepared, kPrepared);
        // The progress window repaints and updates while the run holds the thread.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (QWidget* w = progressWindow()) {
                shown.push_back(norvi::qt::control<QLabel>(w, 2244)->text());
            }
        });
        // An interval of 0 fires each time the event loop gets control. The run works on this same
        // thread, so samples are collected only if it processes events in between.
        watch.start(0);
        EXPECT_EQ(plugin.run(e.handle), 0);
    }
    ASSERT_FALSE(shown.empty());
    // The time texts end with " left", so at least one estimate was shown, not just an empty
    // label.
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                            [](const QString& s) { return s.endsWith(" left"); }));
    const norvi::test::MediaFileInfo f = norvi::test::probeMediaFile(work.path("out/talk.wmv"));
    EXPECT_EQ(f.format, "asf");
    EXPECT_EQ(f.videoCodec, "wmv2");
    EXPECT_EQ(f.audioCodec, "wmav2");
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 200);
    EXPECT_NEAR(f.duration, 4.0, 0.25);
    // The complete listing also shows that the profile and any partial file are gone once the
    // instance has been deleted.
    EXPECT_EQ(filesIn(work.dir()), (std::vector<std::string>{"out", "out/talk.wmv"}));
}

// What the editor says for an export's results: 15213 "could not be started" when the
// preparation failed, 15211 "did not finish" when the run failed, nothing when it worked.
std::uint32_t editorMessage(std::int32_t prepared, std::int32_t run) {
    // A failed preparation decides the message alone, because there was no run whose result could
    // count.
    if (prepared != kPrepared) {
        return 15213;
    }
    return run != 0 ? 15211 : 0;
}

// An output folder that cannot be written is found by the run (the settings were confirmed
// by then), a full disk part-way through it; either way the run fails and takes its parts.
struct BadOutput {
    const char* name;
    // The output's path; empty when this machine cannot show the fault.
    std::function<std::string(const TempDir& work)> output;
    // The editor's message id, as editorMessage() gives it.
    std::uint32_t message;
    // In bytes. It applies to the run only, not to the preparation.
    rlim_t fileSizeLimit; // 0: none
};

class UnwritableExport : public RealExport, public ::testing::WithParamInterface<BadOutput> {};

TEST_P(UnwritableExport, GivesOneMessageAndLeavesNothing) {
    const BadOutput c = GetParam();
    TempDir work;
    const std::string outputPath = c.output(work);
    // The choice of path can only be made on the machine itself, so the case is skipped here and
    // not left out of the table.
    if (outputPath.empty()) {
        GTEST_SKIP() << "permissions do not hold for this user";
    }
    Plugin plugin;
    const std::u16string input = os::fromNative(shortRecording_);
    const std::u16string output = os::fromNative(outputPath);
    ModalDriver driver;
    driver.then(press(1));
    std::int32_t prepared = -100;
    std::int32_t run = -100;
    {
        Export e(plugin, &input, &output, driver);
        prepared = e.prepared;
        if (prepared == kPrepared) {
            // Lives only for this block, so neither the preparation nor the checks afterwards are
            // limited. A case without a limit sets it to infinity.
            const norvi::test::FileSizeLimit limit(c.fileSizeLimit != 0 ? c.fileSizeLimit
                                                                        : RLIM_INFINITY);
            ASSERT_TRUE(limit.active());
            run = plugin.run(e.handle);
        }
    }
    EXPECT_EQ(editorMessage(prepared, run), c.message)
        << "prepared " << prepared << ", run " << run;
    EXPECT_EQ(progressWindow(), nullptr);
    const fs::path out(outputPath);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(fs::path(out).replace_extension(".prx")));
    ::chmod(work.path("locked").c_str(), 0700);
    // Each output function creates the "locked" folder, even when the output goes elsewhere, so
    // one expected listing fits all cases. Its rights are restored first, so it can be read and
    // removed.
    EXPECT_EQ(filesIn(work.dir()), (std::vector<std::string>{"locked"}));
}

std::string lockedFolder(const TempDir& work) {
    // The folder exists before the export, so the preparation has nothing to create and the
    // missing right shows only when the run writes. An empty result makes the test skip.
    fs::create_directory(work.path("locked"));
    ::chmod(work.path("locked").c_str(), 0555);
    // Whoever may write there anyway (root) cannot show the fault.
    const bool writable = ::access(work.path("locked").c_str(), W_OK) == 0;
    return writable ? std::string() : work.path("locked/talk.wmv");
}

std::string procFolder(const TempDir& work) {
    fs::create_directory(work.path("locked"));
    return "/proc/self/talk.wmv"; // no one may create files there
}

std::string ownFolder(const TempDir& work) {
    fs::create_directory(work.path("locked"));
    return work.path("locked/talk.wmv");
}

// All three faults give the message for a failed run: the settings were confirmed and only writing
// the output fails. The limit of 64 * 1024 = 65536 bytes has to stay below the size of the
// four-second export, or the run would succeed.
INSTANTIATE_TEST_SUITE_P(Faults, UnwritableExport,
                         ::testing::Values(BadOutput{"FolderWithoutWriteRight", lockedFolder, 15211,
                                                     0},
                                           BadOutput{"FolderNoOneCanWriteTo", procFolder, 15211, 0},
                                           BadOutput{"FullDisk", ownFolder, 15211, 64 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// A way to cancel, applied to the progress window, and whether an older file already stands at the
// output path.
struct CancelWay {
    const char* name;
    std::function<void(QWidget* progress)> act;
    bool outputThereBefore;
};

class CancelledExport : public RealExport, public ::testing::WithParamInterface<CancelWay> {};

void sendKey(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
}

TEST_P(CancelledExport, LeavesNoOutputAndNoProfile) {
    const CancelWay way = GetParam();
    TempDir work;
    Plugin plugin;
    const std::u16string input = os::fromNative(longRecording_);
    const std::u16string output = work.wpath("talk.wmv");
    if (way.outputThereBefore) {
        std::ofstream(work.path("talk.wmv")) << "an older export";
    }
    ModalDriver driver;
    driver.then(press(1));
    Export e(plugin, &input, &output, driver);
    ASSERT_EQ(e.prepared, kPrepared);
    // The window is already up after the preparation, so the timer below can use it from the start
    // of the run.
    QWidget* progress = progressWindow();
    ASSERT_NE(progress, nullptr);
    std::chrono::steady_clock::time_point cancelledAt;
    // Once the run has reported progress, cancel as the user would.
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        // The label stays empty until there is progress to estimate from, so the cancel falls into
        // the middle of the work. cancelledAt also serves as the mark that the cancel was already
        // given, which keeps later ticks from repeating it.
        if (!norvi::qt::control<QLabel>(progress, 2244)->text().isEmpty() &&
            cancelledAt == std::chrono::steady_clock::time_point{}) {
            cancelledAt = std::chrono::steady_clock::now();
            way.act(progress);
        }
    });
    user.start(0);
    // Blocks until the export ends; the timer above fires while it processes events.
    const std::int32_t result = plugin.run(e.handle);
    const auto returned = std::chrono::steady_clock::now();
    // If the export finished before the cancel, the checks below would prove nothing, so the test
    // stops here.
    ASSERT_NE(cancelledAt, std::chrono::steady_clock::time_point{}) << "the run ended first";
    EXPECT_EQ(result, kCancelled);
    // The delay is printed for information only and has no limit that could fail the test.
    std::printf(
        "[ measured ] AtRun returned %lld ms after the cancel\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(returned - cancelledAt).count()));
    EXPECT_EQ(progressWindow(), nullptr);
    // The instance still exists here, so a cancelled run removes the profile itself. After a
    // completed run it stays until the instance is deleted.
    EXPECT_FALSE(fs::exists(work.path("talk.prx")));
    if (way.outputThereBefore) {
        std::ifstream in(work.path("talk.wmv"));
        std::string content;
        std::getline(in, content);
        EXPECT_EQ(content, "an older export") << "the older file stays";
    } else {
        EXPECT_FALSE(fs::exists(work.path("talk.wmv")));
    }
    // Counts every file, so a partial output under another name would show up as well.
    EXPECT_EQ(filesIn(work.dir()).size(), way.outputThereBefore ? 1u : 0u);
}

// Control 2 is the Cancel button. The keys are sent to it directly, as if it had the focus. The
// last row repeats the click with an older file at the output path, whose content has to survive.
INSTANTIATE_TEST_SUITE_P(
    Ways, CancelledExport,
    ::testing::Values(
        CancelWay{"Button", [](QWidget* p) { norvi::qt::control<QAbstractButton>(p, 2)->click(); },
                  false},
        CancelWay{"EscapeOnTheButton",
                  [](QWidget* p) { sendKey(norvi::qt::control(p, 2), Qt::Key_Escape); }, false},
        CancelWay{"CKeyOnTheButton",
                  [](QWidget* p) { sendKey(norvi::qt::control(p, 2), Qt::Key_C); }, false},
        CancelWay{"ClosingTheWindow", [](QWidget* p) { p->close(); }, false},
        CancelWay{"OverAnOlderFile",
                  [](QWidget* p) { norvi::qt::control<QAbstractButton>(p, 2)->click(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
