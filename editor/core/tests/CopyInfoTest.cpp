/*
 * Checks the XML form of a CopyInfo: the text that is built and saved, what reading takes back
 * from whole, partial or cut input, where the document lives and which paths count as slot files.
 * Writing is compared with one fixed text, and reading with tables of documents and expected
 * results. Tests for partial input fill a CopyInfo with recognisable values, read into it, then
 * compare both the mask of fields taken and the whole struct, so a field changed by mistake shows
 * up as well as one missed. Tests of paths redirect an environment variable to a temporary folder
 * before asking for the path.
 */
#include "CopyInfo.h"

#include "platform/Path.h"
#include "platform/TempFiles.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace norvi::editor {
namespace {

namespace t = norvi::test;

// Comparisons go through std::string because gtest prints that as readable text when a check
// fails.
std::string n(std::u16string_view text) {
    return os::toNative(text);
}

// Sets an environment variable for the scope and restores it.
class ScopedVariable {
public:
    // Only the pointer to the name is kept, so the name must outlive the object; string literals
    // do.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // The old value is copied before setenv, which may invalidate the pointer that getenv
            // returned.
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    // Empty means the variable was not set, which differs from set to an empty string: the first
    // is undone with unsetenv, the second with setenv.
    std::optional<std::string> old_;
};

// These values are spelled out again in kSampleText, so a change here needs the same change there.
CopyInfo sample() {
    CopyInfo info;
    info.fileName = u"/tmp/~UAbc123.tmp";
    info.processId = 4242;
    info.windowHandle = 17;
    info.audio = 1;
    info.video = 0;
    return info;
}

// Uses EXPECT rather than ASSERT, so one failure still reports the remaining fields. The caller's
// SCOPED_TRACE tells which table row failed.
void expectSame(const CopyInfo& a, const CopyInfo& b) {
    EXPECT_EQ(n(a.fileName), n(b.fileName));
    EXPECT_EQ(a.processId, b.processId);
    EXPECT_EQ(a.windowHandle, b.windowHandle);
    EXPECT_EQ(a.audio, b.audio);
    EXPECT_EQ(a.video, b.video);
}

// Compared character by character: lines end in CR LF, and nothing follows the envelope's end tag.
constexpr std::u16string_view kSampleText =
    u"<SOAP:Envelope xmlns:SOAP=\"urn:norvi:copy-info\">\r\n"
    u"<SOAP:Header>\r\n"
    u"<SecurityContext>\r\n"
    u"<UserName/>\r\n"
    u"<Password/>\r\n"
    u"<SiteName>norvi.win2</SiteName>\r\n"
    u"</SecurityContext>\r\n"
    u"</SOAP:Header>\r\n"
    u"<SOAP:Body>\r\n"
    u"<CopyInfo>\r\n"
    u"<FileName>/tmp/~UAbc123.tmp</FileName>\r\n"
    u"<ProcessID>4242</ProcessID>\r\n"
    u"<WindowHandle>17</WindowHandle>\r\n"
    u"<Audio>1</Audio>\r\n"
    u"<Video>0</Video>\r\n"
    u"</CopyInfo>\r\n"
    u"</SOAP:Body>\r\n"
    u"</SOAP:Envelope>";

// A document around the given CopyInfo children.
std::u16string withFields(std::u16string_view fields) {
    // Has no line breaks and an empty header, unlike the written form, so reading cannot depend on
    // either.
    return u"<SOAP:Envelope><SOAP:Header/><SOAP:Body><CopyInfo>" + std::u16string(fields) +
           u"</CopyInfo></SOAP:Body></SOAP:Envelope>";
}

TEST(CopyInfoWrite, DocumentTextOneElementPerLine) {
    CXmlDoc doc;
    BuildCopyInfo(doc, sample());
    EXPECT_EQ(n(doc.Text()), n(kSampleText));
    CXmlDoc parsed;
    EXPECT_TRUE(parsed.ParseText(doc.Text())); // well-formed, one root
}

TEST(CopyInfoWrite, FileAndSentTextRoundTripFieldByField) {
    t::TempDir dir;
    const struct {
        std::u16string fileName;
        std::uint32_t processId, windowHandle;
        std::int32_t audio, video;
    } table[] = {
        {u"/tmp/~UAbc123.tmp", 4242, 17, 1, 0},
        {t::utf8ToUtf16("/home/u/Pr\xC3\xA4sentation \xE6\x9D\xB1\xE4\xBA\xAC/~U1.tmp"), 1, 2, 0,
         1},
        {u"/tmp/a&b <c> 'd' \"e\".tmp", 0, 0, 1, 1},
        {u"", 2147483647u, 2147483647u, 0, 0},
    };
    // Rows cover non-ASCII names, characters that need escaping, an empty name and the largest
    // number that reading does not clamp. Each row replaces the file of the row before.
    for (const auto& row : table) {
        SCOPED_TRACE(n(row.fileName));
        const CopyInfo written{row.fileName, row.processId, row.windowHandle, row.audio, row.video};
        std::u16string sent;
        ASSERT_TRUE(WriteCopyInfo(written, dir.wpath("zaDovuvoCopy.xml"), &sent));

        const std::vector<uint8_t> bytes = t::readFileBytes(dir.path("zaDovuvoCopy.xml"));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), n(sent)); // UTF-8, no mark
        // Guards the index below; three bytes is also the length of a UTF-8 byte-order mark, whose
        // first byte is 0xEF.
        ASSERT_GE(bytes.size(), 3u);
        EXPECT_NE(bytes[0], 0xEF);

