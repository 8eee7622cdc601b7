// The segment block as the recording files store it: the product's builder against the
// fixture's independent one, round trips, and the rules by which a stored block is read.
#include "recording/SegmentBlock.h"

#include "testsupport/Bytes.h"
#include "testsupport/RecordingBuilder.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace rec = norvi::rec;
namespace t = norvi::test;

// n bytes with a non-zero first byte and every other byte value along the way.
std::string textOf(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        // Steps of 7 pass through all 256 byte values before one comes round again, as 7 and 256
        // share no factor. A long text therefore also holds zero bytes and bytes above 127 past
        // its start, so a builder or reader that treats names as C strings would show up.
        s[i] = static_cast<char>((seed + i * 7) % 256);
    }
    // A seed that is a multiple of 256 would put a zero byte first, and a stored segment name that
    // starts with zero ends the list for the reader. textOf(200, 0), the first of the large
    // segments below, thus begins with 'x'.
    if (n > 0 && s[0] == '\0') {
        s[0] = 'x';
    }
    return s;
}

// The fixture works in milliseconds, the block in centiseconds; whole centiseconds make
// the two descriptions the same content.
struct Content {
    std::vector<t::Segment> segments;
    std::vector<t::Marker> markers;
};

// Integer division drops the last millisecond digit: 1230 becomes 123, and 12345 would become
// 1234. The builder comparison holds because its cases use whole centiseconds. Names and texts
// pass through uncut, so the 255-byte limit is left to the builder under test.
rec::SegmentBlockContent inCentiseconds(const Content& c) {
    rec::SegmentBlockContent out;
    for (const auto& s : c.segments) {
        out.segments.push_back({s.startMs / 10, s.endMs / 10, s.name});
    }
    for (const auto& m : c.markers) {
        out.markers.push_back({m.timeMs / 10, m.text});
    }
    return out;
}

// Passes no block size, so the fixture pads a short content with its own default. The result is
// then longer than the entries it holds, which is why the parse cases work out their cut points
// from entry offsets and not from the size.
std::vector<std::uint8_t> fixtureBlock(const Content& c) {
    return t::buildSegmentBlock(c.segments, c.markers);
}

struct BuildCase {
    const char* name;
    Content content;
};

