/*
 * Checks where temporary files and the runtime folder end up, which folders are refused, and which
 * leftovers a sweep removes. The fixture makes a new folder for each test, and the tests point
 * environment variables into it, so the calls work there except where the fallback in /tmp is
 * tested. The sweep test needs real processes: it starts a helper program, reads the paths it
 * prints up to "ready", and then kills it or lets it end.
 */
#include "platform/TempFiles.h"

#include "../src/TempFilesInternal.h"
#include "Child.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "platform/File.h"
#include "platform/Path.h"

#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace norvi::os {
namespace {

class TempFilesTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps GoogleTest from running the test body, so the tests can rely
    // on dir.
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    test::TempDir dir;
};

TEST_F(TempFilesTest, TempFolderFollowsTmpdir) {
    {
        test::ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
        EXPECT_EQ(tempFolder(), fromNative(dir.path()));
    }
    {
        // Trailing slashes are dropped: "<dir>//" gives the same folder as "<dir>".
        test::ScopedEnv tmpdir("TMPDIR", (dir.path() + "//").c_str());
        EXPECT_EQ(tempFolder(), fromNative(dir.path()));
    }
    {
        // A folder that does not exist is not taken over from TMPDIR. It gives /tmp, as do an
        // empty and a removed variable below.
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
        // second is false for a name already in the set, so a repeat among the 50 files fails
        // here.
        EXPECT_TRUE(names.insert(path).second);
        EXPECT_TRUE(fileExists(path));
        EXPECT_EQ(folderOf(path), folder);
        // The + 1 skips the slash between folder and name, which leaves the prefix, the varying
        // part and ".tmp".
        const std::u16string name = path.substr(folder.size() + 1);
        EXPECT_EQ(name.substr(0, 2), u"~U");
        EXPECT_EQ(name.substr(name.size() - 4), u".tmp");
        const FileHandle h = openFile(path, {});
        ASSERT_NE(h, kInvalidFile);
        EXPECT_EQ(fileSize(h), 0);
        closeFile(h);
    }
    // A folder passed with a slash at its end must not put a doubled slash into the path.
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
    // Failure is reported as an empty path.
    EXPECT_TRUE(makeUniqueFile(u"~U", dir.wide("missing")).empty());
}

TEST_F(TempFilesTest, RuntimeFolderIsPrivate) {
    test::ScopedEnv xdg("XDG_RUNTIME_DIR", dir.path().c_str());
    const std::string folder = runtimeFolder();
    ASSERT_EQ(folder, dir.native("norvi"));
    struct stat st {};
    // lstat does not follow links, so a symbolic link in this place would fail the S_ISDIR check.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 07777 also keeps the set-user-ID, set-group-ID and sticky bits, so the mode has to
    // be 0700 exactly.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(runtimeFolder(), folder); // an existing good folder is taken as it is

    // Rights for the group (0770) or write access alone for others (0702) are each enough to
    // refuse the folder. The result is then empty.
    ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
    EXPECT_EQ(runtimeFolder(), "");
    ASSERT_EQ(::chmod(folder.c_str(), 0702), 0);
    EXPECT_EQ(runtimeFolder(), "");
}

TEST_F(TempFilesTest, RuntimeFolderRefusesASymbolicLink) {
    test::ScopedEnv xdg("XDG_RUNTIME_DIR", dir.path().c_str());
    ASSERT_EQ(::mkdir(dir.native("elsewhere").c_str(), 0700), 0);
    // The target is a folder with mode 0700, so the link itself is what gets refused.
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
    // Looked up before the call, because runtimeFolder() makes the folder when it is missing.
    const bool existed = ::lstat(expected.c_str(), &st) == 0;
    EXPECT_EQ(runtimeFolder(), expected);
    if (!existed) {
        ::rmdir(expected.c_str()); // ours to remove only if this test made it
    }
}

// Temporary files of a helper process: its paths, read until it says it is ready.
std::vector<std::string> madeBy(test::Child& child) {
    std::vector<std::string> paths;
    // An empty line ends the reading as well as "ready" does, so callers check how many paths they
    // got.
    for (std::string line = child.readLine(); !line.empty() && line != "ready";
         line = child.readLine()) {
        paths.push_back(line);
    }
    return paths;
}

bool exists(const std::string& path) {
    struct stat st {};
    // Any failure of lstat counts as absent, while a link with no target counts as present.
    return ::lstat(path.c_str(), &st) == 0;
}

