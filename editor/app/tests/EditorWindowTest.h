// A main window with scripted prompts and recordings of its own, for the file and edit
// command tests.
#pragma once

#include "AppFixture.h"
#include "MainDlg.h"
#include "ScriptedPrompts.h"
#include "testsupport/TempDir.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace norvi::editor::test {

class EditorWindowTest : public ::testing::Test {
protected:
    // Length of the recordings the tests write; segments at 5-8 s and 12-15 s.
    static constexpr std::uint32_t kLength = 20000;

    void SetUp() override;
    void TearDown() override;

    // A window made, shown and given the scripted prompts.
    std::unique_ptr<CMainDlg> makeWindow();
    // A copy of the test recording in this test's folder.
    std::string writeRecording(const std::string& name);
    // A recording open in window_ from this test's folder; its path.
    std::string openNew(const std::string& name = "talk.nrf");

    const CMainDlg::State& state() const { return window_->GetState(); }
    QString title(const QString& suffix = {}) const;

    const os::ResourceModules* resources_ = nullptr;
    std::unique_ptr<norvi::test::TempDir> folder_;
    ScriptedPrompts prompts_;
    std::unique_ptr<CMainDlg> window_;
};

} // namespace norvi::editor::test