        CopyInfo fromFile;
        const CopyInfoRead read = ReadCopyInfoFile(dir.wpath("zaDovuvoCopy.xml"), fromFile);
        // The mask has one bit per field, so all five give 1 + 2 + 4 + 8 + 16 = 31.
        EXPECT_EQ(read.fields, 31u);
        EXPECT_TRUE(read.refused.empty());
        expectSame(fromFile, written);

        CopyInfo fromText;
        EXPECT_EQ(ReadCopyInfoText(sent, fromText).fields, 31u);
        expectSame(fromText, written);
    }
}

TEST(CopyInfoWrite, ReplacesEarlierDocumentAndStillGivesTextWhenSavingFails) {
    t::TempDir dir;
    CopyInfo first = sample();
    // The text output is optional; null asks for the file alone.
    ASSERT_TRUE(WriteCopyInfo(first, dir.wpath("copy.xml"), nullptr));
    CopyInfo second = sample();
    second.fileName = u"/tmp/~Usecond.tmp";
    ASSERT_TRUE(WriteCopyInfo(second, dir.wpath("copy.xml"), nullptr));
    CopyInfo read;
    ReadCopyInfoFile(dir.wpath("copy.xml"), read);
    EXPECT_EQ(n(read.fileName), "/tmp/~Usecond.tmp");

    std::u16string sent;
    // The folder "missing" does not exist, so saving fails and the result is false, yet the text
    // must still be complete.
    EXPECT_FALSE(WriteCopyInfo(sample(), dir.wpath("missing/copy.xml"), &sent));
    EXPECT_EQ(n(sent), n(kSampleText));
}

// Each field is searched for after the last one found, and a failed search does not move that
// place. With ProcessID before FileName, the name is found second, the process id is no longer
// ahead and keeps 7, and the other three follow: 31 - 2 = 29. Only direct children of CopyInfo
// count, so the Audio of 5 inside Z is passed over. The name of the top-level element does not
// matter, but SOAP:Body and CopyInfo must sit at their own levels.
TEST(CopyInfoRead, FieldsAreTakenInDocumentOrder) {
    // No two fields share a value, so a mixed-up or untouched field can be recognised in the
    // result.
    const CopyInfo before{u"/before", 7, 8, 9, 10};
    const struct {
        const char* what;
        std::u16string text;
        unsigned fields;
        CopyInfo after;
    } table[] = {
        {"all five", std::u16string(kSampleText), 31, sample()},
        {"video before audio loses video",
         withFields(u"<FileName>f</FileName><ProcessID>1</ProcessID><WindowHandle>2</WindowHandle>"
                    u"<Video>1</Video><Audio>1</Audio>"),
         15,
         {u"f", 1, 2, 1, 10}},
        {"file name after process id loses the process id",
         withFields(u"<ProcessID>1</ProcessID><FileName>f</FileName><WindowHandle>2</WindowHandle>"
                    u"<Audio>0</Audio><Video>1</Video>"),
         29,
         {u"f", 7, 2, 0, 1}},
        {"missing process id",
         withFields(u"<FileName>f</FileName><WindowHandle>2</WindowHandle><Audio>0</Audio>"
                    u"<Video>0</Video>"),
         29,
         {u"f", 7, 2, 0, 0}},
        {"extra elements in between",
         withFields(u"<X/><FileName>f</FileName><Y>1</Y><ProcessID>1</ProcessID><!-- c -->"
                    u"<WindowHandle>2</WindowHandle><Z><Audio>5</Audio></Z><Audio>0</Audio>"
                    u"<Video>1</Video><W/>"),
         31,
         {u"f", 1, 2, 0, 1}},
        {"no body",
         u"<SOAP:Envelope><SOAP:Header/><CopyInfo><FileName>f</FileName></CopyInfo>"
         u"</SOAP:Envelope>",
         0, before},
        {"no copy info",
         u"<SOAP:Envelope><SOAP:Body><Other><FileName>f</FileName></Other></SOAP:Body>"
         u"</SOAP:Envelope>",
         0, before},
        {"copy info one level too deep",
         u"<SOAP:Envelope><SOAP:Body><X><CopyInfo><FileName>f</FileName></CopyInfo></X>"
         u"</SOAP:Body></SOAP:Envelope>",
         0, before},
        {"body before header, declaration and mark before the envelope",
         u"\uFEFF<?xml version=\"1.0\"?>\r\n<SOAP:Envelope><SOAP:Body><CopyInfo>"
         u"<FileName>f</FileName></CopyInfo></SOAP:Body><SOAP:Header/></SOAP:Envelope>",
         1,
         {u"f", 7, 8, 9, 10}},
        {"top-level element of another name",
         u"<X><SOAP:Body><CopyInfo><Video>1</Video></CopyInfo></SOAP:Body></X>",
         16,
         {u"/before", 7, 8, 9, 1}},
        {"names compare with case", withFields(u"<filename>f</filename><VIDEO>1</VIDEO>"), 0,
         before},
        {"decoded file name, empty file name",
         withFields(u"<FileName>/tmp/a&amp;b&#x20;<![CDATA[<c>]]></FileName>"),
         1,
         {u"/tmp/a&b <c>", 7, 8, 9, 10}},
        {"empty file name", withFields(u"<FileName/>"), 1, {u"", 7, 8, 9, 10}},
        {"not a document", u"zaDovuvoCopy", 0, before},
        {"empty", u"", 0, before},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        CopyInfo info = before;
        const CopyInfoRead read = ReadCopyInfoText(row.text, info);
        // The mask tells an empty file name, which is taken and sets bit 1, from a missing one,
        // which leaves the old name.
        EXPECT_EQ(read.fields, row.fields);
        expectSame(info, row.after);
    }
}

