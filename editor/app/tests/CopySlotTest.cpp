// Cut, copy and paste through the copy slot: within one editor, from a slot another editor
// published, and between two editor processes (the second is this test program again).
#include "CopyInfo.h"
#include "EditorWindowTest.h"
#include "platform/EditorPeers.h"
#include "platform/File.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "qtbridge/WindowTarget.h"
#include "testsupport/FileBytes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace norvi;
using namespace norvi::editor;
using namespace norvi::editor::test;
namespace t = norvi::test;

// Tells the copy of this program started as the other editor what to do.
constexpr char kPeerVariable[] = "NORVI_TEST_COPY_PEER";

// The tests drive a real editor window through its commands and read the results from the slot,
// the timeline and the state. slot() refers to the window's own data, so a test that needs an old
// value after another command copies it first.
class CopySlot : public EditorWindowTest {
protected:
    const CopyInfo& slot() const { return window_->Slot().info; }
    void select(std::uint32_t start, std::uint32_t end) {
        window_->Timeline().SetSelection(start, end);
    }
    // Pastes at time with nothing selected; the new length.
    std::uint32_t pasteAt(std::uint32_t time) {
        // The range chosen by an earlier select() would otherwise still be set during the paste.
        window_->Timeline().ClearSelection();
        window_->Timeline().SetPosition(time);
        window_->Command(cmd::kPaste);
        return state().totalLength;
    }
};

