#include "platform/UserStore.h"

#include "platform/Path.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace norvi::os {
namespace {

// Each test gets a fresh configuration folder of its own (XDG_CONFIG_HOME).
class UserStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        char pattern[] = "/tmp/norvi-store-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // A folder below that does not exist yet: the store makes it.
        ::setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    }
    void TearDown() override {
        if (saved_)
            ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string storeFile() const { return dir_ + "/config/norvi/store"; }

    std::string dir_;
    std::optional<std::string> saved_;
};

TEST_F(UserStoreTest, KeepsNumbersAndTextsByKeyAndName) {
    EXPECT_FALSE(readUserNumber(u"Software\\Norvi\\Export", u"Type"));
    EXPECT_EQ(userStorePath(), fromNative(storeFile()));

    // Texts that would break a line format, and a value that fills 32 bits.
    const std::u16string awkward = u"/home/j\u00FCrgen/a\tb\\c\nd\re";
    ASSERT_TRUE(writeUserText(u"Software\\Norvi\\Export", u"Folder", awkward));
    ASSERT_TRUE(writeUserNumber(u"Software\\Norvi\\Export", u"Type", 0xFFFFFFFFu));
    ASSERT_TRUE(writeUserNumber(u"Software\\Norvi\\Config", u"Type", 7));
    ASSERT_TRUE(writeUserText(u"Software\\Norvi\\Export", u"Empty", u""));

    EXPECT_EQ(readUserText(u"Software\\Norvi\\Export", u"Folder"), awkward);
    EXPECT_EQ(readUserNumber(u"Software\\Norvi\\Export", u"Type"), 0xFFFFFFFFu);
    EXPECT_EQ(readUserNumber(u"Software\\Norvi\\Config", u"Type"), 7u);
    EXPECT_EQ(readUserText(u"Software\\Norvi\\Export", u"Empty"), u"");
    // The other kind, and names differing in case, are other values.
    EXPECT_FALSE(readUserText(u"Software\\Norvi\\Export", u"Type"));
    EXPECT_FALSE(readUserNumber(u"Software\\Norvi\\Export", u"Folder"));
    EXPECT_FALSE(readUserNumber(u"Software\\Norvi\\Export", u"type"));

    // A value changes kind when written as the other.
    ASSERT_TRUE(writeUserText(u"Software\\Norvi\\Export", u"Type", u"mp4"));
    EXPECT_EQ(readUserText(u"Software\\Norvi\\Export", u"Type"), u"mp4");
    EXPECT_FALSE(readUserNumber(u"Software\\Norvi\\Export", u"Type"));
}

TEST_F(UserStoreTest, DamagedLinesAreSkippedAndTheRestKept) {
    ASSERT_TRUE(writeUserNumber(u"K", u"good", 5));
    {
        std::ofstream out(storeFile(), std::ios::app);
        out << "N\tK\ttoo big\t4294967296\n"
            << "N\tK\tnot a number\t12a\n"
            << "T\tK\tbad escape\t\\x\n"
            << "garbage without tabs\n"
            << "T\tK\tlast\tno line end";
    }
    EXPECT_EQ(readUserNumber(u"K", u"good"), 5u);
    EXPECT_FALSE(readUserNumber(u"K", u"too big"));
    EXPECT_FALSE(readUserNumber(u"K", u"not a number"));
    EXPECT_FALSE(readUserText(u"K", u"bad escape"));
    EXPECT_EQ(readUserText(u"K", u"last"), u"no line end");

    ASSERT_TRUE(writeUserNumber(u"K", u"other", 6));
    std::ifstream in(storeFile());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("garbage"), std::string::npos);
    EXPECT_EQ(readUserNumber(u"K", u"good"), 5u);
}

TEST_F(UserStoreTest, WritersAtTheSameTimeKeepEachOthersValues) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 25; ++i)
                writeUserNumber(u"K",
                                u"w" + std::u16string(1, char16_t(u'a' + t)) +
                                    std::u16string(1, char16_t(u'a' + i)),
                                static_cast<std::uint32_t>(i));
        });
    for (std::thread& w : writers)
        w.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(readUserNumber(u"K", u"w" + std::u16string(1, char16_t(u'a' + t)) +
                                               std::u16string(1, char16_t(u'a' + i))),
                      static_cast<std::uint32_t>(i));
}

TEST_F(UserStoreTest, UnwritableStoreReportsFailure) {
    // The configuration folder is a file: nothing can be kept.
    std::ofstream(dir_ + "/config") << "x";
    EXPECT_FALSE(writeUserNumber(u"K", u"n", 1));
    EXPECT_FALSE(readUserNumber(u"K", u"n"));
}

} // namespace
} // namespace norvi::os
