/*
 * Checks that a window class announced by one process is found by name, in that process and in
 * others, for as long as the announcing process holds it. An announcement is a file whose name
 * starts with "window-" in the norvi folder below XDG_RUNTIME_DIR, which the fixture points at a
 * folder of its own. A lookup that meets a file nobody holds reports the class as absent and
 * removes the file.
 */
#include "platform/WindowFinder.h"

#include "Child.h"
#include "ScopedEnv.h"
#include "TempDir.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <string>

namespace norvi::os {
namespace {

constexpr char kAuthorClass[] = "NorviOnDemandAuthorClass";

class WindowFinderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }

    int filesInRuntimeFolder() const {
        int count = 0;
        DIR* d = ::opendir((dir.path() + "/norvi").c_str());
        if (d == nullptr) {
            // A folder that was never made holds no announcements.
            return 0;
        }
        while (const dirent* e = ::readdir(d)) {
            count += std::string(e->d_name).starts_with("window-");
        }
        ::closedir(d);
        return count;
    }

    // dir has to stand before xdg, whose initializer uses its path. Destruction runs in reverse,
    // so the variable is restored before the folder is deleted.
    test::TempDir dir;
    test::ScopedEnv xdg{"XDG_RUNTIME_DIR", dir.path().c_str()};
};

TEST_F(WindowFinderTest, ClassExistsWhileTheAnnouncementLivesInThisProcess) {
    EXPECT_FALSE(windowClassExists(kAuthorClass));
    {
        const auto published = publishWindowClass(kAuthorClass);
        ASSERT_NE(published, nullptr);
        EXPECT_TRUE(windowClassExists(kAuthorClass));
        // Another class, and a name that is a prefix of the published one, are not found.
        EXPECT_FALSE(windowClassExists("NorviOnDemand"));
        EXPECT_FALSE(windowClassExists("OtherClass"));
        // The same process may announce a class twice; both announcements end with this block.
        const auto second = publishWindowClass(kAuthorClass);
        ASSERT_NE(second, nullptr);
    }
    EXPECT_FALSE(windowClassExists(kAuthorClass));
    EXPECT_EQ(filesInRuntimeFolder(), 0);
}

TEST_F(WindowFinderTest, NamesThatCannotBeAnnouncedAreRefusedAndNeverFound) {
    EXPECT_EQ(publishWindowClass(""), nullptr);
    // One character more than the limit.
    const std::string tooLong(kMaxPublishedClassName + 1, 'A');
    EXPECT_EQ(publishWindowClass(tooLong), nullptr);
    EXPECT_FALSE(windowClassExists(""));
    EXPECT_FALSE(windowClassExists(tooLong));
    // Any bytes are kept apart: a slash or a dot in a name is no path.
    const auto odd = publishWindowClass("../x/y.class");
    ASSERT_NE(odd, nullptr);
    EXPECT_TRUE(windowClassExists("../x/y.class"));
    EXPECT_FALSE(windowClassExists("../x/y"));
}

TEST_F(WindowFinderTest, AnotherProcessCountsWhileItLivesAndNotAfterItWasKilled) {
    test::Child author({NORVI_PLATFORM_HELPER, "publish", kAuthorClass});
    ASSERT_TRUE(author.started());
    // The helper prints this line once its announcement stands, so the lookup below cannot come
    // too early.
    ASSERT_EQ(author.readLine(), "published");
    EXPECT_TRUE(windowClassExists(kAuthorClass));
    EXPECT_FALSE(windowClassExists("OtherClass"));

    author.kill(); // leaves its file behind, unheld
    // Counted before the next lookup, since that lookup removes the file.
    EXPECT_EQ(filesInRuntimeFolder(), 1);
    EXPECT_FALSE(windowClassExists(kAuthorClass));
    EXPECT_EQ(filesInRuntimeFolder(), 0); // the stale announcement was removed

    test::Child ended({NORVI_PLATFORM_HELPER, "publish", kAuthorClass});
    ASSERT_EQ(ended.readLine(), "published");
    EXPECT_TRUE(windowClassExists(kAuthorClass));
    // A normal end takes the announcement away too.
    EXPECT_EQ(ended.finish(), 0);
    EXPECT_FALSE(windowClassExists(kAuthorClass));
}

} // namespace
} // namespace norvi::os