TEST_F(CopySlot, CopyFillsAndPublishesTheSlot) {
    openNew();
    select(2000, 6000);
    window_->Command(cmd::kCopy);
    EXPECT_FALSE(state().cutFlag);
    // Lengths are compared with a tolerance of 100, not exactly.
    EXPECT_GE(state().totalLength, kLength - 100) << "a copy leaves the recording";
    ASSERT_FALSE(slot().fileName.empty());
    EXPECT_TRUE(IsSlotFilePath(slot().fileName));
    EXPECT_TRUE(os::fileExists(slot().fileName));
    EXPECT_TRUE(window_->ToolbarButton(cmd::kPaste).enabled);

    CopyInfo published;
    // Reads the file back from where other editors would find it, so the checks below cover what
    // was published and not just the window's own slot.
    ASSERT_EQ(ReadCopyInfoFile(CopyInfoPath(), published).fields, 31u);
    EXPECT_EQ(published.fileName, slot().fileName);
    EXPECT_EQ(published.processId, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(published.windowHandle, static_cast<std::uint32_t>(window_->NotifyHandle()));
    EXPECT_EQ(published.audio, 1);
    EXPECT_EQ(published.video, 1);

    // The next copy replaces the slot file.
    const std::u16string first = slot().fileName;
    // The old name was copied beforehand, because this command gives the slot a new file and
    // removes the old one.
    window_->Command(cmd::kCopy);
    EXPECT_NE(slot().fileName, first);
    EXPECT_FALSE(os::fileExists(first));
}

// Until the recording is reopened the engine's own clipboard is pasted; afterwards the
// slot file is.
TEST_F(CopySlot, PasteUsesTheEnginesClipboardUntilTheNextOpen) {
    const std::string path = openNew();
    select(2000, 6000);
    window_->Command(cmd::kCopy);
    const std::uint32_t length = state().totalLength;
    // Without the slot file the engine's clipboard still has the range.
    ASSERT_TRUE(os::deleteFile(slot().fileName));
    // The range from 2000 to 6000 adds 4000.
    EXPECT_NEAR(pasteAt(0), length + 4000, 100);

    // The first slot file was deleted above, so a second copy is needed to create one for the
    // paste after reopening.
    select(2000, 6000);
    window_->Command(cmd::kCopy);
    const std::u16string slotFile = slot().fileName;
    ASSERT_TRUE(window_->OpenRecording(t::utf8ToUtf16(path), true));
    ASSERT_EQ(state().openCount, 2);
    // Measured again, because the earlier paste changed the length and the recording has since
    // been opened anew.
    const std::uint32_t reopened = state().totalLength;
    EXPECT_NEAR(pasteAt(1000), reopened + 4000, 100) << "pasted from the slot file";
    EXPECT_TRUE(os::fileExists(slotFile)) << "the slot file itself is not used up";

    // After another open without the slot file there is nothing to paste.
    ASSERT_TRUE(window_->OpenRecording(t::utf8ToUtf16(path), true));
    const std::uint32_t before = state().totalLength;
    ASSERT_TRUE(os::deleteFile(slotFile));
    // Compared exactly, without the tolerance, since a paste with no source must change nothing.
    EXPECT_EQ(pasteAt(0), before);
}

// The cut flag is set by the cut and cleared by the paste. Putting the 4000 back at 2000, where
// they were taken out, has to bring back the original length.
TEST_F(CopySlot, CutThenPasteRestoresTheLength) {
    openNew();
    const std::uint32_t length = state().totalLength;
    select(2000, 6000);
    window_->Command(cmd::kCut);
    EXPECT_TRUE(state().cutFlag);
    EXPECT_NEAR(state().totalLength, length - 4000, 100);
    // The timeline keeps a total of its own, which has to follow the shortened recording.
    EXPECT_EQ(window_->Timeline().Total(), state().totalLength);
    EXPECT_NEAR(pasteAt(2000), length, 100);
    EXPECT_FALSE(state().cutFlag);
}

TEST_F(CopySlot, PasteNeedsAChannelTheSlotHas) {
    openNew();
    // The channel commands toggle. A new recording starts with both channels on, so one kVideo
    // leaves audio only; the later pair turns video back on and audio off.
    window_->Command(cmd::kVideo); // audio only
    select(2000, 6000);
    window_->Command(cmd::kCopy);
    EXPECT_EQ(slot().audio, 1);
    EXPECT_EQ(slot().video, 0);
    window_->Command(cmd::kVideo);
    window_->Command(cmd::kAudio); // video only
    ASSERT_TRUE(state().videoOn);
    ASSERT_FALSE(state().audioOn);
    EXPECT_FALSE(window_->ToolbarButton(cmd::kPaste).enabled);
    const std::uint32_t length = state().totalLength;
    // The command is sent although its button is disabled, so the paste itself has to refuse a
    // slot without a matching channel.
    EXPECT_EQ(pasteAt(0), length);
}

// A slot published by another editor names any file: it is read, never deleted.
TEST_F(CopySlot, ReceivedSlotIsTakenAndItsFileNeverDeleted) {
    openNew();
    const std::string foreign = writeRecording("foreign.nrf");
    // Supplies only a window handle for the second editor; messages sent to it are ignored.
    qt::WindowTarget sender([](std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; });
    // Publishing a second peer from this process lets the test act as another editor without
    // starting one.
    std::unique_ptr<os::EditorPeers> peers =
        os::EditorPeers::publish(sender.handle(), [](const os::CopyData&) { return 0; });
    ASSERT_NE(peers, nullptr);

    CopyInfo info;
    info.fileName = t::utf8ToUtf16(foreign);
    // Made-up values that differ from this process's own show that the slot takes over what was
    // received. Audio and video differ from each other, so that swapping them would be noticed.
    info.processId = 4242;
    info.windowHandle = 77;
    info.audio = 0;
    info.video = 1;
    CXmlDoc doc;
    BuildCopyInfo(doc, info);
    const std::u16string text = doc.Text();
    // A view of the text's memory, so text must stay alive until the sending is done. The size is
    // in bytes: ten characters of two bytes give 20.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size() * sizeof(char16_t));
    bool sent = false;
    // sendCopyData stands left of the || so that it runs for each peer; the other way round, the
    // first success would skip the rest.
    for (const os::EditorPeer& peer : peers->otherEditors())
        sent = peers->sendCopyData(peer, 0, bytes, 2000) || sent;
    ASSERT_TRUE(sent);
    // No events are pumped before these checks, so the message has to be handled by the time
    // sendCopyData returns.
    EXPECT_EQ(slot().fileName, info.fileName);
    EXPECT_EQ(slot().processId, 4242u);
    EXPECT_EQ(slot().windowHandle, 77u);
    EXPECT_EQ(slot().video, 1);
    EXPECT_EQ(slot().audio, 0);
    EXPECT_TRUE(window_->ToolbarButton(cmd::kPaste).enabled);

    const std::vector<std::uint8_t> before = t::readFileBytes(foreign);
    select(2000, 6000);
    // A new copy removes the previous slot file when it is the editor's own. Here the previous
    // file belongs to someone else and must keep its bytes.
    window_->Command(cmd::kCopy);
    EXPECT_EQ(t::readFileBytes(foreign), before);
    EXPECT_NE(slot().fileName, info.fileName);
}

// Started with kPeerVariable set ("RECORDING\nDONE"), this program is the other editor of a
// copy-slot test: it cuts 2-6 s of RECORDING, stays until DONE exists, and ends without
// running any test.
int runOtherEditor(const std::string& request) {
    const std::size_t split = request.find('\n');
    if (split == std::string::npos) {
        // Each failure has its own exit code, which the starting test checks: 2 for a request
        // without a line break, 3 for no window, 4 for a recording that does not open, and 5 when
        // DONE does not appear within 30 seconds.
        return 2;
    }
    const std::string recording = request.substr(0, split);
    const std::string done = request.substr(split + 1);
    CMainDlg window(editorResources(), os::programFolder());
    if (!window.Create()) {
        return 3;
    }
    window.show();
    if (!window.OpenRecording(t::utf8ToUtf16(recording))) {
        return 4;
    }
    window.Timeline().SetSelection(2000, 6000);
    window.Command(cmd::kCut);
    // Waits by pumping, so that this editor goes on handling events and messages while the other
    // one works with its slot.
    const bool told = pumpUntil([&] { return std::filesystem::exists(done); }, 30000);
    window.Shutdown();
    return told ? 0 : 5;
}

// GoogleTest sets up its environments before the first test, so leaving through std::exit here
// keeps the second process from running tests. Without the variable, SetUp does nothing.
class OtherEditor : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* request = std::getenv(kPeerVariable)) {
            std::exit(runOtherEditor(request));
        }
    }
};
// Initialising this constant registers the environment before main runs. GoogleTest takes
// ownership of the object, so it is not deleted here.
[[maybe_unused]] const ::testing::Environment* const otherEditor =
    ::testing::AddGlobalTestEnvironment(new OtherEditor);

