// Open, save, save as, close, exit, undo and dropped files, with the real engine, host and
// player on the null audio device.
#include "ButtonST.h"
#include "EditorWindowTest.h"
#include "platform/File.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "qtbridge/DialogTemplate.h"
#include "testsupport/FileBytes.h"
#include "testsupport/RecordingGenerator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace norvi;
using namespace norvi::editor;
using namespace norvi::editor::test;
namespace t = norvi::test;
using Answer = IPrompts::Answer;
using Buttons = IPrompts::Buttons;

// Without the right to override file permissions, as a user other than root has it: a
// file without write permission then cannot be opened for writing. For this thread.
class WithoutPermissionOverride {
public:
    // Reads the thread's capabilities and sets them again without CAP_DAC_OVERRIDE. Only the
    // effective set is reduced: the permitted set keeps the right, which is what lets the
    // destructor raise it again. If either call fails, changed_ stays false and the thread keeps
    // the rights it had.
    WithoutPermissionOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        changed_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    // Gives the rights back at the end of the scope, so the place of the object in a block decides
    // which calls run as an ordinary user.
    ~WithoutPermissionOverride() {
        if (changed_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    // A copy would restore the rights when it is destroyed, while the first object is still meant
    // to hold them back.
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

private:
    // The zeroed pid stands for the calling thread in both calls.
    __user_cap_header_struct header_{};
    // Version 3 of the interface spreads the 64 capability bits over two structures of 32, so both
    // calls need room for two. CAP_DAC_OVERRIDE lies in the first.
    __user_cap_data_struct saved_[2]{};
    bool changed_ = false;
};

class FileCommands : public EditorWindowTest {
protected:
    // Drops the files on the window at point (window coordinates).
    bool drop(const std::vector<std::string>& paths, QPoint at) {
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& path : paths)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
        data.setUrls(urls);
        // The event only points to data, which therefore has to live until the window has handled
        // it. The call below is direct, so the files are opened or refused before drop returns.
        QDropEvent event(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Straight to the window, as the platform's drag manager hands it over.
        static_cast<QObject*>(window_.get())->event(&event);
        // Tells whether the window took the drop, not whether the files opened: a drop with a
        // missing file among them still gives true.
        return event.isAccepted();
    }
    // geometry() counts from the parent widget and so includes the client's offset in the window;
    // rect() would start at 0,0.
    QPoint clientCentre() const { return window_->Client()->geometry().center(); }
    // A change of the streams through the window: cuts the first two seconds.
    void cutStart() {
        // Of about 20000 ms some 18000 remain. The bound of 18100 below, which other tests use
        // again for the saved file, leaves 100 ms for a cut that is not exact to the millisecond.
        window_->Timeline().SetSelection(0, 2000);
        window_->Command(cmd::kCut);
        ASSERT_TRUE(window_->Editor()->IsModified());
        ASSERT_LE(state().totalLength, kLength - 1900);
    }
    // The length of the recording on disk, read by a new window (the engine exists once in
    // a process: the current window goes first).
    std::uint32_t lengthOnDisk(const std::string& path) {
        // Whatever the current window had not saved is lost here, and pointers taken from its
        // editor are no longer valid. Afterwards window_ is a new window with path open in it, so
        // tests call this after their checks on the old one. A file that does not open gives 0.
        window_.reset();
        window_ = makeWindow();
        if (!window_->OpenRecording(t::utf8ToUtf16(path)))
            return 0;
        return window_->Editor()->GetDuration();
    }
};

TEST_F(FileCommands, OpenCommandOpensTheChosenFile) {
    const std::string path = writeRecording("chosen.nrf");
    prompts_.files.push_back(t::utf8ToUtf16(path));
    window_->Command(cmd::kOpen);
    ASSERT_EQ(prompts_.fileKinds.size(), 1u);
    EXPECT_EQ(prompts_.fileKinds[0], IPrompts::FileKind::Open);
    EXPECT_TRUE(state().fileOpen);
    EXPECT_EQ(state().currentPath, t::utf8ToUtf16(path));
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("chosen.nrf - ") + title());
    EXPECT_TRUE(window_->Lock().Held());
    EXPECT_TRUE(state().videoOn && state().audioOn);
    EXPECT_EQ(state().openCount, 1);
    EXPECT_TRUE(prompts_.asked.empty());
}

TEST_F(FileCommands, CancelledOpenKeepsTheRecordingAndItsLock) {
    const std::string path = openNew();
    // No file is scripted, which the prompts report as a cancelled choice.
    window_->Command(cmd::kOpen);
    EXPECT_TRUE(state().fileOpen);
    EXPECT_EQ(state().currentPath, t::utf8ToUtf16(path));
    EXPECT_TRUE(window_->Lock().Held());
}

// Engine errors 1, 2 and 4 each show their message; the recording open before stays.
TEST_F(FileCommands, OpenFailuresShowTheirMessageAndKeepTheCurrentRecording) {
    const std::string good = openNew();
    // Together with the title this is the state that each failed open has to leave unchanged.
    const std::uint32_t length = state().totalLength;
    const QString goodTitle = window_->windowTitle();

    const std::string garbage = folder_->path("garbage.nrf");
    t::writeFileBytes(garbage, std::vector<std::uint8_t>(4096, 0x5a));
    const std::string missing = folder_->path("missing.nrf");
    t::RecordingOptions newer;
    newer.durationMs = 2000;
    // A complete recording from the generator, so that its version is the reason for the refusal
    // and not its content.
    newer.version = 0x904;
    const std::string tooNew = folder_->path("newer.nrf");
    t::writeFileBytes(tooNew, t::makeDistributionRecording(newer).bytes);

    struct Case {
        std::string path;
        std::uint32_t text;
        bool withPath;
    };
    // One file for each way to fail: content that is no recording, a path that does not exist, and
    // a version the engine does not take. The good recording stays open over all three passes, so
    // a pass that lost it would also show in the next.
    for (const Case& c :
         {Case{garbage, 57682, false}, Case{missing, 15079, true}, Case{tooNew, 57703, false}}) {
        SCOPED_TRACE(c.path);
        // The missing file has no bytes to read; its empty vector makes the comparison at the end
        // of the pass drop out.
        const std::vector<std::uint8_t> before = std::filesystem::exists(c.path)
                                                     ? t::readFileBytes(c.path)
                                                     : std::vector<std::uint8_t>{};
        prompts_.asked.clear();
        prompts_.files.push_back(t::utf8ToUtf16(c.path));
        window_->Command(cmd::kOpen);

        ASSERT_EQ(prompts_.asked.size(), 1u);
        QString expected = qt::text(*resources_, c.text);
        // Only the text for the missing file has a place for the path; the other two are shown as
        // they are.
        if (c.withPath)
            expected.replace(QStringLiteral("%s"), QString::fromStdString(c.path));
        EXPECT_EQ(prompts_.asked[0].text, expected);
        EXPECT_EQ(prompts_.asked[0].caption, title());
        EXPECT_EQ(prompts_.asked[0].buttons, Buttons::Ok);

        EXPECT_TRUE(state().fileOpen);
        EXPECT_EQ(state().currentPath, t::utf8ToUtf16(good));
        EXPECT_EQ(window_->windowTitle(), goodTitle);
        EXPECT_EQ(window_->Editor()->GetDuration(), length);
        // Still the one from openNew: an open that fails is not counted.
        EXPECT_EQ(state().openCount, 1);
        // The recording that stays is held again.
        EXPECT_TRUE(window_->Lock().Held());
        EXPECT_TRUE(state().writable);
        if (!before.empty()) {
            EXPECT_EQ(t::readFileBytes(c.path), before) << "an input file is never modified";
        }
    }
}

TEST_F(FileCommands, OpenAsksAboutUnsavedChangesAndSavesOnYes) {
    const std::string first = openNew("first.nrf");
    cutStart();
    const std::string second = writeRecording("second.nrf");
    // The two queues serve different prompts: Yes goes to the question about first.nrf, the path
    // to the file choice.
    prompts_.answers.push_back(Answer::Yes);
    prompts_.files.push_back(t::utf8ToUtf16(second));
    window_->Command(cmd::kOpen);
    ASSERT_EQ(prompts_.asked.size(), 1u);
    EXPECT_EQ(prompts_.asked[0].buttons, Buttons::YesNo);
    EXPECT_TRUE(prompts_.asked[0].text.contains(QStringLiteral("first.nrf")));
    EXPECT_EQ(state().currentPath, t::utf8ToUtf16(second));
    // Comes last because it replaces the window that the checks above look at.
    EXPECT_LE(lengthOnDisk(first), kLength - 1900);
}

// Open answered Yes over changes that cannot be saved where they are: a read-only recording
// goes through Save As, and a recording whose save fails or whose new name is not chosen
// stays open with its changes; no other recording replaces it.
TEST_F(FileCommands, OpenKeepsChangesThatCouldNotBeSaved) {
    // Written before any permission is taken away, since the second block makes the whole folder
    // read-only.
    const std::string second = writeRecording("second.nrf");
    {
        SCOPED_TRACE("read-only");
        const std::string path = writeRecording("locked.nrf");
        std::filesystem::permissions(path, std::filesystem::perms::owner_read);
        // Without this a run as root could open the file for writing in spite of its permissions,
        // and it would not count as read-only. It lasts to the end of the block, over the open and
        // the command.
        WithoutPermissionOverride asUser;
        ASSERT_TRUE(window_->OpenRecording(t::utf8ToUtf16(path)));
        ASSERT_FALSE(state().writable);
        cutStart();
        prompts_.asked.clear();
        prompts_.fileKinds.clear();
        prompts_.answers.push_back(Answer::Yes);
        prompts_.files.push_back(std::nullopt); // the new name is not chosen
        // Must not be used: it would answer the choice of the next recording, which may not come
        // while the changes are unsaved.
        prompts_.files.push_back(t::utf8ToUtf16(second));
        window_->Command(cmd::kOpen);
        ASSERT_EQ(prompts_.asked.size(), 1u);
        EXPECT_EQ(prompts_.asked[0].buttons, Buttons::YesNo);
        EXPECT_EQ(prompts_.fileKinds, std::vector<IPrompts::FileKind>{IPrompts::FileKind::SaveAs});
        EXPECT_EQ(state().currentPath, t::utf8ToUtf16(path));
        EXPECT_TRUE(window_->Editor()->IsModified());
        // The second path is still waiting and would otherwise answer a file choice in the next
        // block.
        prompts_.files.clear();
    }
    {
        SCOPED_TRACE("save fails");
        const std::string path = openNew("fails.nrf");
        cutStart();
        const std::uint32_t edited = state().totalLength;
        prompts_.asked.clear();
        prompts_.fileKinds.clear();
        prompts_.answers.push_back(Answer::Yes);
        prompts_.files.push_back(t::utf8ToUtf16(second));
        const auto folder = std::filesystem::path(path).parent_path();
        const auto perms = std::filesystem::status(folder).permissions();
        // The folder loses its write permission while the file keeps its own. The recording thus
        // still counts as writable and is not sent through Save As, but nothing can be created or
        // replaced beside it, and the save fails.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_exec);
        {
            WithoutPermissionOverride asUser;
            window_->Command(cmd::kOpen);
        }
        // Put back before the assertions, as a failed one leaves the test, and an ordinary user
        // could not empty a folder without write permission.
        std::filesystem::permissions(folder, perms);
        // The question about the changes comes first, then the message that the save failed.
        ASSERT_EQ(prompts_.asked.size(), 2u);
        EXPECT_EQ(prompts_.asked[1].text, qt::text(*resources_, 57696));
        EXPECT_TRUE(prompts_.fileKinds.empty()) << "no other recording is chosen";
        EXPECT_EQ(state().currentPath, t::utf8ToUtf16(path));
        EXPECT_TRUE(window_->Editor()->IsModified());
        EXPECT_EQ(window_->Editor()->GetDuration(), edited);
        prompts_.files.clear();
    }
}

TEST_F(FileCommands, DroppedFilesStopAtTheFirstThatFails) {
    const std::string a = writeRecording("a.nrf");
    const std::string missing = folder_->path("b.nrf");
    const std::string c = writeRecording("c.nrf");
    // The drop is accepted although the second file is missing; a.nrf, opened before the failure,
    // stays the current recording.
    EXPECT_TRUE(drop({a, missing, c}, clientCentre()));
    EXPECT_TRUE(state().fileOpen);
    EXPECT_EQ(state().currentPath, t::utf8ToUtf16(a));
    EXPECT_EQ(state().openCount, 1) << "the third file is not opened";
    ASSERT_EQ(prompts_.asked.size(), 1u);
    EXPECT_TRUE(prompts_.asked[0].text.contains(QString::fromStdString(missing)));
}

TEST_F(FileCommands, DropOpensWithSaveCurrentAndOutsideTheClientIsIgnored) {
    const std::string first = openNew("first.nrf");
    cutStart();
    const std::string second = writeRecording("second.nrf");
    // Above the client area: the menu bar.
    EXPECT_FALSE(drop({second}, QPoint(2, 2)));
    EXPECT_EQ(state().currentPath, t::utf8ToUtf16(first));
    // Inside: the engine saves the changed recording first without asking.
    EXPECT_TRUE(drop({second}, clientCentre()));
    EXPECT_EQ(state().currentPath, t::utf8ToUtf16(second));
    EXPECT_TRUE(prompts_.asked.empty());
    EXPECT_LE(lengthOnDisk(first), kLength - 1900);
}

TEST_F(FileCommands, ReadOnlyRecordingShowsTheSuffixAndCannotBeSaved) {
    const std::string path = writeRecording("locked.nrf");
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    const std::vector<std::uint8_t> before = t::readFileBytes(path);
    {
        // Only the open runs without the override. Whether the recording is writable is decided
        // there and kept, so it is still false below, where the rights are back.
        WithoutPermissionOverride asUser;
        ASSERT_TRUE(window_->OpenRecording(t::utf8ToUtf16(path)));
    }
    EXPECT_FALSE(state().writable);
    EXPECT_TRUE(window_->Lock().Held());
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("locked.nrf - ") + title() +
                                          QStringLiteral("(") + qt::text(*resources_, 57697) +
                                          QStringLiteral(")"));
    // Without a change Save would be disabled anyway; only now does its state depend on the
    // recording being read-only.
    cutStart();
    EXPECT_FALSE(window_->ToolbarButton(cmd::kSave).enabled);
    EXPECT_FALSE(window_->MenuItemEnabled(cmd::kSave));
    EXPECT_TRUE(window_->MenuItemEnabled(cmd::kSaveAs));
    // Sent directly, past the disabled button and menu item, so that the command itself has to
    // leave the file alone.
    window_->Command(cmd::kSave);
    EXPECT_EQ(t::readFileBytes(path), before);
    // Exit does not save over it either; No leaves without saving.
    prompts_.answers.push_back(Answer::No);
    window_->Command(cmd::kExit);
    EXPECT_EQ(prompts_.asked.size(), 1u);
    EXPECT_TRUE(prompts_.fileKinds.empty());
    EXPECT_EQ(window_->Editor(), nullptr);
    EXPECT_EQ(t::readFileBytes(path), before);
}

