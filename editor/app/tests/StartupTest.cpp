// Start-up: the copy slot left by earlier runs, and the program without its resource
// library.
#include "AppFixture.h"
#include "CopyInfo.h"
#include "MainDlg.h"
#include "platform/EditorPeers.h"
#include "platform/File.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/TempFiles.h"
#include "qtbridge/WindowTarget.h"
#include "testsupport/RunProgram.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace norvi;
using namespace norvi::editor;
using namespace norvi::editor::test;
namespace t = norvi::test;
namespace fs = std::filesystem;

// Runs the same start-up twice, alone and beside a published peer. A slot left by an earlier run
// is removed in the first case and taken over by the new window in the second.
TEST(StartUp, CopySlotIsCleanedUpOnlyByTheOnlyEditor) {
    editorResources();
    for (const bool otherEditor : {false, true}) {
        SCOPED_TRACE(otherEditor ? "another editor runs" : "the only editor");
        CopyInfo info;
        info.fileName = os::makeUniqueFile(u"~U");
        ASSERT_FALSE(info.fileName.empty());
        // The clean-up is tested with a file that counts as a slot file; the next test covers a
        // file that has to survive.
        ASSERT_TRUE(IsSlotFilePath(info.fileName));
        info.processId = 4242;
        info.windowHandle = 7;
        info.audio = info.video = 1;
        const std::u16string document = CopyInfoPath();
        ASSERT_TRUE(WriteCopyInfo(info, document, nullptr));

        // Another editor's main window, as published by that editor.
        qt::WindowTarget otherWindow({});
        // Declared after otherWindow and so destroyed before it, which means the handle it was
        // published with outlives it. It stays null in the round without another editor.
        std::unique_ptr<os::EditorPeers> other;
        if (otherEditor) {
            other = os::EditorPeers::publish(
                otherWindow.handle(), [](const os::CopyData&) -> std::intptr_t { return 0; });
            ASSERT_NE(other, nullptr);
        }
        // The slot document and the peer have to exist by now, because the results are read
        // directly after Create().
        CMainDlg window(editorResources(), os::programFolder());
        ASSERT_TRUE(window.Create());
        // The flag is also the expected value: false means both files are gone, true means both
        // are still there.
        EXPECT_EQ(os::fileExists(document), otherEditor);
        EXPECT_EQ(os::fileExists(info.fileName), otherEditor);
        // Beside another editor the slot it offers is this window's too: paste can use it.
        const CopyInfo& slot = window.Slot().info;
        if (otherEditor) {
            EXPECT_EQ(slot.fileName, info.fileName);
            EXPECT_EQ(slot.processId, info.processId);
            EXPECT_EQ(slot.windowHandle, info.windowHandle);
            EXPECT_EQ(slot.audio, 1);
            EXPECT_EQ(slot.video, 1);
        } else {
            EXPECT_TRUE(slot.fileName.empty());
            EXPECT_EQ(slot.audio, 0);
        }
        // After the second round both files still exist, and the next test writes its own document
        // to the same CopyInfoPath().
        os::deleteFile(document);
        os::deleteFile(info.fileName);
    }
}

// The slot document names an ordinary file here and no other editor is published. Start-up removes
// the document but has to leave the file it names.
TEST(StartUp, SlotDocumentNeverDeletesOtherFiles) {
    editorResources();
    const std::string precious = scratch().path("precious.nrf");
    { std::ofstream(precious) << "keep"; }
    CopyInfo info;
    info.fileName = t::utf8ToUtf16(precious);
    info.processId = 4242;
    ASSERT_TRUE(WriteCopyInfo(info, CopyInfoPath(), nullptr));
    CMainDlg window(editorResources(), os::programFolder());
    ASSERT_TRUE(window.Create());
    EXPECT_FALSE(os::fileExists(CopyInfoPath()));
    EXPECT_TRUE(fs::exists(precious));
}

TEST(StartUp, WithoutTheResourceLibraryTheProgramEndsWithZero) {
    scratch();
    // The program and the libraries it links, in a folder without norviface.
    const fs::path bin = os::toNative(os::programFolder());
    const fs::path folder = scratch().path("no-resources");
    // An existing folder is no error here, and the copies overwrite, so the test also works on a
    // folder that is already filled.
    fs::create_directories(folder);
    fs::copy_file(bin / "norvistudio", folder / "norvistudio",
                  fs::copy_options::overwrite_existing);
    // The test for ".so" anywhere in the name also takes versioned libraries, such as libx.so.6,
    // which the loader may ask for.
    for (const auto& entry : fs::directory_iterator(bin)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("lib") && name.find(".so") != std::string::npos)
            fs::copy_file(entry.path(), folder / name, fs::copy_options::overwrite_existing);
    }
    // Runs as a process of its own because the exit status is what is checked; its error output is
    // shown if the check fails.
    const t::ProgramRun run = t::runProgram((folder / "norvistudio").string(), {}, scratch().dir());
    EXPECT_EQ(run.status, 0) << run.err;
}

} // namespace