TEST_F(CopySlot, CutInAnotherEditorPastesFromAPrivateCopy) {
    openNew("target.nrf");
    const std::uint32_t length = state().totalLength;
    const std::string source = writeRecording("source.nrf");
    const std::string done = folder_->path("done");

    // The child inherits the environment, so the variable must be set before the start. It is
    // removed right afterwards, so that programs started later do not become peers.
    setenv(kPeerVariable, (source + "\n" + done).c_str(), 1);
    std::string error;
    os::Process other =
        os::Process::start(os::toNative(os::programFolder()) + "/editor_app_tests", {}, &error);
    unsetenv(kPeerVariable);
    ASSERT_GT(other.pid(), 0) << error;

    // Waiting for the child's process id tells its slot from any that was there before.
    const bool received = pumpUntil(
        [&] { return slot().processId == static_cast<std::uint32_t>(other.pid()); }, 30000);
    // Written before the assertion, so that the other editor is released even when its slot did
    // not arrive and the test stops here.
    std::ofstream(done).put('1');
    ASSERT_TRUE(received);
    EXPECT_NE(slot().windowHandle, 0u);
    EXPECT_EQ(slot().audio, 1);
    EXPECT_EQ(slot().video, 1);
    EXPECT_TRUE(IsSlotFilePath(slot().fileName));
    EXPECT_TRUE(window_->ToolbarButton(cmd::kPaste).enabled);

    const std::u16string slotFile = slot().fileName;
    // Taken before the paste, as the reference for the comparison after it.
    const std::vector<std::uint8_t> slotBytes = t::readFileBytes(os::toNative(slotFile));
    EXPECT_NEAR(pasteAt(0), length + 4000, 100);
    EXPECT_EQ(t::readFileBytes(os::toNative(slotFile)), slotBytes)
        << "the other editor's file is only read";

    ASSERT_TRUE(other.wait(30000));
    // 0 means that the other editor opened the recording, saw the done file and shut down in
    // order.
    EXPECT_EQ(other.exitCode(), 0u);
}

} // namespace