// Leading white space and a sign are accepted, and reading stops at the first character that is no
// digit. Values out of range are clamped to the signed limits and then stored unsigned:
// -99999999999 becomes -2147483648, which is 0x80000000. References are decoded first, so
// "&#x34;2" reads as 42.
TEST(CopyInfoRead, NumbersAreReadAsSigned32Bit) {
    const struct {
        const char16_t* text;
        std::uint32_t value;
    } table[] = {
        {u"2147483647", 2147483647u},
        {u"4294967295", 2147483647u}, // written unsigned, read signed: clamped
        {u"99999999999999999999", 2147483647u},
        {u"-1", 0xFFFFFFFFu},
        {u"-2147483648", 0x80000000u},
        {u"-99999999999", 0x80000000u},
        {u"0", 0},
        {u"+7", 7},
        {u" \r\n\t12abc", 12},
        {u"abc", 0},
        {u"", 0},
        {u"&#x34;2", 42},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(n(row.text));
        // Starts at 5 so that a result of 0 for "abc" or empty text is seen to be written, not
        // left over.
        CopyInfo info{u"f", 5, 5, 5, 5};
        const CopyInfoRead read = ReadCopyInfoText(
            withFields(u"<ProcessID>" + std::u16string(row.text) + u"</ProcessID>"), info);
        // Text without digits still counts as a field taken, with value 0.
        EXPECT_EQ(read.fields, unsigned{kCopyInfoProcessId});
        EXPECT_EQ(info.processId, row.value);
    }
    // Values up to the signed limit survive the write and the read.
    for (const std::uint32_t value : {0u, 1u, 65535u, 4194304u, 2147483647u}) {
        CopyInfo written = sample();
        written.processId = written.windowHandle = value;
        CXmlDoc doc;
        BuildCopyInfo(doc, written);
        CopyInfo read;
        ReadCopyInfoText(doc.Text(), read);
        EXPECT_EQ(read.processId, value);
        EXPECT_EQ(read.windowHandle, value);
    }
}