// Yes on a read-only recording's changes offers Save As; until a save succeeds the
// recording and its changes stay, for Close and for Exit.
TEST_F(FileCommands, LeavingAChangedReadOnlyRecordingSavesItUnderANewName) {
    for (const int command : {cmd::kClose, cmd::kExit}) {
        SCOPED_TRACE(command);
        // The first pass ends with window_ reset.
        if (!window_)
            window_ = makeWindow();
        const std::string path = writeRecording("locked.nrf");
        std::filesystem::permissions(path, std::filesystem::perms::owner_read);
        const std::vector<std::uint8_t> before = t::readFileBytes(path);
        // As a user who may not write the file, all along.
        WithoutPermissionOverride asUser;
        ASSERT_TRUE(window_->OpenRecording(t::utf8ToUtf16(path)));
        ASSERT_FALSE(state().writable);
        cutStart();
        const std::uint32_t edited = state().totalLength;
        // Exit can be called off with Cancel, while Close offers only Yes and No.
        const Buttons buttons = command == cmd::kClose ? Buttons::YesNo : Buttons::YesNoCancel;

        // The file choice cancelled, then a save that fails: nothing is lost.
        for (const std::optional<std::u16string>& choice :
             {std::optional<std::u16string>{}, std::optional<std::u16string>{t::utf8ToUtf16(
                                                   folder_->path("no-such-folder/saved.nrf"))}}) {
            prompts_.asked.clear();
            prompts_.fileKinds.clear();
            prompts_.answers.push_back(Answer::Yes);
            prompts_.files.push_back(choice);
            window_->Command(command);
            ASSERT_GE(prompts_.asked.size(), 1u);
            EXPECT_EQ(prompts_.asked[0].buttons, buttons);
            ASSERT_EQ(prompts_.fileKinds.size(), 1u);
            EXPECT_EQ(prompts_.fileKinds[0], IPrompts::FileKind::SaveAs);
            // Only a chosen name leads to an attempt to save, and so to a second message after the
            // question.
            if (choice) {
                ASSERT_EQ(prompts_.asked.size(), 2u);
                EXPECT_EQ(prompts_.asked[1].text, qt::text(*resources_, 57696));
            }
            ASSERT_NE(window_->Editor(), nullptr);
            EXPECT_TRUE(state().fileOpen);
            EXPECT_TRUE(window_->isVisible());
            EXPECT_TRUE(window_->Editor()->IsModified());
            EXPECT_EQ(state().totalLength, edited);
            EXPECT_EQ(state().currentPath, t::utf8ToUtf16(path));
        }

        // A new name that can be written: saved there, then the recording goes.
        const std::string saved = folder_->path(command == cmd::kClose ? "closed.nrf" : "exit.nrf");
        // The question is asked anew on each attempt, because the changes are still there after
        // the failed ones.
        prompts_.answers.push_back(Answer::Yes);
        prompts_.files.push_back(t::utf8ToUtf16(saved));
        window_->Command(command);
        if (command == cmd::kClose) {
            EXPECT_FALSE(state().fileOpen);
        } else {
            // Exit takes the engine down with the window's recording, whereas Close leaves the
            // window in use without one.
            EXPECT_EQ(window_->Editor(), nullptr);
        }
        EXPECT_EQ(t::readFileBytes(path), before);
        EXPECT_EQ(lengthOnDisk(saved), edited);
        window_.reset();
        // The file has no write permission, so an ordinary user could not write locked.nrf again
        // in the second pass. Removing it takes only the folder's permission. The window that
        // might hold a file open is gone by then.
        std::filesystem::remove(path);
    }
}

