/*
 * Checks CXmlDoc, which keeps a text and an index of records with offsets into it, and edits the
 * text in place. ParseText or LoadFile builds the index, FindChild, StepIn and StepOut move the
 * parent, main and child positions, and the insert and attribute calls change text and index
 * together. The central check is indexMatchesText: after an edit the index must be the same as one
 * from a fresh parse. Fixed tables cover names, escaping, text and recovery, random edits and
 * damage look for the rest, and the file tests cover encoding, replacement and failures.
 */
#include "XmlDoc.h"

#include "platform/Path.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace norvi::editor {
namespace {

namespace t = norvi::test;
using Pos = CXmlDoc::Pos;

// Converts to a narrow string so that failure messages show readable text.
std::string n(std::u16string_view text) {
    return os::toNative(text);
}

std::u16string w(std::string_view utf8) {
    return t::utf8ToUtf16(utf8);
}

// Record 0 stands for no element, so a document with fewer than two records is empty. Record 1
// lies on the top level but need not be its first element, hence the walk back over the siblings.
Pos firstTop(const CXmlDoc& doc) {
    if (doc.RecordCount() < 2) {
        return 0;
    }
    Pos first = 1;
    while (doc.Element(first)->previousSibling != 0) {
        first = doc.Element(first)->previousSibling;
    }
    return first;
}

// The element tree: names, "*" for an element without end tag, children in brackets.
std::string tree(const CXmlDoc& doc) {
    std::string out;
    // Holds, for each open level, the sibling to go on with after it. An explicit stack in place
    // of recursion lets the walk handle documents 200000 levels deep.
    std::vector<Pos> resume;
    Pos current = firstTop(doc);
    std::size_t steps = 0;
    // The step limit ends the walk if broken links form a ring. A sound tree needs at most one
    // step to visit a record and one to close its level.
    while ((current != 0 || !resume.empty()) && ++steps < 4 * doc.RecordCount() + 8) {
        // The level has ended: close its bracket and go on after the parent. For <a><b/></a> the
        // walk writes a, [, b and then ], with nothing left to resume.
        if (current == 0) {
            out += ']';
            current = resume.back();
            resume.pop_back();
            out += current != 0 ? "," : "";
            continue;
        }
        const CXmlDoc::ElementRecord* e = doc.Element(current);
        out += n(doc.ElementName(current));
        out += (e->flags & CXmlDoc::kNoEndTag) != 0 ? "*" : "";
        if (e->firstChild != 0) {
            out += '[';
            resume.push_back(e->nextSibling);
            current = e->firstChild;
        } else {
            current = e->nextSibling;
            out += current != 0 ? "," : "";
        }
    }
    return out;
}

// Every record in document order with its offsets, for comparing two indexes.
std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t, std::uint32_t>>
layout(const CXmlDoc& doc) {
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t, std::uint32_t>> out;
    std::vector<Pos> resume;
    Pos current = firstTop(doc);
    while ((current != 0 || !resume.empty()) && out.size() < doc.RecordCount()) {
        if (current == 0) {
            current = resume.back();
            resume.pop_back();
            continue;
        }
        const CXmlDoc::ElementRecord* e = doc.Element(current);
        // Record numbers are left out on purpose: an edited index may number its elements
        // differently from a fresh parse and still be right.
        out.emplace_back(e->start, e->length, e->startTagLength, e->endTagLength, e->flags);
        if (e->firstChild != 0) {
            resume.push_back(e->nextSibling);
            current = e->firstChild;
        } else {
            current = e->nextSibling;
        }
    }
    return out;
}

// The index describes the text: every record is reached once, its links agree, its
// offsets lie on its tags inside its parent, and a fresh parse of the text gives the
// same records.
::testing::AssertionResult indexMatchesText(const CXmlDoc& doc) {
    const std::u16string& text = doc.Text();
    // Counts the visits of each record. More than one means a ring or a shared child, and none
    // means a record that no link leads to.
    std::vector<int> reached(doc.RecordCount(), 0);
    // Checks one list of siblings and returns the first problem found, or an empty string. It does
    // not descend; the loop below calls it for each record's children, which avoids recursion on
    // deep documents.
    auto visitLevel = [&](Pos first, Pos parent) -> std::string {
        // The lowest offset at which the next element may start: first the end of the parent's
        // start tag, then the end of the previous sibling. This catches overlapping and misordered
        // records.
        std::size_t floor = 0;
        if (parent != 0) {
            floor = doc.Element(parent)->start + doc.Element(parent)->startTagLength;
        }
        Pos previous = 0;
        for (Pos p = first; p != 0; p = doc.Element(p)->nextSibling) {
            const CXmlDoc::ElementRecord* e = doc.Element(p);
            // The null test has to come first, because reached has no entry for a number that is
            // not a record. The count also ends the loop when siblings form a ring.
            if (e == nullptr || reached[p]++ != 0) {
                return "record " + std::to_string(p) + " reached twice or not a record";
            }
            if (e->parent != parent || e->previousSibling != previous) {
                return "links of record " + std::to_string(p);
            }
            // The order protects the later tests: the end is checked before the text is read at
            // these offsets, and the start tag is compared with the length before it is
            // subtracted, since the unsigned difference would otherwise wrap.
            if (e->start < floor || e->start + e->length > text.size() || text[e->start] != u'<' ||
                e->startTagLength > e->length || e->endTagLength > e->length - e->startTagLength ||
                text[e->start + e->startTagLength - 1] != u'>') {
                return "offsets of record " + std::to_string(p);
            }
            if (parent != 0) {
                const CXmlDoc::ElementRecord* up = doc.Element(parent);
                // A child has to end before its parent's end tag begins, not merely before the
                // parent's end.
                if (e->start + e->length > up->start + up->length - up->endTagLength) {
                    return "record " + std::to_string(p) + " outside its parent";
                }
            }
            if (e->endTagLength != 0) {
                const std::u16string_view end(text.data() + e->start + e->length - e->endTagLength,
                                              e->endTagLength);
                if (end.substr(0, 2) != u"</" || end.back() != u'>') {
                    return "end tag of record " + std::to_string(p);
                }
            } else if (e->length != e->startTagLength || e->firstChild != 0) {
                // An element without end tag consists of its start tag alone. In <A><B></A>, B has
                // start 3 and length 3, and what follows it belongs to the level above.
                return "record " + std::to_string(p) + " without end tag has content";
            }
            floor = e->start + e->length;
            previous = p;
        }
        return {};
    };
    std::string problem = visitLevel(firstTop(doc), 0);
    for (Pos p = 1; problem.empty() && p < doc.RecordCount(); ++p) {
        problem = visitLevel(doc.Element(p)->firstChild, p);
    }
    // Runs after all levels have been visited, so a record still at zero is cut off from the tree.
    for (Pos p = 1; problem.empty() && p < doc.RecordCount(); ++p) {
        if (reached[p] != 1) {
            problem = "record " + std::to_string(p) + " not reached";
        }
    }
    const std::string shown = n(text.substr(0, 400)) + (text.size() > 400 ? "..." : "");
    if (!problem.empty()) {
        return ::testing::AssertionFailure() << problem << " in \"" << shown << "\"";
    }
    // The comparison with a fresh parse comes last. The checks above show that the links are
    // sound; this one shows that they also describe the present text.
    CXmlDoc fresh;
    fresh.ParseText(text);
    if (tree(fresh) != tree(doc) || layout(fresh) != layout(doc)) {
        return ::testing::AssertionFailure()
               << "index " << tree(doc).substr(0, 400) << " but the text parses as "
               << tree(fresh).substr(0, 400) << " in \"" << shown << "\"";
    }
    return ::testing::AssertionSuccess();
}

TEST(XmlDocNavigation, FindChildSearchesOnAfterTheCurrentChild) {
    CXmlDoc doc;
    doc.ParseText(u"<r><a>1</a><ab>x</ab><b>2</b><a>3</a></r>");
    EXPECT_EQ(doc.MainPosition(), 0u);
    // With no main element yet, FindChild first takes the root as main and then searches its
    // children. Each further call starts after the current child, so the second call passes ab and
    // b and finds the a with 3.
    ASSERT_TRUE(doc.FindChild(u"a"));
    EXPECT_EQ(n(doc.ElementName(doc.MainPosition())), "r"); // taken as main first
    EXPECT_EQ(n(doc.ChildText()), "1");
    ASSERT_TRUE(doc.FindChild(u"a"));
    EXPECT_EQ(n(doc.ChildText()), "3");
    const Pos second = doc.ChildPosition();
    EXPECT_FALSE(doc.FindChild(u"a"));
    EXPECT_FALSE(doc.FindChild(u"b")); // comes before the current child
    // A failed search leaves the current child where it was.
    EXPECT_EQ(doc.ChildPosition(), second);
    EXPECT_FALSE(doc.FindChild(u"A")); // names compare with exact case
    EXPECT_FALSE(doc.FindChild(u""));
}

TEST(XmlDocNavigation, NameIsComparedWhole) {
    CXmlDoc doc;
    // The element ab comes first, so a comparison of the beginning alone would return 1. The
    // attribute after the name must not count as part of it either.
    doc.ParseText(u"<r><ab>1</ab><a x='1'>2</a></r>");
    ASSERT_TRUE(doc.FindChild(u"a"));
    EXPECT_EQ(n(doc.ChildText()), "2");
}

TEST(XmlDocNavigation, StepInAndOut) {
    CXmlDoc doc;
    doc.ParseText(u"<r><x><y>deep</y></x><z/></r>");
    EXPECT_FALSE(doc.StepIn());  // no main element
    EXPECT_FALSE(doc.StepOut()); // no parent
    EXPECT_EQ(doc.ParentPosition() + doc.MainPosition() + doc.ChildPosition(), 0u);

    ASSERT_TRUE(doc.FindChild(u"x"));
    const Pos r = doc.MainPosition(), x = doc.ChildPosition();
    // Stepping in moves each position down by one: main becomes parent, child becomes main, and
    // there is no child until the next search.
    ASSERT_TRUE(doc.StepIn());
    EXPECT_EQ(doc.ParentPosition(), r);
    EXPECT_EQ(doc.MainPosition(), x);
    EXPECT_EQ(doc.ChildPosition(), 0u);
    ASSERT_TRUE(doc.FindChild(u"y"));
    EXPECT_EQ(n(doc.ChildText()), "deep");

    // Stepping out restores x as the current child, so the next search goes on with z and does not
    // start again at the first child.
    ASSERT_TRUE(doc.StepOut());
    EXPECT_EQ(doc.ParentPosition(), 0u);
    EXPECT_EQ(doc.MainPosition(), r);
    EXPECT_EQ(doc.ChildPosition(), x);
    ASSERT_TRUE(doc.FindChild(u"z")); // goes on after x
    EXPECT_FALSE(doc.StepOut());
}

TEST(XmlDocNavigation, StepInWithoutChildThenFindTakesFirstElementOfThatLevel) {
    CXmlDoc doc;
    doc.ParseText(u"<r><x><y>1</y></x><w><y>2</y></w></r>");
    // The search fails but still makes r the main element, which StepIn needs.
    ASSERT_TRUE(doc.FindChild(u"nothing") == false);
    ASSERT_TRUE(doc.StepIn()); // main r, no child: parent r, main none
    EXPECT_EQ(doc.MainPosition(), 0u);
    ASSERT_TRUE(doc.FindChild(u"y"));
    // With a parent but no main, the first element of that level becomes main. The y with 1 inside
    // x is found, not the one in w.
    EXPECT_EQ(n(doc.ElementName(doc.MainPosition())), "x");
    EXPECT_EQ(n(doc.ChildText()), "1");
}

TEST(XmlDocNavigation, EmptyDocumentFindsNothing) {
    CXmlDoc doc;
    EXPECT_FALSE(doc.FindChild(u"a"));
    EXPECT_EQ(doc.ChildText(), u"");
    // There is no main element that could take a child, so nothing is inserted and the text stays
    // empty.
    EXPECT_FALSE(doc.InsertChildElement(u"a"));
    EXPECT_EQ(doc.Text(), u"");
}

TEST(XmlDocInsert, ChildOfEmptyElementTagOpensItUp) {
    CXmlDoc doc;
    ASSERT_TRUE(doc.InsertElement(u"root"));
    EXPECT_EQ(doc.Text(), u"<root/>");
    // The empty tag is split into a start and an end tag, and the child goes on a line of its own.
    // Its content x is the current child afterwards, so b follows a.
    ASSERT_TRUE(doc.InsertChildElement(u"a", u"x"));
    EXPECT_EQ(doc.Text(), u"<root>\r\n<a>x</a>\r\n</root>");
    ASSERT_TRUE(doc.InsertChildElement(u"b"));
    EXPECT_EQ(doc.Text(), u"<root>\r\n<a>x</a>\r\n<b/>\r\n</root>");
    EXPECT_TRUE(indexMatchesText(doc));
    EXPECT_EQ(tree(doc), "root[a,b]");
}

TEST(XmlDocInsert, AddsAfterCurrentPositionsAndShiftsTheRest) {
    CXmlDoc doc;
    doc.ParseText(u"<r>\r\n<a/>\r\n<c>3</c>\r\n</r>\r\n<!-- tail -->");
    ASSERT_TRUE(doc.FindChild(u"a"));
    // The new element goes after the current child a, so c, the end tag and the comment all move.
    // The new child becomes current, which lets the search for c go on from it.
    ASSERT_TRUE(doc.InsertChildElement(u"b", u"2"));
    EXPECT_EQ(doc.Text(), u"<r>\r\n<a/>\r\n<b>2</b>\r\n<c>3</c>\r\n</r>\r\n<!-- tail -->");
    EXPECT_TRUE(indexMatchesText(doc));

    // Read back through the edited index: the new child, then the one moved behind it.
    EXPECT_EQ(n(doc.ElementName(doc.ChildPosition())), "b");
    EXPECT_EQ(n(doc.ChildText()), "2");
    ASSERT_TRUE(doc.FindChild(u"c"));
    EXPECT_EQ(n(doc.ChildText()), "3");

    // A sibling of the main element, then a child of it.
    ASSERT_TRUE(doc.StepIn()); // main c
    // The new sibling goes after main and becomes main itself. The child position is cleared, as d
    // has no children yet.
    ASSERT_TRUE(doc.InsertElement(u"d"));
    EXPECT_EQ(n(doc.ElementName(doc.MainPosition())), "d");
    EXPECT_EQ(doc.ChildPosition(), 0u);
    ASSERT_TRUE(doc.InsertChildElement(u"e", u"5"));
    EXPECT_EQ(
        doc.Text(),
        u"<r>\r\n<a/>\r\n<b>2</b>\r\n<c>3</c>\r\n<d>\r\n<e>5</e>\r\n</d>\r\n</r>\r\n<!-- tail -->");
    EXPECT_TRUE(indexMatchesText(doc));
    EXPECT_EQ(tree(doc), "r[a,b,c,d[e]]");
}

TEST(XmlDocInsert, WithoutCurrentChildAppendsAfterTheLastChild) {
    CXmlDoc doc;
    doc.ParseText(u"<r><a/><b/></r>");
    ASSERT_TRUE(doc.FindChild(u"zzz") == false); // main r, no child
    ASSERT_TRUE(doc.InsertChildElement(u"c"));
    // The line break is put before the new element; none is added in front of the end tag, because
    // the text had none there.
    EXPECT_EQ(doc.Text(), u"<r><a/><b/>\r\n<c/></r>");
    EXPECT_TRUE(indexMatchesText(doc));
}

TEST(XmlDocInsert, RefusesNamesThatWouldNotParseBack) {
    for (const std::u16string_view name :
         {u"", u"a b", u"a>b", u"a<b", u"a/b", u"a=b", u"!x", u"?x", u"a\"b", u"a'b", u"a[b"}) {
        SCOPED_TRACE(n(name));
        CXmlDoc doc;
        doc.ParseText(u"<r/>");
        EXPECT_FALSE(doc.InsertElement(name));
        // The search is meant to fail; it makes r the main element. InsertChildElement and
        // SetAttribute then have a valid target, so they can refuse for no other reason than the
        // name.
        ASSERT_TRUE(doc.FindChild(u"none") == false);
        EXPECT_FALSE(doc.InsertChildElement(name));
        EXPECT_FALSE(doc.SetAttribute(doc.MainPosition(), name, u"v"));
        EXPECT_EQ(doc.Text(), u"<r/>");
    }
}

// b has no end tag, so x counts as its sibling. The insertion gives b an end tag right after the
// new child, which keeps x outside; otherwise a fresh parse would place x elsewhere than the index
// does.
TEST(XmlDocInsert, IntoElementsClosedByRecovery) {
    CXmlDoc doc;
    doc.ParseText(u"<a><b><x/></a>"); // b has no end tag; x follows it
    ASSERT_EQ(tree(doc), "a[b*,x]");
    ASSERT_TRUE(doc.FindChild(u"b"));
    ASSERT_TRUE(doc.StepIn());
    ASSERT_TRUE(doc.InsertChildElement(u"c", u"1"));
    EXPECT_EQ(doc.Text(), u"<a><b>\r\n<c>1</c>\r\n</b><x/></a>");
    EXPECT_EQ(tree(doc), "a[b[c],x]");
    EXPECT_TRUE(indexMatchesText(doc));
}

// Anything placed after an unended comment would be swallowed by it, so the new element goes in
// front of the comment.
TEST(XmlDocInsert, DocumentElementGoesBeforeCommentThatNeverEnds) {
    CXmlDoc doc;
    doc.ParseText(u"<?xml version=\"1.0\"?><!-- never ends");
    ASSERT_TRUE(doc.InsertElement(u"r"));
    EXPECT_EQ(doc.Text(), u"<?xml version=\"1.0\"?>\r\n<r/><!-- never ends");
    EXPECT_TRUE(indexMatchesText(doc));
}

TEST(XmlDocAttribute, SetInPlaceOrAppend) {
    // An existing value is replaced between its own bounds, with double quotes whatever stood
    // there before, and spaces around the equals sign are kept. A name counts only as a whole and
    // outside values: neither xx nor the x=1 inside y is taken for x. In q=a"b c=d" the quoted
    // part includes c=d, so c is new and is appended. A name without a value gets one.
    const struct {
        const char16_t* text;
        const char16_t* name;
        const char16_t* value;
        const char16_t* expected;
    } table[] = {
        {u"<a/>", u"x", u"1", u"<a x=\"1\"/>"},
        {u"<a>t</a>", u"x", u"1", u"<a x=\"1\">t</a>"},
        {u"<a x=\"1\" y=\"2\"/>", u"x", u"9", u"<a x=\"9\" y=\"2\"/>"},
        {u"<a x=\"1\" y=\"2\"/>", u"y", u"", u"<a x=\"1\" y=\"\"/>"},
        {u"<a x='1'/>", u"x", u"v", u"<a x=\"v\"/>"},
        {u"<a x = \"1\" />", u"x", u"22", u"<a x = \"22\" />"},
        {u"<a xx=\"1\"/>", u"x", u"2", u"<a xx=\"1\" x=\"2\"/>"},
        {u"<a y=\"x=1\"/>", u"x", u"2", u"<a y=\"x=1\" x=\"2\"/>"},
        {u"<a checked/>", u"checked", u"1", u"<a checked=\"1\"/>"},
        {u"<a k=v>t</a>", u"k", u"w", u"<a k=\"w\">t</a>"},
        {u"<a q=a\"b c=d\">t</a>", u"c", u"1", u"<a q=a\"b c=d\" c=\"1\">t</a>"},
        {u"<a/>", u"v", u"<&>'\"", u"<a v=\"&lt;&amp;&gt;&apos;&quot;\"/>"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(n(row.text));
        CXmlDoc doc;
        doc.ParseText(row.text);
        // Record 1 is the single element of each row.
        ASSERT_TRUE(doc.SetAttribute(1, row.name, row.value));
        EXPECT_EQ(n(doc.Text()), n(row.expected));
        EXPECT_TRUE(indexMatchesText(doc));
    }
}

TEST(XmlDocAttribute, ShorterValueMovesLaterElementsBack) {
    CXmlDoc doc;
    doc.ParseText(u"<r><a long=\"0123456789\"><b/></a><c>t</c></r>");
    ASSERT_TRUE(doc.FindChild(u"a"));
    // The value shrinks from ten characters to one, so the child b and the sibling c have to move
    // back by nine. The search for c afterwards reads through the moved offsets.
    ASSERT_TRUE(doc.SetAttribute(doc.ChildPosition(), u"long", u"x"));
    EXPECT_EQ(doc.Text(), u"<r><a long=\"x\"><b/></a><c>t</c></r>");
    EXPECT_TRUE(indexMatchesText(doc));
    ASSERT_TRUE(doc.FindChild(u"c"));
    EXPECT_EQ(n(doc.ChildText()), "t");
}

// Position 0 means no element, 2 is just past the last record and 0xFFFFFFFF is far beyond it.
TEST(XmlDocAttribute, RefusesRecordsThatAreNone) {
    CXmlDoc doc;
    doc.ParseText(u"<a/>");
    EXPECT_FALSE(doc.SetAttribute(0, u"x", u"1"));
    EXPECT_FALSE(doc.SetAttribute(2, u"x", u"1"));
    EXPECT_FALSE(doc.SetAttribute(0xFFFFFFFFu, u"x", u"1"));
    EXPECT_EQ(doc.Text(), u"<a/>");
}

// Both kinds escape the markup characters; quotes are escaped in attributes alone, where they
// could end the value.
TEST(XmlDocText, EscapingOfContentAndAttributes) {
    EXPECT_EQ(CXmlDoc::EscapeText(u"a<b&c>d'e\"f"), u"a&lt;b&amp;c&gt;d'e\"f");
    EXPECT_EQ(CXmlDoc::EscapeAttribute(u"a<b&c>d'e\"f"), u"a&lt;b&amp;c&gt;d&apos;e&quot;f");
}

TEST(XmlDocText, Decoding) {
    // A reference that is not understood stays as it was written. Numbers have one to six digits,
    // leading zeros included, and must name a valid character: zero, surrogates and values above
    // 10FFFF are left alone. Decoding passes over the text once, so &amp;lt; becomes &lt; and not
    // a bare bracket.
    const struct {
        const char16_t* text;
        const char16_t* decoded;
    } table[] = {
        {u"&lt;&amp;&gt;&apos;&quot;", u"<&>'\""},
        {u"&#65;", u"A"},
        {u"&#x41;", u"A"},
        {u"&#x4a;&#x4A;", u"JJ"},
        {u"&#000065;", u"A"},             // six digits
        {u"&#0000065;", u"&#0000065;"},   // seven
        {u"&#x0000041;", u"&#x0000041;"}, // seven
        {u"&#X41;", u"&#X41;"},           // the x is lower case
        {u"&#65", u"&#65"},
        {u"&#;", u"&#;"},
        {u"&#x;", u"&#x;"},
        {u"&#6 5;", u"&#6 5;"},
        {u"&nbsp;", u"&nbsp;"},
        {u"&AMP;", u"&AMP;"},
        {u"a & b", u"a & b"},
        {u"&", u"&"},
        {u"&amp;lt;", u"&lt;"}, // decoded once
        {u"&#x1F600;", u"\U0001F600"},
        {u"&#x10FFFF;", u"\U0010FFFF"},
        {u"&#x110000;", u"&#x110000;"},
        {u"&#0;", u"&#0;"}, // a zero would cut the text
        {u"&#xD800;", u"&#xD800;"},
        {u"&#233;t&#xE9;", u"\u00E9t\u00E9"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(n(row.text));
        EXPECT_EQ(CXmlDoc::DecodeText(row.text), row.decoded);
    }
}

TEST(XmlDocText, ContentReadsBackUnchanged) {
    for (const std::u16string_view content :
         {u"1 < 2 & 3 > 2", u"&amp; is not decoded twice", u"'quoted' \"text\"", u"]]> <!-- -->",
          u"line\r\nbreak", u"Pr\u00E4sentation \u6771\u4EAC \U0001F600"}) {
        SCOPED_TRACE(n(content));
        CXmlDoc doc;
        ASSERT_TRUE(doc.InsertElement(u"r"));
        ASSERT_TRUE(doc.InsertChildElement(u"c", content));
        // An ampersand directly after a bracket would mean that content was written without
        // escaping.
        EXPECT_EQ(doc.Text().find(u"<&"), std::u16string::npos);
        CXmlDoc read;
        EXPECT_TRUE(read.ParseText(doc.Text()));
        ASSERT_TRUE(read.FindChild(u"c"));
        EXPECT_EQ(read.ChildText(), content);
    }
    CXmlDoc doc;
    ASSERT_TRUE(doc.InsertElement(u"c", u"a<b&c"));
    EXPECT_EQ(doc.Text(), u"<c>a&lt;b&amp;c</c>");
}

TEST(XmlDocText, ChildTextOfMixedContent) {
    // The text consists of the element's own text and CDATA sections. Comments, processing
    // instructions and nested elements with all they contain are skipped. CDATA is taken
    // literally, while ordinary text is decoded piece by piece, so &am and p; on the two sides of
    // a comment do not join into a reference.
    const struct {
        const char16_t* child;
        const char16_t* text;
    } table[] = {
        {u"<c>plain &amp; simple</c>", u"plain & simple"},
        {u"<c>a<![CDATA[<&amp;>]]>b</c>", u"a<&amp;>b"},
        {u"<c>&lt;<![CDATA[x]]>&gt;</c>", u"<x>"},
        {u"<c>a<!-- x -->b</c>", u"ab"},
        {u"<c>a<?pi x?>b</c>", u"ab"},
        {u"<c>a<n>x</n>b</c>", u"ab"},
        {u"<c>a<n>x<m>y</m>z</n>b&lt;</c>", u"ab<"},
        {u"<c>a<n/>b</c>", u"ab"},
        {u"<c>1 < 2</c>", u"1 < 2"},
        {u"<c>&am<!---->p;</c>", u"&amp;"}, // each text node is decoded alone
        {u"<c/>", u""},
        {u"<c></c>", u""},
        {u"<c>a</x>b</c>", u"ab"}, // an ignored end tag gives nothing
    };
    for (const auto& row : table) {
        SCOPED_TRACE(n(row.child));
        CXmlDoc doc;
        doc.ParseText(u"<r>" + std::u16string(row.child) + u"</r>");
        ASSERT_TRUE(doc.FindChild(u"c"));
        EXPECT_EQ(n(doc.ChildText()), n(row.text));
    }
}

TEST(XmlDocParse, RecoveryAndMessages) {
    // Offsets count characters from the start of the text. One problem is reported even when there
    // are more: in <a></b><c></a> the stray end tag is named and the unended c is not. An element
    // left without its end tag keeps just its start tag, and its content moves up a level, so
    // <A><B><C>t<D/></A> becomes three children of A.
    const struct {
        const char16_t* text;
        const char* problem;
        const char* tree;
    } table[] = {
        {u"", "Empty document", ""},
        {u"just text", "No root element", ""},
        {u"<?xml version=\"1.0\"?><!-- only -->", "No root element", ""},
        {u"<a/><b/>", "Root element has sibling", "a,b"},
        {u"<A><B></A>", "End tag 'A' at offset 6 does not match start tag 'B' at offset 3",
         "A[B*]"},
        {u"<A><B><C/></A>", "End tag 'A' at offset 10 does not match start tag 'B' at offset 3",
         "A[B*,C]"},
        {u"<A><B><C>t<D/></A>", "End tag 'A' at offset 14 does not match start tag 'C' at offset 6",
         "A[B*,C*,D]"},
        {u"<A></B></A>", "No start tag for end tag 'B' at offset 3", "A"},
        {u"<a></A>", "No start tag for end tag 'A' at offset 3", "a*"},
        {u"<A><B>", "Element 'B' at offset 3 not ended", "A*,B*"},
        {u"<r><a><b/></r><c/>", "End tag 'r' at offset 10 does not match start tag 'a' at offset 3",
         "r[a*,b],c"},
        {u"<a></b><c></a>", "No start tag for end tag 'b' at offset 3", "a[c*]"},
        {u"<a><!-- </a> -->", "Element 'a' at offset 0 not ended", "a*"},
        {u"<\u00E4><\u00F6></\u00E4>",
         "End tag '\u00E4' at offset 6 does not match start tag '\u00F6' at offset 3",
         "\u00E4[\u00F6*]"},
        // Well-formed enough: nothing to report.
        {u"<a><![CDATA[</a>]]></a>", "", "a"},
        {u"<a x='>'>t</a >", "", "a"},
        {u"<a></a/>", "", "a"},
        {u"<a><b</a>", "", "a"},
        {u"<a></a><", "", "a"},
        {u"\uFEFF<?xml version=\"1.0\"?>\r\n<!DOCTYPE a [<!ELEMENT a ANY>]>\r\n<a>1 < 2</a>", "",
         "a"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(n(row.text));
        CXmlDoc doc;
        // ParseText returns true exactly when the row expects no problem, yet a tree is built in
        // either case.
        EXPECT_EQ(doc.ParseText(row.text), *row.problem == '\0');
        EXPECT_EQ(n(doc.ResultText()), row.problem);
        EXPECT_EQ(tree(doc), row.tree);
        EXPECT_TRUE(indexMatchesText(doc));
    }
}

TEST(XmlDocParse, EndTagOfOuterElementLeavesInnerWithoutEndTag) {
    CXmlDoc doc;
    doc.ParseText(u"<A><B></A>");
    ASSERT_TRUE(doc.FindChild(u"B"));
    EXPECT_EQ(n(doc.ElementName(doc.MainPosition())), "A");
    const CXmlDoc::ElementRecord* b = doc.Element(doc.ChildPosition());
    // The end tag of A closes B as well. B is flagged and covers its three characters only, while
    // A runs over all ten.
    EXPECT_EQ(b->flags & CXmlDoc::kNoEndTag, CXmlDoc::kNoEndTag);
    EXPECT_EQ(b->start, 3u);
    EXPECT_EQ(b->length, 3u);
    EXPECT_EQ(doc.Element(doc.MainPosition())->length, 10u);
}

TEST(XmlDocParse, NullTextIsEmptyDocument) {
    CXmlDoc doc;
    doc.ParseText(u"<a/>");
    ASSERT_TRUE(doc.FindChild(u"x") == false);
    // Position and records from the earlier text must go too: a main position left over would
    // point to a record that no longer exists. The one remaining record is number 0.
    EXPECT_FALSE(doc.ParseText(nullptr));
    EXPECT_EQ(doc.Text(), u"");
    EXPECT_EQ(doc.RecordCount(), 1u);
    EXPECT_EQ(doc.MainPosition(), 0u);
    EXPECT_EQ(n(doc.ResultText()), "Empty document");
}

// Hostile shapes: deep nesting, end tags that match nothing, many unended elements. Any
// recursion or walk of the open elements per tag would overflow the stack or never end.
TEST(XmlDocParse, DeepAndBrokenNestingStaysLinear) {
    constexpr int kDepth = 200000;
    std::u16string text;
    for (int i = 0; i < kDepth; ++i) {
        text += u"<a>";
    }
    for (int i = 0; i < kDepth; ++i) {
        text += u"</b>";
    }
    CXmlDoc doc;
    doc.ParseText(text);
    // The 200000 start tags take three characters each, so the first end tag that matches nothing
    // is at offset 600000.
    EXPECT_EQ(n(doc.ResultText()), "No start tag for end tag 'b' at offset 600000");
    ASSERT_EQ(doc.RecordCount(), kDepth + 1u);
    EXPECT_TRUE(indexMatchesText(doc));
    // None of the elements is ended, so each one keeps its start tag alone and none is left as a
    // parent.
    EXPECT_EQ(doc.Element(kDepth)->parent, 0u); // all moved up to the top

    // Well-formed and deep: navigation and insertion at the bottom.
    text.clear();
    for (int i = 0; i < kDepth; ++i) {
        text += u"<a>";
    }
    text += u"<leaf>x</leaf>";
    for (int i = 0; i < kDepth; ++i) {
        text += u"</a>";
    }
    EXPECT_TRUE(doc.ParseText(text));
    // The first search takes the outermost element as main, and each step goes one level deeper.
    // After one step fewer than there are levels, the innermost a is main and leaf is its child.
    for (int i = 0; i < kDepth - 1; ++i) {
        ASSERT_TRUE(doc.FindChild(u"a"));
        ASSERT_TRUE(doc.StepIn());
    }
    ASSERT_TRUE(doc.FindChild(u"leaf"));
    EXPECT_EQ(n(doc.ChildText()), "x");
    ASSERT_TRUE(doc.InsertChildElement(u"new", u"y"));
    EXPECT_TRUE(indexMatchesText(doc));
}

// Random edits on well-formed and broken documents: after each one the index must be
// what a fresh parse of the text gives.
TEST(XmlDocInsert, RandomEditsKeepIndexAndTextTogether) {
    // The seeds include an empty text, text outside the root, unended elements, comments and
    // CDATA, stray end tags and crossed nesting, since edits on recovered documents are the
    // hardest to keep in step.
    const std::u16string_view seeds[] = {
        u"",
        u"<a/>",
        u"<a><b>t</b><c/></a>",
        u"<a><b></a>",
        u"<a><b><c>",
        u"<x>\r\n<a/>\r\n</x><y/>",
        u"pre <a k='1'>t<!-- c --><b/></a> post",
        u"<a><b/></c></a>",
        u"<!-- open",
        u"<a><![CDATA[ open",
        u"<a q=a\"b c=d\" z>t</a>",
        u"<a><b x='1'><c/></a></b>",
    };
    const std::u16string_view names[] = {u"a", u"b", u"c", u"x"};
    const std::u16string_view contents[] = {u"", u"t", u"<&>", u"\r\n"};
    // A fixed seed lets a failure be repeated. The message below adds the starting text and the
    // step.
    std::mt19937 random(20240517);
    for (const std::u16string_view seed : seeds) {
        // Twelve seeds with 30 rounds of 12 steps give 4320 checked steps. Each round starts from
        // a new document, so that a long run of edits does not hide the early states.
        for (int round = 0; round < 30; ++round) {
            CXmlDoc doc;
            doc.ParseText(seed);
            for (int step = 0; step < 12; ++step) {
                const std::u16string_view name = names[random() % 4];
                const std::u16string_view content = contents[random() % 4];
                switch (random() % 7) {
                // The results are ignored, because many calls cannot succeed in the state they
                // meet. A refused call has to leave text and index in agreement as well.
                case 0:
                    doc.FindChild(name);
                    break;
                case 1:
                    doc.StepIn();
                    break;
                case 2:
                    doc.StepOut();
                    break;
                case 3:
                    doc.InsertElement(name, content);
                    break;
                case 4:
                    doc.InsertChildElement(name, content);
                    break;
                case 5:
                    // The position may be 0 when there is no main or child element, which tests
                    // the refusal along with the edit.
                    doc.SetAttribute(random() % 2 ? doc.MainPosition() : doc.ChildPosition(),
                                     random() % 2 ? u"k" : u"q", content);
                    break;
                default:
                    doc.ChildText();
                }
                ASSERT_TRUE(indexMatchesText(doc)) << "seed \"" << n(seed) << "\" step " << step;
            }
        }
    }
}

// Broken variants of a real document: truncation and damage never break the index.
TEST(XmlDocParse, DamagedTextKeepsIndexSound) {
    const std::u16string good =
        u"<r a=\"1\">\r\n<x>&amp;<![CDATA[c]]></x>\r\n<!-- n -->\r\n<y><z/></y>\r\n</r>";
    const char16_t noise[] = {u'<', u'>', u'/', u'&', u'"', u'\'', u'!', u'-', u'[', u']', u'?'};
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        std::u16string text = good;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The offset may equal the length, so noise can also be added at the very end and a
            // cut can leave the whole text.
            const std::size_t at = random() % (text.size() + 1);
            switch (random() % 3) {
            case 0:
                text.insert(at, 1, noise[random() % std::size(noise)]);
                break;
            case 1:
                if (at < text.size()) {
                    text.erase(at, 1 + random() % 4);
                }
                break;
            default:
                // Cuts the text at a random place, often inside a tag, a comment or the CDATA
                // section.
                text.resize(at);
            }
        }
        CXmlDoc doc;
        doc.ParseText(text);
        ASSERT_TRUE(indexMatchesText(doc));
        // The damage may have removed x, y or the root, so the return values say nothing here. The
        // calls serve to bring the document into some state for the insertion and the second
        // check.
        doc.FindChild(u"x");
        doc.ChildText();
        doc.FindChild(u"y");
        doc.StepIn();
        doc.InsertChildElement(u"n", u"v");
        ASSERT_TRUE(indexMatchesText(doc));
    }
}

class XmlDocFileTest : public ::testing::Test {
protected:
    std::string readText(const std::string& path) {
        const std::vector<uint8_t> bytes = t::readFileBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }
    void writeText(const std::string& path, std::string_view text) {
        t::writeFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // Lists the whole folder, so a temporary file left by a save shows up. It is sorted because
    // the iterator gives no fixed order.
    std::vector<std::string> folderNames() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.dir())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    t::TempDir dir;
};

TEST_F(XmlDocFileTest, SavesUtf8WithoutByteOrderMarkAndReadsItBack) {
    // The letter with two bytes and the characters with three make byte and character counts
    // differ, so a mix-up of the two would show in the messages.
    const std::u16string name = w("Pr\xC3\xA4sentation \xE6\x9D\xB1\xE4\xBA\xAC");
    CXmlDoc doc;
    ASSERT_TRUE(doc.InsertElement(u"r"));
    ASSERT_TRUE(doc.InsertChildElement(u"name", name));
    ASSERT_TRUE(doc.SaveFile(dir.wpath("doc.xml")));
    const std::string bytes = readText(dir.path("doc.xml"));
    EXPECT_EQ(bytes, "<r>\r\n<name>Pr\xC3\xA4sentation \xE6\x9D\xB1\xE4\xBA\xAC</name>\r\n</r>");
    // The last parse was of the empty document the elements were added to.
    EXPECT_EQ(n(doc.ResultText()), std::to_string(doc.Text().size()) + " wide chars to " +
                                       std::to_string(bytes.size()) + " bytes, Empty document");

    CXmlDoc read;
    ASSERT_TRUE(read.LoadFile(dir.wpath("doc.xml")));
    EXPECT_EQ(read.Text(), doc.Text());
    // The result text puts the conversion first. A parse problem would follow after a comma; a
    // sound document adds none.
    EXPECT_EQ(n(read.ResultText()), std::to_string(bytes.size()) + " bytes to " +
                                        std::to_string(doc.Text().size()) + " wide chars");
    ASSERT_TRUE(read.FindChild(u"name"));
    EXPECT_EQ(read.ChildText(), name);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"doc.xml"}); // no temporary left
}

