// What the plug-in's tests share: one Qt application on the offscreen platform, waiting
// for a condition with a deadline, and the files of the build they load.
#pragma once

#include "testsupport/QtTestApp.h"
#include "testsupport/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace norvi::exporter::test {

inline QApplication& app() {
    static QApplication& instance = []() -> QApplication& {
        // The plug-in's per-user store (its trace mode) stays out of the user's own.
        static const norvi::test::TempDir config;
        ::setenv("XDG_CONFIG_HOME", config.dir().c_str(), 1);
        return norvi::test::qtTestApp("export_plugin_tests");
    }();
    return instance;
}

// Each test starts with an empty per-user store: the settings dialog remembers its last
// choices there, and one test's choices would become the next one's defaults.
class FreshUserStore : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        config_ = std::make_unique<norvi::test::TempDir>();
        ::setenv("XDG_CONFIG_HOME", config_->dir().c_str(), 1);
    }
    std::unique_ptr<norvi::test::TempDir> config_;
};
inline const bool kFreshUserStore = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshUserStore);
    return true;
}();

// Runs the Qt loop until done() holds or timeoutMs passed; true when done.
inline bool runUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    return norvi::test::runQtUntil(done, timeoutMs);
}

// A deliverable of the build folder.
inline std::string built(const std::string& name) {
    return std::string(NORVI_BIN_DIR) + "/" + name;
}

} // namespace norvi::exporter::test
