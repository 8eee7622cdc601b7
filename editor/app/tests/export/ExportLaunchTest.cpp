// The launch of one export through the plug-in's seven exports, with a test plug-in whose
// results the test chooses.
#include "ExportLaunch.h"

#include "testsupport/TempDir.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace norvi;
using namespace norvi::editor;
namespace t = norvi::test;

const char* const kPlugin = NORVI_TEST_EXPORT_PLUGIN;
const char* const kIncompletePlugin = NORVI_TEST_EXPORT_PLUGIN_INCOMPLETE;
// An arbitrary number that is just passed through: it has to reappear in the log as "ATSetParent
// 77".
constexpr os::WindowHandle kMainWindow = 77;

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// With RTLD_NOLOAD, dlopen loads nothing and returns a handle only for a library already in the
// process. That handle still counts as a reference, so it has to be closed or the check itself
// would keep the library loaded.
bool loaded(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return false;
    ::dlclose(handle);
    return true;
}

// Writes the window's enabling into the plug-in's log, so that the order of both shows.
class RecordingHost : public IExportLaunchHost {
public:
    explicit RecordingHost(std::string log) : log_(std::move(log)) {}
    void ExportMessage(std::uint32_t textId, std::u16string_view argument,
                       std::size_t number) override {
        messages.push_back(textId);
        arguments.emplace_back(argument);
        numbers.push_back(number);
    }
    // The temporary stream is closed at the end of the statement, so the line is in the file
    // before the plug-in, which also opens and closes the log for each line, appends its next one.
    void EnableMainWindow(bool enable) override {
        std::ofstream(log_, std::ios::app) << (enable ? "enable window" : "disable window") << '\n';
    }
    std::vector<std::uint32_t> messages;
    std::vector<std::u16string> arguments;
    std::vector<std::size_t> numbers;

private:
    std::string log_;
};

class ExportLaunch : public ::testing::Test {
protected:
    // The input file has to exist, since a launch with a missing recording ends before the plug-in
    // is loaded. The output is just a path: whether a file appears there shows whether the run
    // wrote it.
    void SetUp() override {
        log_ = dir_.path("calls.log");
        input_ = dir_.path("talk.nrf");
        output_ = dir_.path("talk.wmv");
        std::ofstream(input_) << "recording";
        ::setenv("NORVI_TEST_EXPORT_LOG", log_.c_str(), 1);
        for (const char* name :
             {"NORVI_TEST_EXPORT_NEW", "NORVI_TEST_EXPORT_PREPARE", "NORVI_TEST_EXPORT_RUN"})
            ::unsetenv(name);
    }
    void TearDown() override { ::unsetenv("NORVI_TEST_EXPORT_LOG"); }

    std::int32_t launch(const std::string& plugin, const std::u16string& input,
                        const std::u16string& output) {
        return LaunchExport(t::utf8ToUtf16(plugin), input, output, kMainWindow, host_);
    }
    std::int32_t launch(const std::string& plugin = kPlugin) {
        return launch(plugin, t::utf8ToUtf16(input_), t::utf8ToUtf16(output_));
    }

    t::TempDir dir_;
    std::string log_, input_, output_;
    // Built together with the fixture, before SetUp fills log_, which is why the path is spelled
    // out again here.
    RecordingHost host_{dir_.path("calls.log")};
};

// One launch and all it should leave behind. A null newInstance, prepare or run unsets its
// variable, and the plug-in then creates an instance or returns 0.
struct LaunchCase {
    const char* name;
    const char* plugin; // null: a plug-in file that does not exist
    const char* newInstance;
    const char* prepare;
    const char* run;
    std::int32_t result;
    std::vector<std::uint32_t> messages;
    std::vector<std::string> calls; // after the three setters where they were called
    bool written;
};

