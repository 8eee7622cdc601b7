// The main window's Export command with the real engine and a test plug-in in the
// program's folder: the unsaved-changes question, the file choice remembered between
// exports, the plug-in's arguments, the window while the plug-in runs, the messages.
#include "../EditorWindowTest.h"
#include "ExportLaunch.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/UserStore.h"
#include "qtbridge/DialogTemplate.h"
#include "testsupport/TempDir.h"

#include <QMenuBar>
#include <QShortcut>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>

namespace {

using namespace norvi;
using namespace norvi::editor;
using namespace norvi::editor::test;
namespace t = norvi::test;
namespace fs = std::filesystem;
using Answer = IPrompts::Answer;

using SetRunHookFn = void (*)(void (*)(void*), void*);

// A file that does not exist gives an empty list, because the first getline fails at once.
std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Runs the real window against a private copy of the program's folder, in which the test plug-in
// stands under the name of the export plug-in. Settings and the call log go to config_, recordings
// and exported files to folder_, so a test can tell the two folders apart.
class ExportCommand : public EditorWindowTest {
protected:
    // Does not call the base SetUp: the window has to be built with programs_ as its program
    // folder, and the links and environment variables must be in place before it exists.
    void SetUp() override {
        // The program's folder as installed, with the test plug-in as the export plug-in.
        const fs::path real = os::toNative(os::programFolder());
        // The installed export plug-in is left out of the links, since create_symlink throws when
        // the name is already taken and the test plug-in needs that name just below.
        for (const fs::directory_entry& entry : fs::directory_iterator(real))
            if (entry.path().filename() != "norviexport.so")
                fs::create_symlink(entry.path(),
                                   fs::path(programs_.dir()) / entry.path().filename());
        fs::create_symlink(NORVI_TEST_EXPORT_PLUGIN, programs_.path("norviexport.so"));
        ::setenv("XDG_CONFIG_HOME", config_.dir().c_str(), 1);
        ::setenv("NORVI_TEST_EXPORT_LOG", log_.c_str(), 1);
        // The environment outlives a test within one process. MessagesOfTheLaunch leaves PREPARE
        // and RUN set, and without this reset its last results would carry over into the next
        // test.
        for (const char* name :
             {"NORVI_TEST_EXPORT_NEW", "NORVI_TEST_EXPORT_PREPARE", "NORVI_TEST_EXPORT_RUN"})
            ::unsetenv(name);
        resources_ = &editorResources();
        folder_ = std::make_unique<t::TempDir>();
        window_ = std::make_unique<CMainDlg>(*resources_, t::utf8ToUtf16(programs_.dir()));
        window_->SetPrompts(&prompts_);
        ASSERT_TRUE(window_->Create());
        window_->resize(1024, 768);
        window_->show();
        pumpFor(20);
    }
    // The log variable goes last, so a plug-in call made during the base clean-up would still find
    // its log file.
    void TearDown() override {
        EditorWindowTest::TearDown();
        ::unsetenv("NORVI_TEST_EXPORT_LOG");
    }

    // Builds the answer of the file dialog: a path inside folder_ and the zero-based index of the
    // chosen type, which is 0 for wmv, 1 for mp4 and 2 for webm.
    IPrompts::SaveFileChoice choice(const std::string& name, int type) {
        return {t::utf8ToUtf16(folder_->path(name)), type};
    }
    std::vector<std::string> calls() const { return readLines(log_); }
    QString text(std::uint32_t id) const { return qt::text(*resources_, id); }

