/*
 * Drives a component container with fake libraries and judges it by the calls they log. The
 * fixture names a log file in an environment variable before the test body runs, so the variable
 * is in place before any Load. Each test then compares the whole log, which pins the factory
 * chosen, its arguments and the order of calls.
 */
#include "ComponentContainer.h"

#include "platform/Path.h"
#include "testsupport/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace norvi::panel {
namespace {

std::u16string fake(const char* name) {
    return os::fromNative(std::string(NORVI_PANEL_FAKES) + "/" + name);
}

class ComponentContainerTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("NORVI_FAKE_HOST_LOG", logPath.c_str(), 1); }
    void TearDown() override { ::unsetenv("NORVI_FAKE_HOST_LOG"); }

    std::string log() const {
        // A log that was never created reads as an empty string, which the failed-load test counts
        // on.
        std::ifstream in(logPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Must stay declared before logPath, whose initialiser uses it.
    test::TempDir dir;
    std::string logPath = dir.path("calls.log");
};

TEST_F(ComponentContainerTest, PDNewInstanceIsPreferredAndUnloadDeletesTheInstance) {
    CComponentContainer container;
    ASSERT_EQ(container.Load(77, fake("norvihost.so")), 1);
    EXPECT_TRUE(container.loaded());
    EXPECT_NE(container.instance(), 0u);
    EXPECT_EQ(container.Unload(), 1);
    EXPECT_EQ(container.Unload(), 0); // nothing loaded any more
    EXPECT_FALSE(container.loaded());
    // The instance is logged in decimal: 0x4E480001 appears as 1313341441. The second Unload adds
    // no line.
    EXPECT_EQ(log(), "PDNewInstance 77 0\nATDeleteInstance " + std::to_string(0x4E480001) + "\n");
}

TEST_F(ComponentContainerTest, ATNewInstanceServesWhenPDNewInstanceIsMissing) {
    {
        // The inner scope destroys the container before the log is read.
        CComponentContainer container;
        ASSERT_EQ(container.Load(5, fake("fake_component_at.so")), 1);
    } // the destructor unloads
    EXPECT_EQ(log(), "ATNewInstance 5\nATDeleteInstance " + std::to_string(0x4E480001) + "\n");
}

TEST_F(ComponentContainerTest, AFailedLoadLeavesTheContainerEmpty) {
    CComponentContainer container;
    EXPECT_EQ(container.Load(5, fake("fake_component_nodelete.so")), 0); // no ATDeleteInstance
    EXPECT_FALSE(container.loaded());
    EXPECT_EQ(container.instance(), 0u);
    EXPECT_EQ(container.Load(5, fake("missing.so")), 0);
    EXPECT_EQ(container.Load(5, u"relative.so"), 0);
    EXPECT_FALSE(container.loaded());
    EXPECT_EQ(container.Unload(), 0);
    EXPECT_EQ(log(), ""); // no factory was called
}

} // namespace
} // namespace norvi::panel
