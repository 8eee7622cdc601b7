// The per-user store: typed values that survive the process, written whole or not at all.
#include "platform/UserStore.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace norvi::os {
namespace {

constexpr const char* kKey = "Software\\Norvi\\ZuvuzeVezir";

// Points XDG_CONFIG_HOME at a "config" folder below a new temporary one, so the user's own store
// is not touched. "config" itself is not made here: the first write has to make it.
class UserStoreTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/userstoreXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Copied into a string, because setenv may invalidate the pointer that getenv returned.
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    }
    void TearDown() override {
        if (saved_)
            ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(root_);
    }
    // The raw text of the store file, or an empty string if it cannot be opened.
    static std::string contents() {
        std::ifstream in(userStorePath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string root_;
    std::optional<std::string> saved_;
};

TEST_F(UserStoreTest, ValuesReadBackWithTheirType) {
    EXPECT_EQ(userStorePath(), root_ + "/config/norvi/user-store");
    EXPECT_FALSE(readUserText(kKey, "Record.Volume"));
    ASSERT_TRUE(writeUserText(kKey, "Record.Volume", u"100"));
    ASSERT_TRUE(writeUserNumber("Software\\Norvi\\Config", "IsRecordAudio", 0));
    // Text with the separators and a name beyond ASCII.
    const std::u16string device = u"Mikrofon\tvorn\\n \u00e4\nzwei";
    // The text holds a tab, a backslash followed by the letter n, and a real newline; the last two
    // must not become the same thing when stored.
    ASSERT_TRUE(writeUserText(kKey, "Record.Device", device));
    EXPECT_EQ(readUserText(kKey, "Record.Volume"), u"100");
    // A stored 0 is a value and not the same as nothing.
    EXPECT_EQ(readUserNumber("Software\\Norvi\\Config", "IsRecordAudio"), 0u);
    EXPECT_EQ(readUserText(kKey, "Record.Device"), device);
    // The other type, another key, another letter case, or a buffer too small: nothing.
    EXPECT_FALSE(readUserNumber(kKey, "Record.Volume"));
    EXPECT_FALSE(readUserText("Software\\Norvi\\Config", "IsRecordAudio"));
    EXPECT_FALSE(readUserText("Software\\Norvi\\Config", "Record.Volume"));
    EXPECT_FALSE(readUserText(kKey, "record.volume"));
    // "100" has three characters: with room for 2 the result is nothing, not a shortened "10", and
    // with room for 3 it fits.
    EXPECT_FALSE(readUserText(kKey, "Record.Volume", 2));
    EXPECT_EQ(readUserText(kKey, "Record.Volume", 3), u"100");
    // Replacing keeps one line per value.
    ASSERT_TRUE(writeUserText(kKey, "Record.Volume", u"7"));
    EXPECT_EQ(readUserText(kKey, "Record.Volume"), u"7");
    const std::string text = contents();
    // Three values give three lines: the newline inside the device text is stored escaped, and the
    // second write of Record.Volume replaced its line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_FALSE(std::filesystem::exists(userStorePath() + ".new"));
}

TEST_F(UserStoreTest, DamagedLinesAreSkippedAndTheRestKept) {
    std::filesystem::create_directories(root_ + "/config/norvi");
    {
        std::ofstream out(userStorePath());
        // Only the last line is whole. The others lack tabs, have a letter in a number, exceed 32
        // bits (the largest is 4294967295), name an unknown type, or end in a lone backslash.
        out << "garbage without tabs\n"
            << "Software\\\\Norvi\\\\Config\tIsRecordAudio\tn\t12x\n"
            << "Software\\\\Norvi\\\\Config\tIsRecordAudio\tn\t99999999999\n"
            << "K\tName\tq\tv\n"
            << "K\tBad\ts\tends in \\\n"
            << "K\tGood\ts\tkept\n";
    }
    EXPECT_FALSE(readUserNumber("Software\\Norvi\\Config", "IsRecordAudio"));
    EXPECT_EQ(readUserText("K", "Good"), u"kept");
    ASSERT_TRUE(writeUserNumber("K", "N", 4294967295u));
    EXPECT_EQ(readUserNumber("K", "N"), 4294967295u);
    EXPECT_EQ(readUserText("K", "Good"), u"kept");
    // The write also cleared out the damaged lines.
    EXPECT_EQ(contents(), "K\tGood\ts\tkept\nK\tN\tn\t4294967295\n");
}

TEST_F(UserStoreTest, AFolderThatCannotBeMadeFailsTheWrite) {
    // A regular file named "config" keeps the folder config/norvi from being made.
    std::ofstream(root_ + "/config") << "a file where the folder should be";
    EXPECT_FALSE(writeUserText(kKey, "Record.Volume", u"5"));
    EXPECT_FALSE(readUserText(kKey, "Record.Volume"));
}

TEST_F(UserStoreTest, WritersOfTwoProcessesLoseNothing) {
    constexpr int kEach = 40;
    // Both processes write 40 values under names of their own into one file, so a write that
    // overwrote the other's work would show as a missing value.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    const char* who = child == 0 ? "child" : "parent";
    bool ok = true;
    for (int i = 0; i < kEach; ++i)
        ok = writeUserNumber("K", std::string(who) + std::to_string(i), i) && ok;
    // _exit leaves without TearDown, which would remove the folder the parent still uses, and
    // without running further tests in the child.
    if (child == 0)
        ::_exit(ok ? 0 : 1);
    int status = 0;
    // The child's values are read only after it has ended.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(ok);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(readUserNumber("K", "child" + std::to_string(i)), std::uint32_t(i));
        EXPECT_EQ(readUserNumber("K", "parent" + std::to_string(i)), std::uint32_t(i));
    }
}

} // namespace
} // namespace norvi::os