// Close and Exit answered Yes over a writable recording whose save fails: the message,
// and the recording stays open with its changes.
TEST_F(FileCommands, FailedSaveOnLeavingKeepsTheRecordingOpen) {
    for (const int command : {cmd::kClose, cmd::kExit}) {
        SCOPED_TRACE(command);
        if (!window_)
            window_ = makeWindow();
        const std::string path = openNew(command == cmd::kClose ? "close.nrf" : "exit.nrf");
        cutStart();
        const std::uint32_t edited = state().totalLength;
        prompts_.asked.clear();
        prompts_.answers.push_back(Answer::Yes);
        const auto folder = std::filesystem::path(path).parent_path();
        const auto perms = std::filesystem::status(folder).permissions();
        // As the folder and not the file is locked, the recording counts as writable and Yes leads
        // to a plain save, which then fails.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_exec);
        {
            // Covers the command alone; the folder's permissions are put back and the file saved
            // with the usual rights.
            WithoutPermissionOverride asUser;
            window_->Command(command);
        }
        std::filesystem::permissions(folder, perms);
        ASSERT_EQ(prompts_.asked.size(), 2u);
        EXPECT_EQ(prompts_.asked[1].text, qt::text(*resources_, 57696));
        // A failed save shows the same text as a failed Save As but under another caption, 57693
        // here and 57695 there.
        EXPECT_EQ(prompts_.asked[1].caption, qt::text(*resources_, 57693));
        ASSERT_NE(window_->Editor(), nullptr);
        EXPECT_TRUE(state().fileOpen);
        EXPECT_TRUE(window_->Editor()->IsModified());
        // Compared with the edited length and not the original, as the engine has to keep the cut
        // after the failed save.
        EXPECT_EQ(window_->Editor()->GetDuration(), edited);
        EXPECT_TRUE(window_->Lock().Held());

        // Saved once the folder can be written again.
        prompts_.answers.push_back(Answer::Yes);
        window_->Command(command);
        EXPECT_EQ(lengthOnDisk(path), edited);
        // Lets go of the recording that lengthOnDisk has opened; the next pass makes its own
        // window.
        window_.reset();
    }
}