// Compares the whole log, so a missing, additional or misplaced call fails the case.
TEST_F(ExportLaunch, CallsThePluginInOrderAndReportsItsResults) {
    const std::vector<std::string> setters = {"ATNewInstance 0", "ATSetInPutFile " + input_,
                                              "ATSetOutPutFile " + output_, "ATSetParent 77",
                                              "ATPrepare 0"};
    // A preparation result of 2 means the user declined: the launch returns 1 without a message.
    // Another nonzero value such as 12 also returns 1 but reports 15213. A failed run returns its
    // own number, here 5. Once the plug-in has run, the window is enabled again after the instance
    // is deleted.
    const LaunchCase cases[] = {
        {"exported",
         kPlugin,
         nullptr,
         "0",
         "0",
         0,
         {},
         {"disable window", "AtRun", "ATDeleteInstance", "enable window"},
         true},
        {"declined in the settings dialog",
         kPlugin,
         nullptr,
         "2",
         nullptr,
         1,
         {},
         {"ATDeleteInstance"},
         false},
        {"preparation failed",
         kPlugin,
         nullptr,
         "12",
         nullptr,
         1,
         {15213},
         {"ATDeleteInstance"},
         false},
        {"run failed",
         kPlugin,
         nullptr,
         "0",
         "5",
         5,
         {15211},
         {"disable window", "AtRun", "ATDeleteInstance", "enable window"},
         false},
        {"no instance", kPlugin, "null", nullptr, nullptr, 1, {15213}, {}, false},
        {"an export missing", kIncompletePlugin, nullptr, nullptr, nullptr, 1, {15213}, {}, false},
        {"no plug-in", nullptr, nullptr, nullptr, nullptr, 1, {15213}, {}, false},
    };
    for (const LaunchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files would carry over from the case before: the log is appended to, and an old
        // output would look like a new export.
        std::filesystem::remove(log_);
        std::filesystem::remove(output_);
        host_.messages.clear();
        const auto set = [](const char* name, const char* value) {
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        };
        set("NORVI_TEST_EXPORT_NEW", c.newInstance);
        set("NORVI_TEST_EXPORT_PREPARE", c.prepare);
        set("NORVI_TEST_EXPORT_RUN", c.run);
        // Nothing is ever put at this path in the test's folder, so loading from it fails.
        const std::string plugin = c.plugin ? c.plugin : dir_.path("norviexport.so");

        EXPECT_EQ(launch(plugin), c.result);
        EXPECT_EQ(host_.messages, c.messages);

        std::vector<std::string> expected;
        // The instance is deleted even when there is none. A null from ATNewInstance is followed
        // by a delete with null, and a plug-in lacking an export gets that delete alone. Without a
        // plug-in there is no log file, which reads as an empty list. Comparing the pointers is
        // enough here, as the table holds kIncompletePlugin itself.
        if (c.newInstance)
            expected = {"ATNewInstance 0", "ATDeleteInstance null"};
        else if (c.plugin == kIncompletePlugin)
            expected = {"ATDeleteInstance null"};
        else if (c.plugin)
            expected = setters;
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(readLines(log_), expected);
        EXPECT_EQ(std::filesystem::exists(output_), c.written);
        // Unloaded again, whatever happened.
        EXPECT_FALSE(loaded(plugin));
    }
}

// Every case ends before the plug-in is called. Empty paths return 1 silently, a recording that is
// gone or is a folder returns 0 with 15212, and an output path that is too long returns 1 with
// 15237.
TEST_F(ExportLaunch, InputsThatCannotBeExportedLoadNothing) {
    struct Case {
        const char* name;
        std::u16string input, output;
        std::int32_t result;
        std::vector<std::uint32_t> messages;
    };
    // The file name alone has 304 characters, so the path is over the limit wherever the temporary
    // folder lies.
    const std::string longName = std::string(300, 'a') + ".wmv";
    const std::u16string input = t::utf8ToUtf16(input_);
    const Case cases[] = {
        {"no input path", u"", u"/tmp/x.wmv", 1, {}},
        {"no output path", input, u"", 1, {}},
        {"the recording is gone",
         t::utf8ToUtf16(dir_.path("gone.nrf")),
         t::utf8ToUtf16(output_),
         0,
         {15212}},
        {"the recording is a folder",
         t::utf8ToUtf16(dir_.dir()),
         t::utf8ToUtf16(output_),
         0,
         {15212}},
        // The plug-in would keep only the first 259 characters: another file.
        {"an output path too long", input, t::utf8ToUtf16(dir_.path(longName)), 1, {15237}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_.messages.clear();
        host_.numbers.clear();
        EXPECT_EQ(launch(kPlugin, c.input, c.output), c.result);
        EXPECT_EQ(host_.messages, c.messages);
        // SetUp named a log file but nothing has created it, so its existence would prove a call
        // into the plug-in.
        EXPECT_FALSE(std::filesystem::exists(log_)) << "the plug-in was called";
    }
    // The numbers are cleared for each case, so the single entry is from the last one. The
    // arguments are not cleared, hence the look at the last element.
    ASSERT_EQ(host_.numbers.size(), 1u);
    EXPECT_EQ(host_.numbers[0], kMaxExportOutput);
    EXPECT_EQ(host_.arguments.back(), t::utf8ToUtf16(dir_.path(longName)));
}

} // namespace