    t::TempDir programs_;
    t::TempDir config_;
    // Has to stay below config_: members are initialised in the order of declaration, and this
    // path is taken from that folder.
    std::string log_ = config_.path("calls.log");
};

// Follows one export from the dialog to the written file, then runs the command three more times
// to see what the dialog offers after a successful export, after one into another folder, and
// after that folder is deleted.
TEST_F(ExportCommand, ExportsTheOpenRecordingAndRemembersFolderAndType) {
    const std::string path = openNew("talk.nrf");
    EXPECT_TRUE(window_->ToolbarButton(cmd::kExport).enabled);
    EXPECT_TRUE(window_->MenuItemEnabled(cmd::kExport));

    // While the plug-in runs, the window takes no input and cannot be closed.
    struct During {
        // Each flag starts at the opposite of what is expected, so a hook that never ran cannot
        // pass the checks below.
        CMainDlg* window;
        bool ran = false, inputEnabled = true, clientEnabled = true, menusEnabled = true,
             closed = true;
    } during{window_.get()};
    // Loads the library by the very path the window uses, so both share one loaded image and the
    // hook set here is the one AtRun reads. Holding the module for the rest of the test keeps that
    // image, and the hook with it, from being unloaded before the export.
    os::Module plugin = os::Module::load(window_->ExportPluginPath());
    ASSERT_TRUE(plugin);
    auto setHook = plugin.function<SetRunHookFn>("TestExportSetRunHook");
    ASSERT_NE(setHook, nullptr);
    // The plug-in takes a plain function pointer, so the lambda captures nothing and reaches the
    // flags through the context pointer.
    setHook(
        [](void* context) {
            auto* d = static_cast<During*>(context);
            d->ran = true;
            d->inputEnabled = d->window->InputEnabled();
            d->clientEnabled = d->window->Client()->isEnabled();
            d->menusEnabled = d->window->findChild<QMenuBar*>()->isEnabled();
            // QWidget::close returns false when the window refuses to close, which is the result
            // expected while the plug-in runs.
            d->closed = d->window->close();
        },
        &during);

    // Queued before the command, which asks for the file and runs the whole export before it
    // returns.
    prompts_.saveChoices.push_back(choice("talk.mp4", 1));
    window_->Command(cmd::kExport);
    // The hook points at a local variable of this test, and a further export below reaches AtRun
    // again.
    setHook(nullptr, nullptr);

    ASSERT_EQ(prompts_.saveRequests.size(), 1u);
    const IPrompts::SaveFileRequest& request = prompts_.saveRequests[0];
    EXPECT_EQ(request.title, text(15234));
    // The order counts as well as the content: a position in this list is the type number that the
    // dialog returns and the settings store.
    ASSERT_EQ(request.types.size(), 3u);
    EXPECT_EQ(request.types[0], std::make_pair(text(15231), QStringLiteral("wmv")));
    EXPECT_EQ(request.types[1], std::make_pair(text(15235), QStringLiteral("mp4")));
    EXPECT_EQ(request.types[2], std::make_pair(text(15236), QStringLiteral("webm")));
    // The first export starts beside the recording, with its name, as WMV.
    EXPECT_EQ(request.type, 0);
    EXPECT_EQ(request.folder, QString::fromStdString(folder_->dir()));
    EXPECT_EQ(request.name, QStringLiteral("talk.wmv"));

    const std::vector<std::string> log = calls();
    EXPECT_TRUE(contains(log, "ATSetInPutFile " + path));
    EXPECT_TRUE(contains(log, "ATSetOutPutFile " + folder_->path("talk.mp4")));
    EXPECT_TRUE(contains(log, "ATSetParent " + std::to_string(window_->NotifyHandle())));
    // The plug-in finds the window it was given by that handle.
    EXPECT_EQ(window_->property("norviWindow").toULongLong(), window_->NotifyHandle());
    EXPECT_TRUE(during.ran);
    EXPECT_FALSE(during.inputEnabled);
    EXPECT_FALSE(during.clientEnabled);
    EXPECT_FALSE(during.menusEnabled);
    EXPECT_FALSE(during.closed);
    EXPECT_TRUE(window_->InputEnabled());
    EXPECT_TRUE(window_->Client()->isEnabled());
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(fs::exists(folder_->path("talk.mp4")));
    EXPECT_TRUE(prompts_.asked.empty());

    // The next export offers the folder and type of this one.
    EXPECT_EQ(os::readUserNumber("Software\\Norvi\\Export", "Type"), 1u);
    // A folder away from the recording, so a remembered folder can be told from the default one
    // beside the recording.
    const std::u16string other = t::utf8ToUtf16(config_.path("out"));
    fs::create_directory(config_.path("out"));
    prompts_.saveChoices.push_back(IPrompts::SaveFileChoice{other + u"/clip.webm", 2});
    window_->Command(cmd::kExport);
    // An empty choice stands for a cancelled dialog. The third command is there for its request,
    // which shows what the export to clip.webm left behind.
    prompts_.saveChoices.push_back(std::nullopt);
    window_->Command(cmd::kExport);
    ASSERT_EQ(prompts_.saveRequests.size(), 3u);
    // This request was made before the choice of clip.webm was returned, so it still reflects the
    // first export: type 1 and the recording's folder.
    EXPECT_EQ(prompts_.saveRequests[1].type, 1);
    EXPECT_EQ(prompts_.saveRequests[1].name, QStringLiteral("talk.mp4"));
    EXPECT_EQ(prompts_.saveRequests[1].folder, QString::fromStdString(folder_->dir()));
    EXPECT_EQ(prompts_.saveRequests[2].type, 2);
    EXPECT_EQ(prompts_.saveRequests[2].folder, QString::fromStdString(config_.path("out")));
    // The name comes from the recording plus the extension of the remembered type, not from the
    // last chosen name, which was clip.webm.
    EXPECT_EQ(prompts_.saveRequests[2].name, QStringLiteral("talk.webm"));

    // A folder that is gone is not offered.
    fs::remove_all(config_.path("out"));
    prompts_.saveChoices.push_back(std::nullopt);
    window_->Command(cmd::kExport);
    EXPECT_EQ(prompts_.saveRequests.back().folder, QString::fromStdString(folder_->dir()));
}

// An extension the export can write is kept, in upper or lower case, even when it disagrees with
// the chosen type. Otherwise the extension of the chosen type is appended. The stored type follows
// the final extension: CLIP.MP4 chosen as type 0 stores 1, and clip.asf chosen as type 1 stores 0.
TEST_F(ExportCommand, TheChosenNameGetsAnExtensionTheExportWrites) {
    openNew("talk.nrf");
    struct Case {
        const char* name;
        std::string chosen;
        int type;
        std::string output;
        std::uint32_t storedType;
    };
    // In the first case .nrf is no export extension, so talk.nrf becomes talk.nrf.webm and the
    // output cannot land on the open recording.
    const Case cases[] = {
        {"the recording's own name", "talk.nrf", 2, "talk.nrf.webm", 2},
        {"no extension", "clip", 0, "clip.wmv", 0},
        {"another type than the one chosen", "CLIP.MP4", 0, "CLIP.MP4", 1},
        {"asf", "clip.asf", 1, "clip.asf", 0},
        {"a dot in a folder name only", "v1.2/clip", 1, "v1.2/clip.mp4", 1},
    };
    fs::create_directory(folder_->path("v1.2"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The plug-in appends to its log, so a line from an earlier case could otherwise satisfy
        // the check below.
        fs::remove(log_);
        prompts_.saveChoices.push_back(choice(c.chosen, c.type));
        window_->Command(cmd::kExport);
        EXPECT_TRUE(contains(calls(), "ATSetOutPutFile " + folder_->path(c.output)));
        EXPECT_EQ(os::readUserNumber("Software\\Norvi\\Export", "Type"), c.storedType);
    }
    // The recording itself is untouched.
    EXPECT_EQ(fs::file_size(folder_->path("talk.nrf")) > 100, true);
}

// Each case cuts a recording to make it modified, answers the question about saving, and cancels
// the file dialog if it comes. No export takes place, which leaves the save as the one thing that
// can clear the modified state.
TEST_F(ExportCommand, UnsavedChangesAreSavedFirstWhenTheUserWants) {
    struct Case {
        const char* name;
        Answer answer;
        bool fileChosen; // the file dialog came
        bool modifiedAfter;
    };
    const Case cases[] = {
        {"cancel ends the command", Answer::Cancel, false, true},
        {"no exports the file as it is", Answer::No, true, true},
        {"yes saves first", Answer::Yes, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first three characters of the case name give every case its own file: can.nrf, "no
        // .nrf" and yes.nrf.
        const std::string path = openNew(std::string(c.name).substr(0, 3) + ".nrf");
        window_->Timeline().SetSelection(0, 2000);
        window_->Command(cmd::kCut);
        ASSERT_TRUE(window_->Editor()->IsModified());
        // Drops what earlier steps recorded, so the counts below belong to this one command.
        prompts_.asked.clear();
        prompts_.saveRequests.clear();
        prompts_.answers.push_back(c.answer);
        prompts_.saveChoices.push_back(std::nullopt);
        window_->Command(cmd::kExport);
        ASSERT_EQ(prompts_.asked.size(), 1u);
        EXPECT_EQ(prompts_.asked[0].buttons, IPrompts::Buttons::YesNoCancel);
        EXPECT_EQ(prompts_.saveRequests.size(), c.fileChosen ? 1u : 0u);
        EXPECT_EQ(window_->Editor()->IsModified() != 0, c.modifiedAfter);
        // The recording stays held after its save.
        EXPECT_TRUE(window_->Lock().Held());
        EXPECT_TRUE(state().writable);
        // In the cancel case the dialog never came, and its unused answer would otherwise be taken
        // by the next case.
        prompts_.saveChoices.clear();
        // The first window is destroyed before a second one opens the file, because it was holding
        // the recording. The cut took 2000 off the length, and the limit of kLength - 1900 leaves
        // 100 of tolerance for where the cut really falls.
        if (!c.modifiedAfter) {
            // What was saved is what gets exported: the shorter recording.
            window_.reset();
            auto check = std::make_unique<CMainDlg>(*resources_, t::utf8ToUtf16(programs_.dir()));
            check->SetPrompts(&prompts_);
            ASSERT_TRUE(check->Create());
            ASSERT_TRUE(check->OpenRecording(t::utf8ToUtf16(path)));
            EXPECT_LE(check->GetState().totalLength, kLength - 1900);
            check.reset();
            // A new window takes the place of the destroyed one, so window_ is not empty when the
            // loop or the teardown goes on.
            window_ = std::make_unique<CMainDlg>(*resources_, t::utf8ToUtf16(programs_.dir()));
            window_->SetPrompts(&prompts_);
            ASSERT_TRUE(window_->Create());
        }
    }
}

// Each failure must show exactly one box with an OK button and leave the editor usable. A missing
// plug-in and a failed preparation share message 15213, while a nonzero result of AtRun gives
// 15211.
TEST_F(ExportCommand, MessagesOfTheLaunch) {
    struct Case {
        const char* name;
        const char* prepare;
        const char* run;
        bool deleteRecording;
        bool removePlugin;
        std::uint32_t message;
    };
    const Case cases[] = {
        {"the recording was deleted after opening", "0", "0", true, false, 15212},
        {"no plug-in", "0", "0", false, true, 15213},
        {"preparation failed", "14", "0", false, false, 15213},
        {"the run failed", "0", "4", false, false, 15211},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first and the last case both arrive at "the r.nrf". That works because the first one
        // deletes its file, which frees the name.
        const std::string path = openNew(std::string(c.name).substr(0, 5) + ".nrf");
        ::setenv("NORVI_TEST_EXPORT_PREPARE", c.prepare, 1);
        ::setenv("NORVI_TEST_EXPORT_RUN", c.run, 1);
        if (c.deleteRecording)
            fs::remove(path);
        // Removes the link in the private folder, not the library it points to, and the link is
        // made again at the end of the case.
        if (c.removePlugin)
            fs::remove(programs_.path("norviexport.so"));
        prompts_.asked.clear();
        prompts_.saveChoices.push_back(choice("out.wmv", 0));
        window_->Command(cmd::kExport);
        ASSERT_EQ(prompts_.asked.size(), 1u);
        EXPECT_EQ(prompts_.asked[0].text, text(c.message));
        EXPECT_EQ(prompts_.asked[0].caption, text(15180));
        EXPECT_EQ(prompts_.asked[0].buttons, IPrompts::Buttons::Ok);
        // The editor is as it was: the recording open, the window usable.
        EXPECT_TRUE(state().fileOpen);
        EXPECT_TRUE(window_->InputEnabled());
        EXPECT_FALSE(fs::exists(folder_->path("out.wmv")));
        if (c.removePlugin)
            fs::create_symlink(NORVI_TEST_EXPORT_PLUGIN, programs_.path("norviexport.so"));
    }
}

TEST_F(ExportCommand, NeedsARecordingAndHasItsShortcut) {
    EXPECT_FALSE(window_->ToolbarButton(cmd::kExport).enabled);
    // Without an open recording the command ends before the file dialog, even when it is called
    // directly and not through the disabled button.
    window_->Command(cmd::kExport);
    EXPECT_TRUE(prompts_.saveRequests.empty());

    openNew();
    QShortcut* export_ = nullptr;
    for (QShortcut* s : window_->findChildren<QShortcut*>())
        if (s->key() == QKeySequence(QStringLiteral("Ctrl+E")))
            export_ = s;
    ASSERT_NE(export_, nullptr);
    // Emitting the signal tests the shortcut's connection without depending on which window has
    // the keyboard focus.
    emit export_->activated();
    EXPECT_EQ(prompts_.saveRequests.size(), 1u);
}

} // namespace