TEST_F(FileCommands, SaveWritesTheFileClearsTheTemporaryAttributeAndKeepsTheLock) {
    const std::string path = openNew();
    EXPECT_FALSE(window_->ToolbarButton(cmd::kSave).enabled);
    cutStart();
    EXPECT_TRUE(window_->ToolbarButton(cmd::kSave).enabled);
    // Set by the test, so that the save has something to clear. Without it the check below would
    // pass even if the save never touched the attribute.
    os::setTemporaryAttribute(t::utf8ToUtf16(path), true);
    window_->Command(cmd::kSave);
    EXPECT_TRUE(prompts_.asked.empty());
    EXPECT_FALSE(window_->Editor()->IsModified());
    EXPECT_FALSE(os::hasTemporaryAttribute(t::utf8ToUtf16(path)));
    EXPECT_TRUE(window_->Lock().Held());
    EXPECT_FALSE(window_->ToolbarButton(cmd::kSave).enabled);
    EXPECT_LE(lengthOnDisk(path), kLength - 1900);
}

TEST_F(FileCommands, SaveAsWritesARecordingThatReopensAndMovesTheTitle) {
    const std::string original = openNew("original.nrf");
    // Save As may write only the new file; the original is compared with these bytes after the
    // save.
    const std::vector<std::uint8_t> before = t::readFileBytes(original);
    cutStart();
    const std::uint32_t edited = state().totalLength;
    const std::string saved = folder_->path("saved.nrf");
    prompts_.files.push_back(t::utf8ToUtf16(saved));
    window_->Command(cmd::kSaveAs);
    ASSERT_EQ(prompts_.fileKinds.size(), 1u);
    EXPECT_EQ(prompts_.fileKinds[0], IPrompts::FileKind::SaveAs);
    EXPECT_TRUE(prompts_.asked.empty());
    EXPECT_EQ(state().currentPath, t::utf8ToUtf16(saved));
    EXPECT_EQ(state().displayName, u"saved.nrf");
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("saved.nrf - ") + title());
    EXPECT_TRUE(window_->Lock().Held());
    EXPECT_FALSE(os::hasTemporaryAttribute(t::utf8ToUtf16(saved)));
    EXPECT_EQ(t::readFileBytes(original), before);

    // What the engine reads back from the new file.
    ASSERT_EQ(lengthOnDisk(saved), edited);
    // Fetched only now: lengthOnDisk has replaced the window, and an editor taken earlier would
    // have gone with the old one.
    IEditor* editor = window_->Editor();
    EXPECT_EQ(editor->GetDuration(), edited);
    EXPECT_GT(editor->GetScreenChunkCount(), 0);
    EXPECT_GT(editor->GetAudioChunkCount(), 0);
    std::int32_t segments = 0;
    editor->GetSegmentInfo()->GetSegments(&segments);
    // The cut took 0 to 2000, ahead of the segments that started at 5000 and 12000, so both are in
    // the saved file.
    EXPECT_EQ(segments, 2);
}