// Sends each content down two paths, as milliseconds to the fixture and as centiseconds to the
// product, and wants identical bytes, padding included. Whole centiseconds in the cases are what
// make the two comparable.
TEST(SegmentBlock, BuildWritesTheSameBytesAsTheFixture) {
    std::vector<t::Segment> large;
    for (unsigned i = 0; i < 8; ++i) {
        // Each of these entries takes 9 + 200 bytes, so eight of them fill 1672 and pass the
        // 1024-byte minimum. The block has to grow with its content, and the marker of that case
        // must follow the last segment directly.
        large.push_back({i * 1000, i * 1000 + 990, textOf(200, i)});
    }
    const std::vector<BuildCase> cases = {
        {"empty", {}},
        {"one segment", {{{1230, 45670, "Intro"}}, {}}},
        {"markers only", {{}, {{0, "start"}, {99990, "late"}}}},
        {"segments and markers",
         {{{0, 1000, "a"}, {1000, 2500, "second part"}, {2500, 2500, "zero length"}},
          {{500, "m"}, {2000, std::string(40, 'q')}}}},
        {"names of 255 bytes", {{{10, 20, textOf(255, 1)}}, {{30, textOf(255, 2)}}}},
        {"over 1024 bytes", {large, {{5000, "after"}}}},
        {"empty texts are written as they are", {{{0, 10, ""}}, {{20, ""}}}},
        {"times near the 32-bit limit", {{{4294967290u, 4294967290u, "end"}}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = fixtureBlock(c.content);
        const auto built = rec::buildSegmentBlock(inCentiseconds(c.content));
        EXPECT_EQ(built, expected);
        // 1024 bytes is the least a built block measures, even for an empty content; a larger
        // content extends it.
        EXPECT_GE(built.size(), 1024u);
    }
}

// A name or text over the limit is shortened and its entry kept, so the result equals a block
// built from the 255-byte prefix. The name is 45 bytes over and the text just one, which checks
// the boundary itself.
TEST(SegmentBlock, BuildCutsNamesAndTextsAt255Bytes) {
    const std::string longName = textOf(300, 3);
    const std::string longText = textOf(256, 4);
    // The same times in the fixture's unit: 100 and 200 ms are the 10 and 20 cs given to the
    // product below, and 300 ms is its 30.
    const Content cut{{{100, 200, longName.substr(0, 255)}}, {{300, longText.substr(0, 255)}}};
    rec::SegmentBlockContent content;
    content.segments.push_back({10, 20, longName});
    content.markers.push_back({30, longText});
    EXPECT_EQ(rec::buildSegmentBlock(content), fixtureBlock(cut));
}

TEST(SegmentBlock, RoundTripKeepsA255ByteNameAndCentisecondTimes) {
    std::string name = textOf(255, 9);
    name[100] = '\0'; // only the first byte of a name must be non-zero
    rec::SegmentBlockContent content;
    // The largest 32-bit value as an end time. Ten times as many milliseconds would not fit 32
    // bits, so this content goes straight to the product's builder in centiseconds and not through
    // inCentiseconds.
    content.segments.push_back({123456, 0xFFFFFFFFu, name});
    content.segments.push_back({0, 1, "b"});
    content.markers.push_back({77, textOf(255, 11)});

    const auto block = rec::buildSegmentBlock(content);
    // The segment field is the number of segments plus one, so 3 announces two segments; the
    // marker field is the plain count.
    const auto back = rec::parseSegmentBlock(block.data(), block.size(), 3, 1);
    ASSERT_EQ(back.segments.size(), 2u);
    EXPECT_EQ(back.segments[0].name, name);
    EXPECT_EQ(back.segments[0].startCs, 123456u);
    EXPECT_EQ(back.segments[0].endCs, 0xFFFFFFFFu);
    EXPECT_EQ(back.segments[1].name, "b");
    ASSERT_EQ(back.markers.size(), 1u);
    EXPECT_EQ(back.markers[0].text, content.markers[0].text);
    EXPECT_EQ(back.markers[0].timeCs, 77u);

    // Milliseconds stored by another writer lose their last digit.
    const auto stored = t::buildSegmentBlock({{12345, 67899, name}}, {{4321, "m"}});
    const auto read = rec::parseSegmentBlock(stored.data(), stored.size(), 2, 1);
    ASSERT_EQ(read.segments.size(), 1u);
    EXPECT_EQ(read.segments[0].name, name);
    // 12345 ms is stored as 1234 cs, and times ten that is 12340. The division truncates and does
    // not round: 67899 comes back as 67890, not 67900.
    EXPECT_EQ(read.segments[0].startCs * 10, 12340u);
    EXPECT_EQ(read.segments[0].endCs * 10, 67890u);
    ASSERT_EQ(read.markers.size(), 1u);
    EXPECT_EQ(read.markers[0].timeCs * 10, 4320u);
}

// Three segments and two markers; each case changes the stored bytes or the header
// counts and says what a reader keeps.
struct ParseCase {
    const char* name;
    // May be null as well, in which case the base content is built unchanged. Changes made here
    // alter the entry sizes and the two header counts, which the test derives from the content
    // afterwards.
    std::function<void(Content&)> content; // before building
    // Works on finished bytes, so it can describe what no builder would write: a block cut short,
    // or counts that disagree with the entries. The length starts as the full size and may only be
    // lowered.
    std::function<void(std::vector<std::uint8_t>&, std::size_t& length,
                       std::uint32_t& segmentsField, std::uint32_t& markersField)>
        stored;                        // after building; may be null
    std::vector<std::string> segments; // names kept
    std::vector<std::string> markers;  // texts kept
};

// The names and texts all differ, as the time check in the parse test finds an entry by its name.
// Their lengths put the segments at offsets 0, 14 and 27, the markers at 41 and 52, and the end of
// the entries at 64.
Content baseContent() {
    return {{{1000, 2000, "intro"}, {2000, 3000, "main"}, {3000, 4000, "outro"}},
            {{1500, "first"}, {3500, "second"}}};
}

// Offsets of the entries in a block built from content.
std::size_t segmentOffset(const Content& c, std::size_t i) {
    // A segment entry is a 9-byte head followed by its name, with no padding between entries. For
    // the base content, index 1 gives 9 + 5 = 14. An index equal to the number of segments gives
    // the end of the list, where the markers begin.
    std::size_t pos = 0;
    for (std::size_t k = 0; k < i; ++k) {
        pos += 9 + c.segments[k].name.size();
    }
    return pos;
}

std::size_t markerOffset(const Content& c, std::size_t i) {
    // Markers follow the last segment directly, each with a 6-byte head and its text. An index
    // equal to the number of markers gives the end of the last one: 41 + 11 + 12 = 64 for the base
    // content.
    std::size_t pos = segmentOffset(c, c.segments.size());
    for (std::size_t k = 0; k < i; ++k) {
        pos += 6 + c.markers[k].text.size();
    }
    return pos;
}

// Two different rules meet here. An empty name, or one starting with a zero byte, drops that
// segment and the later ones, yet their entries are still stepped over so that the markers are
// found. An entry that passes the end of the block stops the reading altogether, markers included.
TEST(SegmentBlock, ParseKeepsValidSegmentsAndEndsAtTheLastCompleteEntry) {
    const Content base = baseContent();
    const auto cutAt = [](std::size_t at) {
        // The offset is captured by value because the returned function runs later, long after
        // cutAt has returned. It shortens the length and leaves both counts as they are, so the
        // reader still expects the entries that were cut off.
        return [at](std::vector<std::uint8_t>&, std::size_t& length, std::uint32_t&,
                    std::uint32_t&) { length = at; };
    };
    const std::vector<ParseCase> cases = {
        {"all valid", nullptr, nullptr, {"intro", "main", "outro"}, {"first", "second"}},
        {"second name empty, markers still read",
         [](Content& c) { c.segments[1].name = ""; },
         nullptr,
         {"intro"},
         {"first", "second"}},
        {"second name starts with a zero byte",
         [](Content& c) { c.segments[1].name = std::string("\0ain", 4); },
         nullptr,
         {"intro"},
         {"first", "second"}},
        {"first name empty drops every segment",
         [](Content& c) { c.segments[0].name = ""; },
         nullptr,
         {},
         {"first", "second"}},
        {"last name starts with a zero byte",
         [](Content& c) { c.segments[2].name = std::string(1, '\0'); },
         nullptr,
         {"intro", "main"},
         {"first", "second"}},
        {"cut inside the second segment's head",
         nullptr,
         cutAt(segmentOffset(base, 1) + 5),
         {"intro"},
         {}},
        // The cut leaves room for a marker head and text: nothing after the cut entry
        // may be read as a marker.
        {"cut inside the second segment's name",
         nullptr,
         cutAt(segmentOffset(base, 1) + 9 + 3),
         {"intro"},
         {}},
        {"cut after the segments",
         nullptr,
         cutAt(markerOffset(base, 0)),
         {"intro", "main", "outro"},
         {}},
        {"cut inside the first marker's head",
         nullptr,
         cutAt(markerOffset(base, 0) + 5),
         {"intro", "main", "outro"},
         {}},
        {"cut inside the second marker's text",
         nullptr,
         cutAt(markerOffset(base, 1) + 6 + 2),
         {"intro", "main", "outro"},
         {"first"}},
        {"cut exactly after the last marker",
         nullptr,
         cutAt(markerOffset(base, 2)),
         {"intro", "main", "outro"},
         {"first", "second"}},
        {"more segments announced than the block holds",
         [](Content& c) { c.markers.clear(); },
         [](std::vector<std::uint8_t>&, std::size_t& length, std::uint32_t& segments,
            std::uint32_t& markers) {
             // Ends the block right after the third segment, at 41, so that the reader is stopped
             // by the end of the block and not by an empty name in the padding. Clearing the
             // markers moved no segment, so the base content still gives the right offset.
             length = segmentOffset(baseContent(), 3);
             segments = 1000;
             markers = 0;
         },
         {"intro", "main", "outro"},
         {}},
        {"fewer markers announced than stored",
         nullptr,
         [](std::vector<std::uint8_t>&, std::size_t&, std::uint32_t&, std::uint32_t& markers) {
             // The count limits the reader: the second marker is complete in the bytes but is not
             // returned.
             markers = 1;
         },
         {"intro", "main", "outro"},
         {"first"}},
        {"segment field 1: markers start the block",
         [](Content& c) { c.segments.clear(); },
         nullptr,
         {},
         {"first", "second"}},
        {"segment field 0 with markers",
         [](Content& c) { c.segments.clear(); },
         [](std::vector<std::uint8_t>&, std::size_t&, std::uint32_t& segments, std::uint32_t&) {
             // Field 0 and field 1 both stand for no segments, and in either case the markers
             // start at offset 0. The case before this one covers 1, which the test derives from
             // an empty list.
             segments = 0;
         },
         {},
         {"first", "second"}},
        {"the marker's second byte is ignored",
         nullptr,
         [](std::vector<std::uint8_t>& b, std::size_t&, std::uint32_t&, std::uint32_t&) {
             // The offsets come from the base content because this function is handed only the
             // bytes; that is right as long as the case leaves the content alone. Two different
             // values, 0 and 0xEE, show that neither has an effect.
             b[markerOffset(baseContent(), 0) + 1] = 0;
             b[markerOffset(baseContent(), 1) + 1] = 0xEE;
         },
         {"intro", "main", "outro"},
         {"first", "second"}},
        {"zero length",
         nullptr,
         [](std::vector<std::uint8_t>&, std::size_t& length, std::uint32_t&, std::uint32_t&) {
             length = 0;
         },
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that one case's change cannot reach the next. The cut
        // offsets were computed from the unchanged base.
        Content content = base;
        if (c.content) {
            c.content(content);
        }
        auto bytes = fixtureBlock(content);
        std::size_t length = bytes.size();
        // The header's convention of count plus one: three segments give 4, and an emptied list
        // gives 1.
        std::uint32_t segmentsField = static_cast<std::uint32_t>(content.segments.size() + 1);
        std::uint32_t markersField = static_cast<std::uint32_t>(content.markers.size());
        if (c.stored) {
            c.stored(bytes, length, segmentsField, markersField);
        }
        ASSERT_LE(length, bytes.size());
        // A block copied to its exact length, so that reading past it is caught.
        const std::vector<std::uint8_t> block(bytes.begin(),
                                              bytes.begin() + static_cast<std::ptrdiff_t>(length));
        // The size passed is the cut length, so the reader knows the end of the block from this
        // argument alone. In the zero-length case the vector is empty and its data pointer may be
        // null.
        const auto parsed =
            rec::parseSegmentBlock(block.data(), block.size(), segmentsField, markersField);

        std::vector<std::string> names, texts;
        for (const auto& s : parsed.segments) {
            names.push_back(s.name);
        }
        for (const auto& m : parsed.markers) {
            texts.push_back(m.text);
        }
        // Compares whole lists, so a missing, additional or reordered entry fails as well as a
        // wrong name.
        EXPECT_EQ(names, c.segments);
        EXPECT_EQ(texts, c.markers);
        // Kept entries carry their stored times.
        for (const auto& s : parsed.segments) {
            // The stored names are searched for each kept one, and the comparison above has
            // already made sure that the kept names are the expected ones. Times are compared in
            // centiseconds, so 1000 ms must read as 100.
            for (const auto& want : content.segments) {
                if (want.name == s.name) {
                    EXPECT_EQ(s.startCs, want.startMs / 10);
                    EXPECT_EQ(s.endCs, want.endMs / 10);
                }
            }
        }
        for (const auto& m : parsed.markers) {
            for (const auto& want : content.markers) {
                if (want.text == m.text) {
                    EXPECT_EQ(m.timeCs, want.timeMs / 10);
                }
            }
        }
    }
}

// A null pointer yields an empty result even though the length and both counts claim that there is
// content, so these arguments must not lead to a read.
TEST(SegmentBlock, ParseOfNoBlockIsEmpty) {
    const auto parsed = rec::parseSegmentBlock(nullptr, 1024, 3, 2);
    EXPECT_TRUE(parsed.segments.empty());
    EXPECT_TRUE(parsed.markers.empty());
}

// Stored names read as text, the way they were stored.
TEST(SegmentBlock, NameTextReadsEachWayOfStoring) {
    // Copies the code units in the machine's byte order, two bytes each: "Ab" becomes 41 00 62 00.
    // The cases with written-out bytes put the low byte first, so the table as a whole is meant
    // for little-endian machines.
    const auto utf16 = [](const std::u16string& text) {
        return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    };
    // The byte strings with zeros in them are given an explicit length, since a plain literal
    // would end at its first zero. The first case is the subtle one: its 18 bytes have an even
    // length and would also form valid UTF-16 units, yet they must be read as 8-bit text.
    const struct {
        const char* what;
        std::string bytes;
        std::string text;
        bool wide;
    } cases[] = {
        {"8-bit with its zero, two bytes a character",
         std::string("Look here\0\0\0\0\0\0\0\0\0", 18), "Look here", false},
        {"8-bit, exact length", "plain", "plain", false},
        {"UTF-8 text", std::string("Caf\xc3\xa9\0\0\0", 8), "Caf\xc3\xa9", false},
        {"UTF-16 Latin", utf16(u"Ab"), "Ab", true},
        {"UTF-16 with trailing zero units", utf16(u"Ab") + std::string(4, '\0'), "Ab", true},
        {"UTF-16 beyond Latin", utf16(u"\u65e5\u672c"), "\xe6\x97\xa5\xe6\x9c\xac", true},
        {"UTF-16 surrogate pair", utf16(u"\U0001F600"), "\xf0\x9f\x98\x80", true},
        {"a lone surrogate is no UTF-16: Windows-1252", std::string("\x3d\xd8", 2), "=\xc3\x98",
         false},
        {"Windows-1252 with its zero", std::string("Caf\xe9\0\0\0\0", 8), "Caf\xc3\xa9", false},
        {"Windows-1252 beyond Latin-1", std::string("\x80 \x93x\x94\0\0\0\0\0", 10),
         "\xe2\x82\xac \xe2\x80\x9cx\xe2\x80\x9d", false},
        {"Windows-1252 unassigned", std::string("a\x81\0\0", 4), "a\xef\xbf\xbd", false},
        {"odd length is no UTF-16", std::string("A\0B", 3), "A", false},
        {"empty", "", "", false},
        {"only zeros", std::string(6, '\0'), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The detection is checked apart from the conversion, so a failing row shows which of the
        // two went wrong. An empty name and one of nothing but zeros count as not UTF-16 and give
        // an empty text.
        EXPECT_EQ(rec::nameBytesLookUtf16(c.bytes), c.wide);
        EXPECT_EQ(rec::nameText(c.bytes), c.text);
    }
}

} // namespace
