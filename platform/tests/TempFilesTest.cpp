#include "platform/TempFiles.h"

#include "ScopedEnv.h"
#include "TempDir.h"
#include "platform/File.h"
#include "platform/Path.h"

#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace norvi::os {
namespace {

class TempFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    test::TempDir dir;
};

TEST_F(TempFilesTest, TempFolderFollowsTmpdir) {
    {
        test::ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
        EXPECT_EQ(tempFolder(), fromNative(dir.path()));
    }
    {
        test::ScopedEnv tmpdir("TMPDIR", (dir.path() + "//").c_str());
        EXPECT_EQ(tempFolder(), fromNative(dir.path()));
    }
    {
        test::ScopedEnv tmpdir("TMPDIR", dir.native("missing").c_str());
        EXPECT_EQ(tempFolder(), u"/tmp");
    }
    {
        test::ScopedEnv tmpdir("TMPDIR", "");
        EXPECT_EQ(tempFolder(), u"/tmp");
    }
    test::ScopedEnv tmpdir("TMPDIR", nullptr);
    EXPECT_EQ(tempFolder(), u"/tmp");
}

TEST_F(TempFilesTest, UniqueFilesAreDistinctAndExist) {
    const std::u16string folder = fromNative(dir.path());
    std::set<std::u16string> names;
    for (int i = 0; i < 50; ++i) {
        const std::u16string path = makeUniqueFile(u"~U", folder);
        ASSERT_FALSE(path.empty());
        EXPECT_TRUE(names.insert(path).second);
        EXPECT_TRUE(fileExists(path));
        EXPECT_EQ(folderOf(path), folder);
        const std::u16string name = path.substr(folder.size() + 1);
        EXPECT_EQ(name.substr(0, 2), u"~U");
        EXPECT_EQ(name.substr(name.size() - 4), u".tmp");
        const FileHandle h = openFile(path, {});
        ASSERT_NE(h, kInvalidFile);
        EXPECT_EQ(fileSize(h), 0);
        closeFile(h);
    }
    EXPECT_EQ(folderOf(makeUniqueFile(u"~U", folder + u"/")), folder);
}

TEST_F(TempFilesTest, UniqueFilesGoToTheTempFolderByDefault) {
    test::ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
    const std::u16string path = makeUniqueFile(u"~U");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(folderOf(path), fromNative(dir.path()));
    EXPECT_TRUE(fileExists(path));
}

TEST_F(TempFilesTest, UniqueFileInAMissingFolderFails) {
    EXPECT_TRUE(makeUniqueFile(u"~U", dir.wide("missing")).empty());
}

TEST_F(TempFilesTest, RuntimeFolderIsPrivate) {
    test::ScopedEnv xdg("XDG_RUNTIME_DIR", dir.path().c_str());
    const std::string folder = runtimeFolder();
    ASSERT_EQ(folder, dir.native("norvi"));
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(runtimeFolder(), folder); // an existing good folder is taken as it is

    ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
    EXPECT_EQ(runtimeFolder(), "");
    ASSERT_EQ(::chmod(folder.c_str(), 0702), 0);
    EXPECT_EQ(runtimeFolder(), "");
}

TEST_F(TempFilesTest, RuntimeFolderRefusesASymbolicLink) {
    test::ScopedEnv xdg("XDG_RUNTIME_DIR", dir.path().c_str());
    ASSERT_EQ(::mkdir(dir.native("elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(dir.native("elsewhere").c_str(), dir.native("norvi").c_str()), 0);
    EXPECT_EQ(runtimeFolder(), "");
}

TEST_F(TempFilesTest, RuntimeFolderRefusesAFile) {
    test::ScopedEnv xdg("XDG_RUNTIME_DIR", dir.path().c_str());
    const FileHandle h =
        openFile(dir.wide("norvi"), {Access::ReadWrite, ShareNone, Disposition::CreateNew});
    ASSERT_NE(h, kInvalidFile);
    closeFile(h);
    EXPECT_EQ(runtimeFolder(), "");
}

TEST_F(TempFilesTest, RuntimeFolderFallsBackToTmp) {
    test::ScopedEnv xdg("XDG_RUNTIME_DIR", dir.native("missing").c_str());
    const std::string expected = "/tmp/norvi-" + std::to_string(::getuid());
    struct stat st {};
    const bool existed = ::lstat(expected.c_str(), &st) == 0;
    EXPECT_EQ(runtimeFolder(), expected);
    if (!existed) {
        ::rmdir(expected.c_str()); // ours to remove only if this test made it
    }
}

} // namespace
} // namespace norvi::os