TEST_F(XmlDocFileTest, ByteOrderMarkStaysFirstCharacter) {
    writeText(dir.path("bom.xml"), "\xEF\xBB\xBF<a>\xC3\xA4</a>");
    CXmlDoc doc;
    ASSERT_TRUE(doc.LoadFile(dir.wpath("bom.xml")));
    ASSERT_FALSE(doc.Text().empty());
    EXPECT_EQ(doc.Text()[0], u'\uFEFF');
    // The mark stays in the text as character 0, so the element starts at 1. The counts agree with
    // this: 3 + 3 + 2 + 4 = 12 bytes, and 1 + 3 + 1 + 4 = 9 characters.
    EXPECT_EQ(doc.Element(1)->start, 1u);
    EXPECT_EQ(n(doc.ResultText()), "12 bytes to 9 wide chars");
    ASSERT_TRUE(doc.InsertChildElement(u"b") == false); // no main yet
    ASSERT_TRUE(doc.FindChild(u"none") == false);
    EXPECT_EQ(n(doc.ElementName(doc.MainPosition())), "a");
}

TEST_F(XmlDocFileTest, MalformedAndInvalidUtf8FilesStillLoad) {
    writeText(dir.path("bad.xml"), "<a>\xFF</a><b>");
    CXmlDoc doc;
    ASSERT_TRUE(doc.LoadFile(dir.wpath("bad.xml")));
    // The invalid byte becomes one replacement character, so the count stays 11 on both sides.
    // Loading succeeds although b is never ended; the problem is only reported in the result text.
    EXPECT_EQ(doc.Text(), u"<a>\uFFFD</a><b>");
    EXPECT_EQ(n(doc.ResultText()), "11 bytes to 11 wide chars, Element 'b' at offset 8 not ended");
    EXPECT_EQ(tree(doc), "a,b*");
}

