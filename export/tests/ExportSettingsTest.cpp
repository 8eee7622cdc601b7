// The settings keys, the profile path rule and folder creation.
#include "export/MediaConverter.h"
#include "export/WMVSettingSink.h"
#include "testsupport/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace norvi::exporter;

// Exercises the settings accessors, the rule that derives a profile path from an output path, and
// folder creation inside a temporary directory. The settings test reuses one object and buffer, so
// later checks depend on what earlier calls left behind. The two path tests keep no shared state.
TEST(ExportSettings, StringsFitTheirBufferOrAreNotCopied) {
    CExportSettings s;
    char16_t buffer[8] = u"xxxxxxx";
    EXPECT_EQ(s.GetString(kKeyVideoCodec, buffer, 8), 0) << "unset";
    s.SetString(kKeyVideoCodec, u"abcdef");
    // Six characters plus the terminator need seven units, so size 6 is refused and 7 accepted.
    EXPECT_EQ(s.GetString(kKeyVideoCodec, buffer, 6), 0);
    EXPECT_EQ(std::u16string(buffer), u"xxxxxxx") << "a refused copy leaves the buffer";
    EXPECT_EQ(s.GetString(kKeyVideoCodec, buffer, 7), 1);
    EXPECT_EQ(std::u16string(buffer), u"abcdef");
    EXPECT_EQ(s.GetString(kKeyVideoCodec, nullptr, 7), 0);
    EXPECT_EQ(s.GetString(kKeyVideoCodec, buffer, 0), 0);
    s.SetString(kKeyVideoCodec, nullptr);
    EXPECT_EQ(s.text(kKeyVideoCodec), u"abcdef") << "null is ignored";

    // Overlong text is cut, not rejected: of 300 units, 255 are kept.
    s.SetString(kKeyAudioFormat, std::u16string(300, u'a').c_str());
    EXPECT_EQ(s.text(kKeyAudioFormat).size(), 255u);
    s.SetString(30, u"x");
    EXPECT_EQ(s.GetString(30, buffer, 8), 0) << "not a string key";

    s.SetInt(kKeyBitRate, 1000);
    s.SetInt(kKeyOutputPath, 5);
    EXPECT_EQ(s.GetInt(kKeyBitRate), 1000);
    EXPECT_EQ(s.GetInt(kKeyOutputPath), 0) << "not an integer key";
}

TEST(ExportPaths, ProfilePathReplacesTheExtension) {
    struct Case {
        const char16_t* output;
        const char16_t* profile;
    } cases[] = {
        {u"/out/clips/talk.wmv", u"/out/clips/talk.prx"},
        {u"talk.wmv", u"talk.prx"},
        {u"/out/talk", u"/out/talk.prx"},
        {u"/out.d/talk", u"/out.d/talk.prx"},
        {u"/out/talk.final.wmv", u"/out/talk.final.prx"},
        {u"/out/.wmv", u"/out/.wmv.prx"},
        {u"", u""},
    };
    // Only a dot inside the last path component, and not at its start, begins an extension;
    // otherwise .prx is appended, as for /out.d/talk. An empty path stays empty.
    for (const Case& c : cases) {
        EXPECT_EQ(profilePathFor(c.output), c.profile);
    }
}

TEST(ExportPaths, FolderChainIsCreated) {
    norvi::test::TempDir dir;
    const std::string deep = dir.path("out/clips/more");
    // The trailing slash must not stop the last folder, more, from being created.
    EXPECT_TRUE(createFolderChain(norvi::test::utf8ToUtf16(deep + "/")));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_TRUE(createFolderChain(norvi::test::utf8ToUtf16(deep))) << "exists already";
    EXPECT_FALSE(createFolderChain(std::u16string(300, u'a'))) << "too long: left alone";
}

} // namespace