TEST_F(FileCommands, SaveAsFailureShowsItsMessageAndKeepsTheRecording) {
    const std::string path = openNew();
    cutStart();
    // The missing folder makes the save fail after the name has been chosen. Path, changes and
    // lock must then be those of the recording that was open before.
    prompts_.files.push_back(t::utf8ToUtf16(folder_->path("no-such-folder/saved.nrf")));
    window_->Command(cmd::kSaveAs);
    ASSERT_EQ(prompts_.asked.size(), 1u);
    EXPECT_EQ(prompts_.asked[0].text, qt::text(*resources_, 57696));
    EXPECT_EQ(prompts_.asked[0].caption, qt::text(*resources_, 57695));
    EXPECT_EQ(state().currentPath, t::utf8ToUtf16(path));
    EXPECT_TRUE(window_->Editor()->IsModified());
    EXPECT_TRUE(window_->Lock().Held());
}

TEST_F(FileCommands, CloseWithoutChangesAsksNothingAndWritesNothing) {
    const std::string path = openNew();
    const std::vector<std::uint8_t> before = t::readFileBytes(path);
    // Equal bytes would not reveal a file written again with the same content; the time of the
    // last write does.
    const auto modified = std::filesystem::last_write_time(path);
    window_->Command(cmd::kClose);
    EXPECT_TRUE(prompts_.asked.empty());
    EXPECT_EQ(t::readFileBytes(path), before);
    EXPECT_EQ(std::filesystem::last_write_time(path), modified);
    EXPECT_FALSE(state().fileOpen);
    EXPECT_FALSE(window_->Lock().Held());
    EXPECT_EQ(window_->windowTitle(), title());
    EXPECT_EQ(state().totalLength, 0u);
    // The buttons show off; the channel flags keep their values.
    for (int id : {cmd::kAudio, cmd::kVideo})
        EXPECT_FALSE(qt::control<QAbstractButton>(window_->Client(), id)->isChecked()) << id;
    // Reads the flags of the state and not the buttons: the two differ while no recording is open.
    EXPECT_TRUE(state().videoOn && state().audioOn);
    EXPECT_FALSE(window_->MenuItemEnabled(cmd::kClose));
}