TEST(CopyInfoRead, FileNameThatIsNoSlotPathIsRefusedNotCut) {
    // The capacity itself is already one character too many: the longest name accepted is one
    // shorter.
    const std::u16string longest(kCopySlotFileCapacity - 1, u'a');
    const std::u16string tooLong(kCopySlotFileCapacity, u'a');
    const struct {
        std::u16string name;
        bool taken;
    } table[] = {
        {longest, true},
        {tooLong, false},
        {std::u16string(u"/tmp/~Ua\0b.tmp", 14), false},
    };
    for (const auto& row : table) {
        // Traced by length, since the names are either very long or hold a zero character.
        SCOPED_TRACE(row.name.size());
        CopyInfo info{u"/kept", 1, 1, 1, 1};
        const CopyInfoRead read = ReadCopyInfoText(
            withFields(u"<FileName>" + row.name + u"</FileName><Video>0</Video>"), info);
        // File name and video give 1 + 16 = 17; a refused name leaves only the 16 of video.
        EXPECT_EQ(read.fields, row.taken ? 17u : 16u);
        EXPECT_EQ(read.refused.empty(), row.taken);
        // A refused name leaves the earlier one in place, with no shortened part of it stored.
        EXPECT_EQ(info.fileName, row.taken ? row.name : u"/kept");
        EXPECT_EQ(info.video, 0); // the fields after it are still read
    }
}

// A document cut short anywhere lacks the envelope's end tag: the envelope then keeps
// none of its children, so nothing is taken.
TEST(CopyInfoRead, TruncatedDocumentTakesNothing) {
    const CopyInfo before{u"/before", 7, 8, 9, 10};
    // Runs from the empty text to the one lacking just the final ">"; the full text is left out
    // because it would be taken.
    for (std::size_t length = 0; length < kSampleText.size(); ++length) {
        CopyInfo info = before;
        const CopyInfoRead read = ReadCopyInfoText(kSampleText.substr(0, length), info);
        // ASSERT stops at the first bad cut instead of reporting every longer one too.
        ASSERT_EQ(read.fields, 0u) << "cut at " << length;
        expectSame(info, before);
    }
    t::TempDir dir;
    // The sample is plain ASCII, so bytes equal characters. 300 falls inside the end tag of
    // WindowHandle, after FileName and ProcessID are complete, and even those must not be taken.
    const std::string bytes = n(kSampleText).substr(0, 300);
    t::writeFileBytes(dir.path("cut.xml"), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    CopyInfo info = before;
    EXPECT_EQ(ReadCopyInfoFile(dir.wpath("cut.xml"), info).fields, 0u);
    expectSame(info, before);
}

TEST(CopyInfoRead, UnreadableFileTakesNothing) {
    t::TempDir dir;
    const CopyInfo before{u"/before", 7, 8, 9, 10};
    CopyInfo info = before;
    EXPECT_EQ(ReadCopyInfoFile(dir.wpath("missing.xml"), info).fields, 0u);
    // A folder in place of a file must fail in the same way. The same info goes through both
    // calls, so one comparison covers both.
    EXPECT_EQ(ReadCopyInfoFile(os::fromNative(dir.dir()), info).fields, 0u);
    expectSame(info, before);
}

TEST(CopyInfoPlace, DocumentLivesInRuntimeFolder) {
    t::TempDir dir;
    // Declared after the folder, so the variable is restored before the folder object is
    // destroyed.
    ScopedVariable runtime("XDG_RUNTIME_DIR", dir.dir());
    EXPECT_EQ(n(CopyInfoPath()), dir.dir() + "/norvi/zaDovuvoCopy.xml");
}

TEST(CopyInfoPlace, OnlyUniqueTemporaryNamesCountAsSlotFiles) {
    t::TempDir dir;
    ScopedVariable tmp("TMPDIR", dir.dir());
    // Must come after TMPDIR is set, so that the made file and the folder below refer to the same
    // place.
    const std::u16string made = os::makeUniqueFile(u"~U");
    ASSERT_FALSE(made.empty());
    const std::u16string folder = os::tempFolder();
    const struct {
        std::u16string path;
        bool slot;
    } table[] = {
        {made, true},
        {folder + u"/~UAbc123.tmp", true},
        {folder + u"//~UAbc123.tmp", true},
        {folder + u"/thesis.nrf", false},
        {folder + u"/~UAbc123.nrf", false},
        {folder + u"/~U.tmp", false},
        {folder + u"/sub/~UAbc123.tmp", false},
        {folder + u"/../~UAbc123.tmp", false},
        {folder + u"/./~UAbc123.tmp", false},
        {u"/home/user/~UAbc123.tmp", false},
        {u"~UAbc123.tmp", false},
        {u"", false},
        {folder + std::u16string(u"/~Ua\0.tmp", 9), false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(n(row.path));
        // The path text decides, not whether a file exists: "~UAbc123.tmp" is accepted though the
        // test never creates it. The file must sit directly in the temporary folder, with
        // something between "~U" and ".tmp". A doubled slash is tolerated, but "." and ".." steps
        // are refused even where they might lead back to the folder, and so is a zero character
        // within the name.
        EXPECT_EQ(IsSlotFilePath(row.path), row.slot);
    }
}

} // namespace
} // namespace norvi::editor