TEST_F(XmlDocFileTest, UnreadableFileLeavesEmptyDocument) {
    // Two ways to fail: a path that does not exist and a folder, which exists but cannot be read
    // as a file.
    for (const std::string& path : {dir.path("missing.xml"), dir.dir()}) {
        SCOPED_TRACE(path);
        CXmlDoc doc;
        doc.ParseText(u"<old/>");
        EXPECT_FALSE(doc.LoadFile(os::fromNative(path)));
        EXPECT_EQ(doc.Text(), u"");
        EXPECT_EQ(doc.RecordCount(), 1u);
        // The earlier document must be gone after a failed load, so that its content cannot be
        // taken for that of the requested file.
        EXPECT_FALSE(doc.FindChild(u"old"));
        EXPECT_FALSE(doc.ResultText().empty());
    }
    CXmlDoc doc;
    doc.LoadFile(dir.wpath("missing.xml"));
    EXPECT_EQ(n(doc.ResultText()), "No such file or directory");
}

TEST_F(XmlDocFileTest, SaveReplacesWholeFileAndKeepsItsRights) {
    // The old file is much longer than the new text, so writing over it without replacing or
    // shortening it would leave a tail of x.
    writeText(dir.path("doc.xml"), std::string(5000, 'x'));
    ASSERT_EQ(::chmod(dir.path("doc.xml").c_str(), 0640), 0);
    CXmlDoc doc;
    doc.ParseText(u"<short/>");
    ASSERT_TRUE(doc.SaveFile(dir.wpath("doc.xml")));
    EXPECT_EQ(readText(dir.path("doc.xml")), "<short/>");
    struct stat st {};
    ASSERT_EQ(::stat(dir.path("doc.xml").c_str(), &st), 0);
    // The mask compares the permission bits alone, without the file type. They must be those of
    // the old file even when a new one takes its place.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"doc.xml"});
}