TEST_F(FileCommands, CloseWithChangesSavesOnlyOnYes) {
    struct Case {
        Answer answer;
        bool saved;
    };
    // Each pass opens a file of its own, so the result of one answer cannot be taken for that of
    // the other.
    for (const Case& c : {Case{Answer::No, false}, Case{Answer::Yes, true}}) {
        SCOPED_TRACE(c.saved);
        const std::string path = openNew(c.saved ? "yes.nrf" : "no.nrf");
        cutStart();
        prompts_.asked.clear();
        prompts_.answers.push_back(c.answer);
        window_->Command(cmd::kClose);
        ASSERT_EQ(prompts_.asked.size(), 1u);
        EXPECT_EQ(prompts_.asked[0].buttons, Buttons::YesNo);
        EXPECT_FALSE(state().fileOpen);
        // Also gives the next pass a fresh window.
        const std::uint32_t onDisk = lengthOnDisk(path);
        if (c.saved) {
            // Saved with the cut the file has about 18000 ms, left alone about 20000; the bounds
            // 18100 and 19900 keep the two apart.
            EXPECT_LE(onDisk, kLength - 1900);
        } else {
            EXPECT_GE(onDisk, kLength - 100);
        }
    }
}

TEST_F(FileCommands, ExitWithCancelKeepsEverything) {
    const std::string path = openNew();
    cutStart();
    prompts_.answers.push_back(Answer::Cancel);
    window_->Command(cmd::kExit);
    ASSERT_EQ(prompts_.asked.size(), 1u);
    EXPECT_EQ(prompts_.asked[0].buttons, Buttons::YesNoCancel);
    EXPECT_TRUE(window_->isVisible());
    ASSERT_NE(window_->Editor(), nullptr);
    EXPECT_TRUE(state().fileOpen);
    EXPECT_TRUE(window_->Editor()->IsModified());
    EXPECT_TRUE(window_->Lock().Held());

    // No: leaves without saving.
    prompts_.answers.push_back(Answer::No);
    window_->Command(cmd::kExit);
    EXPECT_EQ(window_->Editor(), nullptr);
    EXPECT_FALSE(window_->isVisible());
    // The file still has its full length, so neither Cancel nor No wrote the cut to it.
    EXPECT_GE(lengthOnDisk(path), kLength - 100);
}

