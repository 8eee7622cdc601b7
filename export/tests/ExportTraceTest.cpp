// The plug-in's trace lines: the mode read from the per-user store (created with 0 when
// missing), nothing written in mode 0, the line's shape in mode 1.
#include "PluginTestSupport.h"
#include "Trace.h"
#include "testsupport/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace {

using namespace norvi::exporter;
using norvi::test::TempDir;

// Fixture that gives each test its own per-user store and collects the trace output in memory. A
// test seeds the store file, calls trace, then checks the captured lines, the reported mode or the
// file's new content.
class TraceWriter : public ::testing::Test {
protected:
    TraceWriter() {
        // Must come first: the first call sets XDG_CONFIG_HOME itself and would otherwise undo the
        // redirection to config.
        norvi::exporter::test::app();
        const char* before = std::getenv("XDG_CONFIG_HOME");
        previous_ = before != nullptr ? before : "";
        ::setenv("XDG_CONFIG_HOME", config.dir().c_str(), 1);
        setTraceSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~TraceWriter() override {
        // The sink captures this, so it is removed before lines is destroyed.
        setTraceSink({});
        ::setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
    }
    std::string store() const {
        // A file that does not exist reads as empty text.
        std::ifstream in(config.path("norvi/registry"));
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void writeStore(const std::string& text) const {
        std::filesystem::create_directories(config.path("norvi"));
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // trace reads it.
        std::ofstream(config.path("norvi/registry")) << text;
    }

    TempDir config;
    std::vector<std::string> lines;

private:
    std::string previous_;
};

TEST_F(TraceWriter, AMissingModeIsCreatedAsOffAndNothingIsWritten) {
    writeStore("Other\\Value=dword:7\n");
    trace("[Pylon] Start convert");
    EXPECT_TRUE(lines.empty());
    // The missing key is appended with 0, and the entry already there is kept.
    EXPECT_EQ(store(), "Other\\Value=dword:7\nSoftWare\\Norvi\\Config\\TRACE_ENABLE_=dword:0\n");
    trace("[Pylon] End convert");
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(traceMode(), 0u);
}

TEST_F(TraceWriter, ModeOneWritesDatedLines) {
    writeStore("SoftWare\\Norvi\\Config\\TRACE_ENABLE_=dword:1\n");
    trace("ShowVideoStream: nCount=%d", 2);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(.+/[0-9]{2}:[0-9]{2}:[0-9]{2}-->ShowVideoStream: nCount=2\r\n)")))
        << lines[0];
    // The limit covers the whole line, date prefix included: a 3000-character message arrives as
    // 1024 characters in total.
    trace("%s", std::string(3000, 'x').c_str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].size(), 1024u);
}

TEST_F(TraceWriter, OtherModesWriteNothingHere) {
    writeStore("SoftWare\\Norvi\\Config\\TRACE_ENABLE_=dword:2\n");
    trace("[Pylon] Start convert");
    EXPECT_TRUE(lines.empty());
    // Mode 2 is reported as stored, not reduced to 0 or 1, though the sink receives nothing.
    EXPECT_EQ(traceMode(), 2u);
}

} // namespace
