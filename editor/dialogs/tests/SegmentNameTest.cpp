// Segment and marker names: stored by recording version, shown back as the same text.
#include "SegmentName.h"

#include <QString>
#include <cstring>
#include <gtest/gtest.h>

namespace norvi::editor {
namespace {

// One name with the form it is stored in. The length is twice the number of characters in both
// layouts, so for 8-bit names it also counts the zeros after the text.
struct NameCase {
    const char* label;
    QString text;
    std::uint32_t version;
    int length;
    QByteArray bytes; // the stored name bytes up to the length
};

// Gives the text's UTF-16 units in the machine's byte order; the constructor copies them, so the
// result does not depend on text staying alive.
QByteArray utf16Bytes(const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// Fills up with zeros to length, which must not be less than the size of bytes: "ABC" to 6 gets
// three.
QByteArray padded(QByteArray bytes, int length) {
    bytes.append(QByteArray(length - bytes.size(), '\0'));
    return bytes;
}

TEST(SegmentNameTest, StoresByVersionAndReadsBack) {
    const QString cjk = QString::fromUtf16(u"\u4E2D\u6587");
    // The umlaut name has 5 characters but 7 bytes of UTF-8, so its length is 10 with three zeros
    // at the end. Its literal is split before the "e" because a hex escape would take that letter
    // as another digit.
    const NameCase cases[] = {
        {"utf16 latin", QStringLiteral("Intro"), 2306, 10, utf16Bytes(QStringLiteral("Intro"))},
        {"utf16 later version", QStringLiteral("Intro"), 2400, 10,
         utf16Bytes(QStringLiteral("Intro"))},
        {"utf16 cjk", cjk, 2306, 4, utf16Bytes(cjk)},
        {"8-bit latin", QStringLiteral("Intro"), 2305, 10, padded("Intro", 10)},
        {"8-bit odd length", QStringLiteral("ABC"), 2305, 6, padded("ABC", 6)},
        {"8-bit one char", QStringLiteral("A"), 2305, 2, padded("A", 2)},
        {"8-bit umlauts",
         QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                           "e"),
         2305, 10,
         padded("Gr\xC3\xBC\xC3\x9F"
                "e",
                10)},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        SegmentRecord record;
        EXPECT_EQ(storeSegmentName(record, c.text, c.version), c.length);
        EXPECT_EQ(record.nameLength, c.length);
        EXPECT_EQ(QByteArray(record.name, c.length), c.bytes);
        // The reader is given no version, so the record alone must be enough to get the text back.
        EXPECT_EQ(segmentNameText(record), c.text);
    }
}

// 127 characters give 254 in both layouts, even though the 8-bit one needs only 127 bytes for this
// text.
TEST(SegmentNameTest, LongestNameIs254Bytes) {
    const QString name(kMaxNameChars, QLatin1Char('n'));
    for (std::uint32_t version : {2305u, 2306u}) {
        SCOPED_TRACE(version);
        SegmentRecord record;
        EXPECT_EQ(storeSegmentName(record, name, version), 254);
        EXPECT_EQ(record.nameLength, 254);
        EXPECT_EQ(segmentNameText(record), name);
    }
}

TEST(SegmentNameTest, OldVersionComposesAndClearsTheRestOfTheEarlierName) {
    SegmentRecord record;
    // Leaves "h lon" in bytes 5 to 9, just where the shorter name below must have zeros.
    storeSegmentName(record, QStringLiteral("A much longer earlier name"), 2305);
    // "e" + combining acute is stored as one composed character.
    const QString decomposed = QString::fromUtf16(u"Cafe\u0301");
    // The length counts the five characters passed in, not the four left after composing: 5 * 2 =
    // 10. The text itself takes five bytes, as the composed character needs two.
    EXPECT_EQ(storeSegmentName(record, decomposed, 2305), 10);
    EXPECT_EQ(QByteArray(record.name, 10), padded("Caf\xC3\xA9", 10));
    EXPECT_EQ(segmentNameText(record), QString::fromUtf16(u"Caf\u00E9"));
}

TEST(SegmentNameTest, OldVersionKeepsMultiByteTextWithinTheField) {
    // 127 three-byte characters do not fit the 260-byte field with their zero.
    const QString name(kMaxNameChars, QChar(0x20AC));
    SegmentRecord record;
    // Filled with a non-zero byte so that the final zero can only come from storing the name.
    std::memset(record.name, 'x', sizeof record.name);
    storeSegmentName(record, name, 2305);
    // Still 127 * 2, whatever number of bytes the text really took.
    EXPECT_EQ(record.nameLength, 254);
    // 86 characters of three bytes, then the zero.
    EXPECT_EQ(record.name[258], '\0');
    // Reads up to the zero. A cut in the middle of a character would show as a replacement
    // character at the end; an 87th would need 261 bytes.
    const QString shown = QString::fromUtf8(record.name);
    EXPECT_EQ(shown, QString(86, QChar(0x20AC)));
}

// Files written in the system code page rather than UTF-8 carry Windows-1252 bytes.
TEST(SegmentNameTest, EightBitNamesThatAreNotUtf8ReadAsWindows1252) {
    SegmentRecord record;
    // 0xFC cannot start a valid UTF-8 sequence, which rules that reading out. 0x80 is the euro
    // sign in Windows-1252 but a control character in Latin-1, so it tells those two apart.
    std::memcpy(record.name, "Gr\xfc\xdf \x80", 6);
    record.nameLength = 12;
    EXPECT_EQ(segmentNameText(record), QString::fromUtf16(u"Gr\u00fc\u00df \u20ac"));
}

TEST(SegmentNameTest, EmptyNameLengthShowsNothing) {
    SegmentRecord record;
    // The length stays 0, and it decides: bytes left in the field are not shown.
    std::memcpy(record.name, "stale", 5);
    EXPECT_TRUE(segmentNameText(record).isEmpty());
}

} // namespace
} // namespace norvi::editor
