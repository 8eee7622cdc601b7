/*
 * Gives each test a main window of its own, a temporary folder for its recordings and prompts that
 * the test answers. SetUp makes the folder before the window, and TearDown destroys the window
 * while the folder still exists. In between, openNew writes a fresh copy of one shared recording
 * and opens it in window_.
 */
#include "EditorWindowTest.h"

#include "qtbridge/DialogTemplate.h"
#include "testsupport/FileBytes.h"
#include "testsupport/QtTestApp.h"
#include "testsupport/RecordingGenerator.h"

namespace norvi::editor::test {

namespace t = norvi::test;

namespace {

const std::vector<std::uint8_t>& recordingBytes() {
    // Generated once per process, at the first use; tests change only the copies written from it.
    static const std::vector<std::uint8_t> bytes = [] {
        t::RecordingOptions options;
        options.durationMs = 20000;
        options.segments = {{5000, 8000, "one"}, {12000, 15000, "two"}};
        return t::makeDistributionRecording(options).bytes;
    }();
    return bytes;
}

} // namespace

void EditorWindowTest::SetUp() {
    resources_ = &editorResources();
    folder_ = std::make_unique<t::TempDir>();
    window_ = makeWindow();
}

void EditorWindowTest::TearDown() {
    window_.reset();
    pumpFor(20);
    // Exit asks the main loop to end; with none running Qt keeps the request, and every
    // later test's modal dialog would end at once.
    t::takeQtQuitRequest();
}

std::unique_ptr<CMainDlg> EditorWindowTest::makeWindow() {
    auto window = std::make_unique<CMainDlg>(*resources_, os::programFolder());
    window->SetPrompts(&prompts_);
    EXPECT_TRUE(window->Create());
    window->resize(1024, 768);
    window->show();
    pumpFor(20);
    return window;
}

std::string EditorWindowTest::writeRecording(const std::string& name) {
    const std::string path = folder_->path(name);
    t::writeFileBytes(path, recordingBytes());
    return path;
}

std::string EditorWindowTest::openNew(const std::string& name) {
    const std::string path = writeRecording(name);
    // Expectations and not assertions, because a gtest assertion cannot return from a function
    // that has a value.
    EXPECT_TRUE(window_->OpenRecording(t::utf8ToUtf16(path)));
    EXPECT_GE(state().totalLength, kLength - 100);
    return path;
}

QString EditorWindowTest::title(const QString& suffix) const {
    return qt::text(*resources_, 15002) + suffix;
}

} // namespace norvi::editor::test