TEST_F(XmlDocFileTest, SaveThroughLinkReplacesTheFileItNames) {
    writeText(dir.path("real.xml"), "old");
    ASSERT_EQ(::symlink(dir.path("real.xml").c_str(), dir.path("link.xml").c_str()), 0);
    CXmlDoc doc;
    doc.ParseText(u"<new/>");
    ASSERT_TRUE(doc.SaveFile(dir.wpath("link.xml")));
    EXPECT_EQ(readText(dir.path("real.xml")), "<new/>");
    // Replacing the path itself would turn the link into a plain file and leave real.xml with its
    // old content, so the save has to follow the link first.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("link.xml")));
}

TEST_F(XmlDocFileTest, FailedSaveLeavesWhatWasThere) {
    CXmlDoc doc;
    doc.ParseText(u"<a/>");
    // A folder in the way cannot be replaced by a file.
    std::filesystem::create_directory(dir.path("taken.xml"));
    EXPECT_FALSE(doc.SaveFile(dir.wpath("taken.xml")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path("taken.xml")));
    EXPECT_FALSE(doc.ResultText().empty());
    // The folder is still the sole entry, so the failed save has also removed any temporary file
    // it may have made.
    EXPECT_EQ(folderNames(), std::vector<std::string>{"taken.xml"});
    // A missing folder: nothing is made.
    EXPECT_FALSE(doc.SaveFile(dir.wpath("no/such/folder.xml")));
    EXPECT_EQ(n(doc.ResultText()), "No such file or directory");
    EXPECT_FALSE(doc.SaveFile(u""));
    EXPECT_EQ(folderNames(), std::vector<std::string>{"taken.xml"});
}

} // namespace
} // namespace norvi::editor
