/*
 * Converts paths between UTF-16 and UTF-8 and checks the small helpers for 16-bit strings: length,
 * copy into a fixed buffer and parent folder. Well-formed text has to survive in both directions,
 * while malformed text has to turn into U+FFFD without stopping the conversion or swallowing its
 * neighbours. Most cases sit in tables, and SCOPED_TRACE names the row that failed.
 */
#include "platform/Path.h"

#include <gtest/gtest.h>
#include <string>

namespace norvi::os {
namespace {

struct Conversion {
    const char* what;
    std::u16string wide;
    std::string utf8;
};

TEST(PathTest, ConvertsBothWays) {
    // Some byte strings are split in two because a hex escape takes in every hex digit that
    // follows: \x9F directly before an e would be read as one longer number.
    const Conversion table[] = {
        {"ASCII", u"/tmp/rec 1.nrf", "/tmp/rec 1.nrf"},
        {"umlauts", u"/home/j\u00FCrgen/Gr\u00FC\u00DFe \u00C4.nrf",
         "/home/j\xC3\xBCrgen/Gr\xC3\xBC\xC3\x9F"
         "e \xC3\x84.nrf"},
        {"CJK", u"/\u5F55\u97F3/\u6587\u4EF6.nrf",
         "/\xE5\xBD\x95\xE9\x9F\xB3/\xE6\x96\x87\xE4\xBB\xB6.nrf"},
        {"emoji surrogate pair", u"/x/\U0001F600.nrf", "/x/\xF0\x9F\x98\x80.nrf"},
        {"last code point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {"empty", u"", ""},
    };
    for (const Conversion& row : table) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(toNative(row.wide), row.utf8);
        EXPECT_EQ(fromNative(row.utf8), row.wide);
    }
    // Three units for "/x/", two for the emoji and four for ".nrf" make 9; a single unit for the
    // emoji would give 8.
    EXPECT_EQ(std::u16string(u"/x/\U0001F600.nrf").size(), 9u); // really a pair
}

TEST(PathTest, UnpairedSurrogatesBecomeReplacementCharacters) {
    // Built unit by unit, since a string literal may not name a lone surrogate.
    const std::u16string loneHigh = {u'a', char16_t(0xD800), u'b'};
    const std::u16string loneLow = {char16_t(0xDC00), u'b'};
    const std::u16string highAtEnd = {u'a', char16_t(0xDBFF)};
    const std::u16string reversed = {char16_t(0xDE00), char16_t(0xD83D)};
    // EF BF BD is U+FFFD in UTF-8. The b must still be there: a high surrogate without its partner
    // does not use up the next unit.
    EXPECT_EQ(toNative(loneHigh), "a\xEF\xBF\xBD"
                                  "b");
    EXPECT_EQ(toNative(loneLow), "\xEF\xBF\xBD"
                                 "b");
    EXPECT_EQ(toNative(highAtEnd), "a\xEF\xBF\xBD");
    // Low before high is no pair, so each half is replaced on its own.
    EXPECT_EQ(toNative(reversed), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(PathTest, InvalidUtf8BecomesReplacementCharacters) {
    // The number of replacements matters. A sequence that was valid until it broke off counts
    // once, so E6 96 before an a gives one. Bytes that cannot go together count singly: 80 may not
    // follow E0, so E0 80 AF gives three, and F4 90 80 80 gives four.
    const struct {
        const char* what;
        std::string utf8;
        std::u16string wide;
    } table[] = {
        {"stray byte",
         "a\xFF"
         "b",
         u"a\uFFFDb"},
        {"lone continuation", "\x80", u"\uFFFD"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated in the middle",
         "\xE6\x96"
         "a",
         u"\uFFFDa"},
        {"truncated at the end", "x\xF0\x9F\x98", u"x\uFFFD"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(fromNative(row.utf8), row.wide);
    }
}

TEST(PathTest, WideHelpersAcceptNull) {
    EXPECT_EQ(wideLength(nullptr), 0u);
    EXPECT_EQ(wideLength(u"abc"), 3u);
    EXPECT_EQ(wideString(nullptr), u"");
    EXPECT_EQ(wideString(u"abc"), u"abc");
}

TEST(PathTest, CopyPathTakesAtMost259Characters) {
    char16_t dst[kMaxPath];
    // 259 characters and the closing zero are the most the buffer may take; the next case is
    // longer by one.
    const std::u16string fits(259, u'a');
    ASSERT_TRUE(copyPath(dst, fits.c_str()));
    EXPECT_EQ(std::u16string(dst), fits);

    const std::u16string tooLong(260, u'b');
    EXPECT_FALSE(copyPath(dst, tooLong.c_str()));
    // A path that is too long leaves an empty string, not a shortened path that could name another
    // file.
    EXPECT_EQ(dst[0], 0);

    // The failed copy left a zero here already, so a mark is needed to prove that a null source
    // writes one itself and counts as success.
    dst[0] = u'x';
    EXPECT_TRUE(copyPath(dst, nullptr));
    EXPECT_EQ(dst[0], 0);
}

TEST(PathTest, FolderOf) {
    // Slashes before the last name are dropped together, so "/a//c.nrf" gives "/a". The root keeps
    // its slash, and a name without any slash belongs to ".".
    EXPECT_EQ(folderOf(u"/a/b/c.nrf"), u"/a/b");
    EXPECT_EQ(folderOf(u"/a//c.nrf"), u"/a");
    EXPECT_EQ(folderOf(u"/c.nrf"), u"/");
    EXPECT_EQ(folderOf(u"c.nrf"), u".");
    EXPECT_EQ(folderOf(u"rel/c.nrf"), u"rel");
    EXPECT_EQ(folderOf(u""), u".");
}

} // namespace
} // namespace norvi::os