TEST_F(TempFilesTest, FilesOfAKilledProcessAreSweptOthersStay) {
    ASSERT_EQ(::mkdir(dir.native("run").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.native("files").c_str(), 0700), 0);
    test::ScopedEnv xdg("XDG_RUNTIME_DIR", dir.native("run").c_str());
    const std::string files = dir.native("files");

    // The three helpers end differently: killed makes 3 files and is killed, running makes 2 and
    // lives on, ended makes 2 and exits normally.
    test::Child killed({NORVI_PLATFORM_HELPER, "temp", files, "3"});
    const std::vector<std::string> gone = madeBy(killed);
    test::Child running({NORVI_PLATFORM_HELPER, "temp", files, "2"});
    const std::vector<std::string> live = madeBy(running);
    test::Child ended({NORVI_PLATFORM_HELPER, "temp", files, "2", "exit"});
    const std::vector<std::string> left = madeBy(ended);
    EXPECT_EQ(ended.finish(), 0);
    ASSERT_EQ(gone.size(), 3u);
    ASSERT_EQ(live.size(), 2u);
    ASSERT_EQ(left.size(), 2u);
    killed.kill();

    // A name of the killed process that now holds another file is not its file any more.
    const std::string replaced = gone[2];
    {
        const std::string other = dir.native("files/other");
        const FileHandle h =
            openFile(fromNative(other), {Access::ReadWrite, ShareNone, Disposition::CreateNew});
        ASSERT_NE(h, kInvalidFile);
        closeFile(h);
        // rename puts a different file under the old name, so the path alone no longer shows whose
        // file it is.
        ASSERT_EQ(::rename(other.c_str(), replaced.c_str()), 0);
    }

    // Three files of the killed process less the replaced one make 2; the files of running and
    // ended do not count.
    EXPECT_EQ(sweepStaleTemporaryFiles(), 2);
    EXPECT_FALSE(exists(gone[0]));
    EXPECT_FALSE(exists(gone[1]));
    EXPECT_TRUE(exists(replaced));
    for (const std::string& path : live) {
        EXPECT_TRUE(exists(path)) << path; // its owner runs
    }
    for (const std::string& path : left) {
        EXPECT_TRUE(exists(path)) << path; // left on purpose at a normal exit
    }
    EXPECT_EQ(sweepStaleTemporaryFiles(), 0);

    // Once the running one is killed as well, a new process's first file sweeps its files.
    running.kill();
    test::Child next({NORVI_PLATFORM_HELPER, "temp", files, "1", "exit"});
    EXPECT_EQ(madeBy(next).size(), 1u);
    EXPECT_EQ(next.finish(), 0);
    for (const std::string& path : live) {
        EXPECT_FALSE(exists(path)) << path;
    }
    EXPECT_TRUE(exists(replaced));
}

TEST_F(TempFilesTest, RuntimeFolderFallsBackToAPrivateOneWhenTheSharedNameIsTaken) {
    test::ScopedEnv cache("XDG_CACHE_HOME", dir.native("cache").c_str());
    const std::string shared = dir.native("norvi-shared");
    char host[256] = {};
    // The size leaves out the last byte, which stays zero, so the name is terminated even if it
    // fills the rest.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    // On a host called "pc1" this is <dir>/cache/norvi/run-pc1.
    const std::string own = dir.native("cache") + "/norvi/run-" + host;

    EXPECT_EQ(detail::runtimeFolderFor(nullptr, shared), shared); // free: made and taken

    const struct {
        const char* how;
        bool rootOnly;
    } taken[] = {{"another owner", true}, {"open to all", false}, {"a link", false}};
    // Each round first clears the shared name: rmdir takes away a folder, unlink a link, and the
    // one that does not fit fails without effect.
    for (const auto& row : taken) {
        SCOPED_TRACE(row.how);
        // Giving a folder to another owner needs root, so this row is skipped for other users.
        if (row.rootOnly && ::getuid() != 0) {
            continue;
        }
        ::rmdir(shared.c_str());
        ::unlink(shared.c_str());
        if (std::string(row.how) == "a link") {
            ASSERT_EQ(::symlink(dir.native("cache").c_str(), shared.c_str()), 0);
        } else {
            ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
            // mkdir's mode is cut by the umask (022 turns 0777 into 0755), so chmod sets the full
            // mode.
            ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
            if (row.rootOnly) {
                ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
                // With mode 0700 the foreign owner is the only thing left to refuse.
                ASSERT_EQ(::chmod(shared.c_str(), 0700), 0);
            }
        }
        EXPECT_EQ(detail::runtimeFolderFor(nullptr, shared), own);
        struct stat st {};
        ASSERT_EQ(::lstat(own.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::getuid());
    }
    // The private folder is checked as well.
    ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
    // The shared name is still the link of the last round and the private folder is now open to
    // all, so no folder remains to be taken.
    EXPECT_EQ(detail::runtimeFolderFor(nullptr, shared), "");
}

} // namespace
} // namespace norvi::os
