/*
 * Exercises the temporary directory helper on the real file system: how long a directory lives,
 * where it is made and how its paths look in UTF-16. Each test makes its own directories, and the
 * second also changes TMPDIR for the whole process, so it restores the variable before it ends.
 */
#include "testsupport/TempDir.h"

#include "testsupport/FileBytes.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace norvi::test {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, MakesAFreshDirectoryAndRemovesItWithItsContents) {
    std::string kept;
    {
        TempDir a;
        TempDir b;
        EXPECT_NE(a.dir(), b.dir());
        ASSERT_TRUE(fs::is_directory(a.dir()));
        EXPECT_EQ(a.path("x.nrf"), a.dir() + "/x.nrf");
        fs::create_directories(a.path("sub/deeper"));
        const std::vector<uint8_t> bytes = {1, 2, 3};
        writeFileBytes(a.path("sub/deeper/f.bin"), bytes);
        EXPECT_EQ(readFileBytes(a.path("sub/deeper/f.bin")), bytes);
        // The path is copied out because the object that knows it is gone when the checks below
        // run.
        kept = a.dir();
    }
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_THROW(readFileBytes(kept + "/sub/deeper/f.bin"), std::runtime_error);
}

TEST(TempDir, LivesUnderTmpdir) {
    TempDir outer;
    const char* old = std::getenv("TMPDIR");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("TMPDIR", outer.dir().c_str(), 1);
    {
        TempDir inner;
        EXPECT_EQ(fs::path(inner.dir()).parent_path(), fs::path(outer.dir()));
    }
    // A TMPDIR that was unset goes back to unset, which differs from an empty value.
    if (saved)
        setenv("TMPDIR", saved->c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(TempDir, WidePathsAreUtf16OfTheUtf8Name) {
    TempDir dir;
    std::u16string base;
    for (char c : dir.dir())
        base.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    EXPECT_EQ(dir.wpath("a b.nrf"), base + u"/a b.nrf");
    EXPECT_EQ(dir.wpath("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80.nrf"),
              base + u"/\u00E9\u20AC\U0001F600.nrf");
    // U+1F600 less 0x10000 is 0xF600: the upper ten bits, 0x3D, give 0xD83D and the lower ten,
    // 0x200, give 0xDE00.
    EXPECT_EQ(utf8ToUtf16("\xF0\x9F\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
    EXPECT_EQ(utf8ToUtf16("\xF4\x8F\xBF\xBF"), (std::u16string{0xDBFF, 0xDFFF}));

    for (const char* bad : {"\x80", "\xC3", "a\xE2\x82", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                            "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xC3\x28"})
        EXPECT_THROW(utf8ToUtf16(bad), std::invalid_argument) << bad;
}

} // namespace
} // namespace norvi::test