TEST_F(FileCommands, ExitWithYesSavesAndWithoutChangesAsksNothing) {
    const std::string path = openNew();
    cutStart();
    prompts_.answers.push_back(Answer::Yes);
    window_->Command(cmd::kExit);
    EXPECT_EQ(window_->Editor(), nullptr);
    EXPECT_LE(lengthOnDisk(path), kLength - 1900);

    window_ = makeWindow();
    openNew("plain.nrf");
    prompts_.asked.clear();
    window_->Command(cmd::kExit);
    EXPECT_TRUE(prompts_.asked.empty());
    EXPECT_EQ(window_->Editor(), nullptr);
}

// A file cut short: the user hears of it once, closing it unchanged leaves it as it is, and
// saving its changes asks for a new name.
TEST_F(FileCommands, DamagedRecordingIsNamedOnceAndSavedOnlyUnderANewName) {
    const std::string path = writeRecording("damaged.nrf");
    std::vector<std::uint8_t> bytes = t::readFileBytes(path);
    // Keeps the first six tenths of the bytes. What can still be played must then be more than
    // nothing but less than 16000 of the 20000 ms, a loose bound because bytes and time need not
    // run evenly.
    bytes.resize(bytes.size() * 6 / 10);
    t::writeFileBytes(path, bytes);

    ASSERT_TRUE(window_->OpenRecording(t::utf8ToUtf16(path)));
    ASSERT_EQ(prompts_.asked.size(), 1u);
    EXPECT_EQ(prompts_.asked[0].buttons, Buttons::Ok);
    EXPECT_TRUE(prompts_.asked[0].text.startsWith(QStringLiteral("\"damaged.nrf\" is damaged")))
        << prompts_.asked[0].text.toStdString();
    EXPECT_LT(state().totalLength, kLength * 8 / 10);
    EXPECT_GT(state().totalLength, 0u);

    // Closed without changes: nothing written, nothing asked.
    window_->Command(cmd::kClose);
    EXPECT_EQ(prompts_.asked.size(), 1u);
    EXPECT_EQ(t::readFileBytes(path), bytes);

    ASSERT_TRUE(window_->OpenRecording(t::utf8ToUtf16(path)));
    // The list was not cleared: one message from the first open, one from this.
    EXPECT_EQ(prompts_.asked.size(), 2u) << "once per open";
    window_->Timeline().SetSelection(0, 1000);
    window_->Command(cmd::kCut);
    ASSERT_TRUE(window_->Editor()->IsModified());
    const std::uint32_t edited = state().totalLength;
    // Save asks for a new name; cancelled, the file stays as it is.
    window_->Command(cmd::kSave);
    ASSERT_EQ(prompts_.fileKinds.size(), 1u);
    EXPECT_EQ(prompts_.fileKinds[0], IPrompts::FileKind::SaveAs);
    EXPECT_EQ(t::readFileBytes(path), bytes);
    // Close with Yes asks again and saves there.
    const std::string saved = folder_->path("recovered.nrf");
    prompts_.answers.push_back(Answer::Yes);
    prompts_.files.push_back(t::utf8ToUtf16(saved));
    window_->Command(cmd::kClose);
    EXPECT_FALSE(state().fileOpen);
    EXPECT_EQ(t::readFileBytes(path), bytes);
    // The two messages of the opens and the question of this Close; the save under the new name
    // adds none.
    EXPECT_EQ(prompts_.asked.size(), 3u);
    // Emptied so that the check after the next open sees only what the saved file causes.
    prompts_.asked.clear();
    EXPECT_EQ(lengthOnDisk(saved), edited);
    EXPECT_EQ(prompts_.asked.size(), 0u) << "the saved file is whole";
}

TEST_F(FileCommands, UndoRefreshesFullyOnlyForStreamChanges) {
    openNew();
    cutStart();
    // Any place other than 0 would do, as the full refresh is recognised by the position going
    // back to 0.
    window_->Timeline().SetPosition(3000);
    window_->Command(cmd::kUndo);
    EXPECT_GE(state().totalLength, kLength - 100);
    EXPECT_EQ(window_->Timeline().Total(), state().totalLength);
    EXPECT_EQ(window_->Timeline().Position(), 0u) << "a stream undo refreshes everything";

    SegmentRecord segment;
    // Lies before the recording's first segment at 5000, so it overlaps nothing. It is added
    // through the engine, without a dialog, and the undo has to take the count from three back to
    // two.
    segment.start = 1000;
    segment.end = 2000;
    ASSERT_NE(window_->Editor()->AddSegment(&segment, 1), 0);
    window_->Timeline().SetPosition(3000);
    window_->Command(cmd::kUndo);
    std::int32_t count = 0;
    window_->Editor()->GetSegmentInfo()->GetSegments(&count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(window_->Timeline().Position(), 3000u) << "a segment undo repaints only";
}

// Started with kHolderVariable set ("RECORDING\nREADY\nDONE"), this program is an editor
// that holds RECORDING open: it creates READY once the recording is open and stays until
// DONE exists, then ends without running any test.
constexpr char kHolderVariable[] = "NORVI_TEST_HOLDING_EDITOR";

// Splits the request at its first two line breaks; the rest, to the end, is DONE. For "a\nb\nc"
// the breaks are at 1 and 3, which gives "a", "b" and "c". Each way to fail has its own exit code,
// from 2 for a malformed request to 5 when DONE did not appear in time.
int runHoldingEditor(const std::string& request) {
    const std::size_t first = request.find('\n');
    const std::size_t second = request.find('\n', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return 2;
    const std::string recording = request.substr(0, first);
    const std::string ready = request.substr(first + 1, second - first - 1);
    const std::string done = request.substr(second + 1);
    CMainDlg window(editorResources(), os::programFolder());
    if (!window.Create())
        return 3;
    // Opening is not enough: a holder that got the file read-only would not keep the other editor
    // from writing.
    if (!window.OpenRecording(t::utf8ToUtf16(recording)) || !window.GetState().writable)
        return 4;
    // Created only after the recording is held, since the test goes on as soon as it sees this
    // file.
    std::ofstream(ready).put('1');
    // Events are still handled while waiting. The limit of 30 s ends this process even if the test
    // that started it never creates DONE.
    const bool told = pumpUntil([&] { return std::filesystem::exists(done); }, 30000);
    window.Shutdown();
    return told ? 0 : 5;
}

// gtest sets up its global environments before the first test, so a process started as a holder
// leaves here with its exit code and runs none. In an ordinary run the variable is missing and
// nothing happens.
class HoldingEditor : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* request = std::getenv(kHolderVariable))
            std::exit(runHoldingEditor(request));
    }
};
// Registered while the program's globals are initialised, before main. gtest takes ownership of
// the object; the pointer exists only to have the call made, hence the attribute.
[[maybe_unused]] const ::testing::Environment* const holdingEditor =
    ::testing::AddGlobalTestEnvironment(new HoldingEditor);

// The same recording in a second editor: the first holds it, so the second opens it
// read-only, and its changes go to a new name.
TEST_F(FileCommands, RecordingHeldByAnotherEditorOpensReadOnly) {
    const std::string path = writeRecording("shared.nrf");
    const std::vector<std::uint8_t> before = t::readFileBytes(path);
    const std::string ready = folder_->path("ready");
    const std::string done = folder_->path("done");
    // The child gets the request through the environment it inherits. The variable is removed
    // again right after the start, so that it does not reach a program started later.
    setenv(kHolderVariable, (path + "\n" + ready + "\n" + done).c_str(), 1);
    std::string error;
    os::Process other =
        os::Process::start(os::toNative(os::programFolder()) + "/editor_app_tests", {}, &error);
    unsetenv(kHolderVariable);
    ASSERT_GT(other.pid(), 0) << error;
    // Ends the holder however the test is left, also by a failed assertion: it creates DONE and
    // waits up to 30 s for the process. It is declared after other and so is destroyed before it,
    // while the process can still be waited for.
    struct Done {
        std::string path;
        os::Process& other;
        ~Done() {
            std::ofstream(path).put('1');
            other.wait(30000);
        }
    } finish{done, other};
    // Until READY exists the holder may not have the file yet, and this window could then be the
    // one that opens it for writing.
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(ready); }, 30000));

    // The platform refuses a writer beside a holder that does not share writing: otherwise
    // this process could write the file and the second editor would not know.
    const os::FileHandle probe =
        os::openFile(t::utf8ToUtf16(path), {os::Access::ReadWrite, os::ShareRead});
    EXPECT_EQ(probe, os::kInvalidFile);
    // The expectation above does not stop the test, so a handle that was given after all is
    // closed; kept open, it could disturb the open that follows.
    if (probe != os::kInvalidFile) {
        os::closeFile(probe);
    }

    ASSERT_TRUE(window_->OpenRecording(t::utf8ToUtf16(path)));
    EXPECT_FALSE(state().writable);
    EXPECT_TRUE(window_->windowTitle().endsWith(QStringLiteral("(") + qt::text(*resources_, 57697) +
                                                QStringLiteral(")")));
    cutStart();
    EXPECT_FALSE(window_->MenuItemEnabled(cmd::kSave));
    const std::string saved = folder_->path("mine.nrf");
    // Yes answers the question of Close. As the recording is read-only, the path below then serves
    // as the new name, and the shared file keeps its bytes.
    prompts_.answers.push_back(Answer::Yes);
    prompts_.files.push_back(t::utf8ToUtf16(saved));
    window_->Command(cmd::kClose);
    ASSERT_EQ(prompts_.fileKinds.size(), 1u);
    EXPECT_EQ(prompts_.fileKinds[0], IPrompts::FileKind::SaveAs);
    EXPECT_FALSE(state().fileOpen);
    EXPECT_EQ(t::readFileBytes(path), before);
    EXPECT_TRUE(std::filesystem::exists(saved));
}

} // namespace
