// The segment list: queries, time shifts that follow stream edits, undo groups, and the
// segment block it loads from and saves into recordings.
#include "SegmentProcess.h"

#include "testsupport/RecordingBuilder.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

namespace {

using norvi::CSegmentProcess;
using norvi::SegmentRecord;
namespace t = norvi::test;

// Copies the name by length, with no terminator, so name must fit the record's array and stay
// within 255 bytes, since the length is cast to 8 bits. The kind is not set here: segmentsOf and
// markersOf check which kind the list gave the record.
SegmentRecord record(std::uint32_t start, std::uint32_t end, const std::string& name) {
    SegmentRecord r;
    r.start = start;
    r.end = end;
    std::memcpy(r.name, name.data(), name.size());
    r.nameLength = static_cast<std::uint8_t>(name.size());
    return r;
}

// Goes by the stored length and not by a terminator, because names may fill 255 bytes or hold zero
// bytes, as those from textOf do.
std::string nameOf(const SegmentRecord* r) {
    return std::string(r->name, r->nameLength);
}

using Span = std::tuple<std::uint32_t, std::uint32_t, std::string>; // start, end, name
using Point = std::tuple<std::uint32_t, std::string>;               // time, text

// Copies the values out, so that a result can still be compared after a later edit or undo has
// changed the list's own records. The order is that of the list's array, so comparing two results
// checks the sorting as well.
std::vector<Span> segmentsOf(CSegmentProcess& list) {
    std::int32_t n = -1;
    SegmentRecord* const* all = list.GetSegments(&n);
    std::vector<Span> out;
    for (std::int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(all[i]->kind, norvi::kSegment);
        out.emplace_back(all[i]->start, all[i]->end, nameOf(all[i]));
    }
    return out;
}

std::vector<Point> markersOf(CSegmentProcess& list) {
    std::int32_t n = -1;
    SegmentRecord* const* all = list.GetMarkers(&n);
    std::vector<Point> out;
    for (std::int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(all[i]->kind, norvi::kMarker);
        // A marker has only one time, kept in start. Its end has to be 0 after every shift and
        // load, so an edit that moved the end along would be seen here.
        EXPECT_EQ(all[i]->end, 0u);
        out.emplace_back(all[i]->start, nameOf(all[i]));
    }
    return out;
}

// The arrays as handed out, in their order.
std::vector<SegmentRecord*> segmentPointers(CSegmentProcess& list) {
    std::int32_t n = 0;
    SegmentRecord* const* all = list.GetSegments(&n);
    return std::vector<SegmentRecord*>(all, all + n);
}

// Compares by address where markersOf compares by value: a test that expects equal pointers before
// and after shows that undo brought back the same objects and not copies of them.
std::vector<SegmentRecord*> markerPointers(CSegmentProcess& list) {
    std::int32_t n = 0;
    SegmentRecord* const* all = list.GetMarkers(&n);
    return std::vector<SegmentRecord*>(all, all + n);
}

// Each segment is added with the group flag set and so makes an undo group of its own. Tests that
// count undo steps either call ClearUndo afterwards or allow for these groups. A failed ASSERT
// leaves only this helper, not the test that called it.
void addSegments(CSegmentProcess& list, const std::vector<Span>& spans) {
    for (const auto& [start, end, name] : spans) {
        const SegmentRecord r = record(start, end, name);
        ASSERT_NE(list.AddSegment(&r, 1), nullptr);
    }
}

void addMarkers(CSegmentProcess& list, const std::vector<Point>& points) {
    for (const auto& [time, text] : points) {
        // The end is passed as 0, which is what markersOf demands of every marker it reads.
        const SegmentRecord r = record(time, 0, text);
        ASSERT_NE(list.AddMarker(&r, 1), nullptr);
    }
}

// A block as another writer stores it, built by the fixture rather than the product.
std::vector<std::uint8_t> blockOf(const std::vector<Span>& spans,
                                  const std::vector<Point>& points) {
    std::vector<t::Segment> segments;
    for (const auto& [start, end, name] : spans) {
        segments.push_back({start, end, name});
    }
    std::vector<t::Marker> markers;
    for (const auto& [time, text] : points) {
        markers.push_back({time, text});
    }
    return t::buildSegmentBlock(segments, markers);
}

void loadBlock(CSegmentProcess& list, const std::vector<Span>& spans,
               const std::vector<Point>& points) {
    const auto block = blockOf(spans, points);
    // The segment field of the format is one more than the number of segments, while the marker
    // field is the plain number: one segment and two markers are passed as 2 and 2. SaveBlock
    // hands out its fields by the same rule.
    list.LoadBlock(block.data(), static_cast<std::uint32_t>(block.size()),
                   static_cast<std::uint32_t>(spans.size() + 1),
                   static_cast<std::uint32_t>(points.size()));
}

// ---- time shifts

struct RemoveTimeCase {
    const char* name;
    std::uint32_t position;
    std::uint32_t length;
    // What is left of the one segment from 1000 to 5000; empty where the removal drops it.
    std::vector<Span> segments;
};

// Times after the removed stretch move back by its length, and times inside it fall on its
// position. "Over the start" removes 500 to 1500, so the start 1000 becomes 500 and the end 5000
// becomes 4000. "Over the end" removes 4000 to 6000, so the end becomes 4000. With "exactly the
// segment" both ends fall on 1000, and a segment with no length left is dropped.
TEST(SegmentProcessTime, RemoveTimeTrimsShiftsOrDropsASegment) {
    const std::vector<RemoveTimeCase> cases = {
        {"inside", 2000, 1000, {{1000, 4000, "s"}}},
        {"over the start", 500, 1000, {{500, 4000, "s"}}},
        {"exactly the segment", 1000, 4000, {}},
        {"around the segment", 0, 10000, {}},
        {"before it", 0, 500, {{500, 4500, "s"}}},
        {"over the end", 4000, 2000, {{1000, 4000, "s"}}},
        {"from its end", 5000, 100, {{1000, 5000, "s"}}},
        {"nothing", 1000, 0, {{1000, 5000, "s"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSegmentProcess list;
        addSegments(list, {{1000, 5000, "s"}});
        // Forgets the add, so that the log holds only what RemoveTime puts there. The checks below
        // then show that it made exactly one group, even for the case that removes 0 ms.
        list.ClearUndo();
        std::int32_t n = 0;
        // Taken before the edit because two of the cases drop the segment. The log has to keep the
        // dropped record alive for undo to put this very address back.
        SegmentRecord* const original = list.GetSegments(&n)[0];

        EXPECT_EQ(list.RemoveTime(c.position, c.length, 1), 1);
        EXPECT_EQ(segmentsOf(list), c.segments);

        // One undo puts the same object back with its old times.
        EXPECT_EQ(list.Undo(), 1);
        EXPECT_TRUE(list.IsLogEmpty());
        SegmentRecord* const* all = list.GetSegments(&n);
        ASSERT_EQ(n, 1);
        EXPECT_EQ(all[0], original);
        EXPECT_EQ(segmentsOf(list), (std::vector<Span>{{1000, 5000, "s"}}));
    }
}

TEST(SegmentProcessTime, RemoveTimeDropsMarkersFromPositionAndMovesLaterOnes) {
    CSegmentProcess list;
    addMarkers(list,
               {{999, "before"}, {1000, "at"}, {1999, "inside"}, {2000, "limit"}, {2500, "after"}});
    // The removed range includes its first millisecond but not its limit: it covers 1000 to 1999.
    // The marker at 2000 therefore survives and lands on 1000, and the one at 2500 lands on 1500.
    list.RemoveTime(1000, 1000, 1);
    EXPECT_EQ(markersOf(list),
              (std::vector<Point>{{999, "before"}, {1000, "limit"}, {1500, "after"}}));
}

TEST(SegmentProcessTime, OneUndoAfterRemoveTimeRestoresEverythingItTouched) {
    CSegmentProcess list;
    const std::vector<Span> segments = {
        {0, 900, "untouched"}, {1000, 3000, "trimmed"}, {3100, 3500, "dropped"},
        {3600, 8000, "cut"},   {9000, 9500, "moved"},
    };
    const std::vector<Point> markers = {{500, "stays"}, {3200, "dropped"}, {9100, "moved"}};
    addSegments(list, segments);
    addMarkers(list, markers);
    const auto segmentsBefore = segmentPointers(list);
    const auto markersBefore = markerPointers(list);

    // Removes 2000 to 4000, which meets every kind of record at once. "trimmed" loses its end
    // after 2000, "dropped" lies wholly inside, "cut" loses 3600 to 4000 and moves to 2000 to
    // 6000, and "moved" goes back by 2000. All of this must form one group, although it touches
    // segments as well as markers.
    ASSERT_EQ(list.RemoveTime(2000, 2000, 1), 1);
    EXPECT_EQ(segmentsOf(list), (std::vector<Span>{{0, 900, "untouched"},
                                                   {1000, 2000, "trimmed"},
                                                   {2000, 6000, "cut"},
                                                   {7000, 7500, "moved"}}));
    EXPECT_EQ(markersOf(list), (std::vector<Point>{{500, "stays"}, {7100, "moved"}}));

    ASSERT_EQ(list.Undo(), 1);
    EXPECT_EQ(segmentsOf(list), segments);
    EXPECT_EQ(markersOf(list), markers);
    // Equal values are not enough here: the records trimmed, moved and dropped must be the same
    // objects, in the same order as before.
    EXPECT_EQ(segmentPointers(list), segmentsBefore);
    EXPECT_EQ(markerPointers(list), markersBefore);
    // Only the one group went: the adds before it are still there.
    EXPECT_FALSE(list.IsLogEmpty());
}

TEST(SegmentProcessTime, InsertTimeMovesWhatStartsAtPositionButNotAMarkerThere) {
    CSegmentProcess list;
    addSegments(list, {{0, 1000, "ends there"}, {200, 1200, "spans"}, {1000, 3000, "starts"}});
    addMarkers(list, {{1000, "at"}, {1001, "after"}, {999, "before"}});
    list.ClearUndo();

    // A segment's start at the position moves, but an end at the position does not. "ends there"
    // thus keeps its 1000, "starts" goes to 1500, and "spans", which has the position inside it,
    // grows from 1200 to 1700. Markers follow a stricter rule than starts: the one at 1000 stays
    // and only the one at 1001 moves.
    ASSERT_EQ(list.InsertTime(1000, 500, 1), 1);
    EXPECT_EQ(
        segmentsOf(list),
        (std::vector<Span>{{0, 1000, "ends there"}, {200, 1700, "spans"}, {1500, 3500, "starts"}}));
    EXPECT_EQ(markersOf(list),
              (std::vector<Point>{{999, "before"}, {1000, "at"}, {1501, "after"}}));

    ASSERT_EQ(list.Undo(), 1);
    EXPECT_TRUE(list.IsLogEmpty());
    EXPECT_EQ(
        segmentsOf(list),
        (std::vector<Span>{{0, 1000, "ends there"}, {200, 1200, "spans"}, {1000, 3000, "starts"}}));
    EXPECT_EQ(markersOf(list),
              (std::vector<Point>{{999, "before"}, {1000, "at"}, {1001, "after"}}));
}

// ---- inserting another recording's block

struct InsertBlockCase {
    const char* name;
    std::uint32_t position;
    // When false, InsertBlock gets a null pointer and a size of 0, but the same counts, position
    // and length.
    bool withBlock;
    std::vector<Span> segments;
    std::vector<Point> markers;
};

// The host segment, 1000 to 5000, is first stretched or moved by the 1000 ms inserted, and the
// block's times are offset by the position. At 3000 the host grows to 6000 and covers the new
// stretch, so "a" and "b" are left out. At 5000 it only ends there and does not grow, and at 1000
// it moves to 2000, so both segments find room. The markers are added in every case that has a
// block, so "m1" at 100 becomes 3100, 5100, 1100 or 7100.
TEST(SegmentProcessBlock, InsertBlockAddsSegmentsOnlyOutsideAnExistingSegment) {
    // The inserted recording: 1000 ms long, two segments and two markers.
    const auto block = blockOf({{0, 400, "a"}, {500, 900, "b"}}, {{100, "m1"}, {800, "m2"}});
    const std::vector<InsertBlockCase> cases = {
        {"in the middle of a segment",
         3000,
         true,
         {{1000, 6000, "host"}},
         {{3100, "m1"}, {3800, "m2"}}},
        {"at the segment's end",
         5000,
         true,
         {{1000, 5000, "host"}, {5000, 5400, "a"}, {5500, 5900, "b"}},
         {{5100, "m1"}, {5800, "m2"}}},
        {"at the segment's start",
         1000,
         true,
         {{1000, 1400, "a"}, {1500, 1900, "b"}, {2000, 6000, "host"}},
         {{1100, "m1"}, {1800, "m2"}}},
        {"after the segment",
         7000,
         true,
         {{1000, 5000, "host"}, {7000, 7400, "a"}, {7500, 7900, "b"}},
         {{7100, "m1"}, {7800, "m2"}}},
        // A source without a block still shifts the list, in a group of its own.
        {"no block", 3000, false, {{1000, 6000, "host"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSegmentProcess list;
        addSegments(list, {{1000, 5000, "host"}});
        // The 3 and 2 are the block's count fields, two segments plus one and two markers; the
        // last argument is the length of the inserted recording.
        ASSERT_EQ(list.InsertBlock(c.withBlock ? block.data() : nullptr,
                                   c.withBlock ? static_cast<std::uint32_t>(block.size()) : 0, 3, 2,
                                   c.position, 1000),
                  1);
        EXPECT_EQ(segmentsOf(list), c.segments);
        EXPECT_EQ(markersOf(list), c.markers);

        // One undo takes the whole insertion back and leaves the earlier add alone.
        ASSERT_EQ(list.Undo(), 1);
        EXPECT_EQ(segmentsOf(list), (std::vector<Span>{{1000, 5000, "host"}}));
        EXPECT_TRUE(markersOf(list).empty());
        // The second undo takes back the add of the host. That the log is empty after it shows
        // that the shift and all records added from the block shared a single group.
        ASSERT_EQ(list.Undo(), 1);
        EXPECT_TRUE(list.IsLogEmpty());
    }
}

// ---- loading and saving blocks

TEST(SegmentProcessBlock, LoadKeepsSegmentsUpToTheFirstWithAnEmptyName) {
    CSegmentProcess list;
    addSegments(list, {{1, 2, "old"}});
    addMarkers(list, {{3, "old"}});

    // The segment with the empty name ends the reading of segments, so "third" is lost although it
    // is in the block and counted. The markers are still read, and come out sorted by time. The
    // old segment and marker are replaced, not added to.
    loadBlock(list, {{1230, 2000, "first"}, {3000, 4000, ""}, {5000, 6000, "third"}},
              {{4560, "m"}, {100, "earlier"}});
    EXPECT_EQ(segmentsOf(list), (std::vector<Span>{{1230, 2000, "first"}}));
    EXPECT_EQ(markersOf(list), (std::vector<Point>{{100, "earlier"}, {4560, "m"}}));
    // Loading starts a new recording: nothing to undo.
    EXPECT_TRUE(list.IsLogEmpty());
    EXPECT_EQ(list.Undo(), 0);
}

TEST(SegmentProcessBlock, LoadWithoutABlockKeepsTheList) {
    CSegmentProcess list;
    addSegments(list, {{1000, 2000, "kept"}});
    const std::uint8_t zeros[16] = {};
    // Either a null pointer or a length of 0 means that there is no block, whatever the other
    // arguments say. The list then keeps its records and also its undo log, unlike after a real
    // load.
    list.LoadBlock(nullptr, 1024, 2, 0);
    list.LoadBlock(zeros, 0, 2, 0);
    EXPECT_EQ(segmentsOf(list), (std::vector<Span>{{1000, 2000, "kept"}}));
    EXPECT_FALSE(list.IsLogEmpty());
}

// Makes a text of bytes from the whole range, to show that names are stored by length and not as
// terminated strings. With seed 1 the byte at index 59 is (1 + 767) % 256 = 0, a zero in the
// middle of the name. Since the first byte is set afterwards, n must be at least 1.
std::string textOf(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((seed + i * 13) % 256);
    }
    s[0] = 'x'; // a name is read back only when its first byte is not zero
    return s;
}

struct SaveCase {
    const char* name;
    std::vector<Span> segments;
    std::vector<Point> markers;
};

TEST(SegmentProcessBlock, SaveWritesWhatLoadReadsBack) {
    std::vector<Span> many;
    // Five names of 255 bytes make 1275 bytes for the names alone, enough to take the block past
    // 1024 bytes.
    for (std::uint32_t i = 0; i < 5; ++i) {
        many.emplace_back(i * 10000, i * 10000 + 5000, textOf(255, i));
    }
    const std::vector<SaveCase> cases = {
        {"empty", {}, {}},
        {"a 255-byte name and text",
         {{12340, 56780, textOf(255, 1)}, {60000, 61000, "b"}},
         {{70000, textOf(255, 2)}}},
        {"over 1024 bytes", many, {{0, "start"}}},
        {"markers only", {}, {{10, "m"}, {20, "n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSegmentProcess list;
        addSegments(list, c.segments);
        addMarkers(list, c.markers);
        std::uint32_t length = 0, segmentsField = 0, markersField = 0;
        const std::uint8_t* block = list.SaveBlock(&length, &segmentsField, &markersField);
        ASSERT_NE(block, nullptr);
        // An empty list gives 1 here, not 0, by the rule that loadBlock follows too.
        EXPECT_EQ(segmentsField, c.segments.size() + 1);
        EXPECT_EQ(markersField, c.markers.size());
        // Byte for byte what an independent writer of the format produces.
        const auto expected = blockOf(c.segments, c.markers);
        EXPECT_EQ(std::vector<std::uint8_t>(block, block + length), expected);
        // Holds for the empty list as well: a block is never shorter than 1024 bytes in these
        // cases, however little is in it.
        EXPECT_GE(length, 1024u);

        // A list of its own does the reading, so that only the bytes of the block can make the
        // comparison succeed. The times in the cases are multiples of 10, since finer ones would
        // not come back unchanged.
        CSegmentProcess back;
        back.LoadBlock(block, length, segmentsField, markersField);
        EXPECT_EQ(segmentsOf(back), c.segments);
        EXPECT_EQ(markersOf(back), c.markers);
    }
}

TEST(SegmentProcessBlock, SaveKeepsCentisecondsAndStaysValidForTheWriter) {
    CSegmentProcess list;
    // Times are stored in hundredths of a second and cut off, not rounded: 12345 comes back as
    // 12340, 67899 as 67890 and not 67900, and the marker's 4321 as 4320.
    addSegments(list, {{12345, 67899, "s"}});
    addMarkers(list, {{4321, "m"}});
    std::uint32_t length = 0, segmentsField = 0, markersField = 0;
    const std::uint8_t* block = list.SaveBlock(&length, &segmentsField, &markersField);
    ASSERT_NE(block, nullptr);

    // Loading the list's own buffer replaces the list by what that buffer holds.
    list.LoadBlock(block, length, segmentsField, markersField);
    EXPECT_EQ(segmentsOf(list), (std::vector<Span>{{12340, 67890, "s"}}));
    EXPECT_EQ(markersOf(list), (std::vector<Point>{{4320, "m"}}));
}

// ---- undo groups and the changes

TEST(SegmentProcessUndo, EachGroupIsUndoneOnItsOwn) {
    CSegmentProcess list;
    const SegmentRecord s = record(1000, 2000, "s");
    const SegmentRecord m = record(1500, 0, "m");
    // The first of three groups: this add, then the marker, then the rename together with the add
    // of "later".
    SegmentRecord* added = list.AddSegment(&s, 1);
    ASSERT_NE(added, nullptr);
    ASSERT_NE(list.AddMarker(&m, 1), nullptr);

    // A change without the group flag joins the group before it.
    const SegmentRecord renamed = record(1000, 2500, "renamed");
    ASSERT_EQ(list.ModifySegment(added, &renamed, 1), 1);
    const SegmentRecord later = record(3000, 4000, "later");
    ASSERT_NE(list.AddSegment(&later, 0), nullptr);

    // Takes back both changes of the last group: "later" goes, and the renamed segment gets its
    // old name and its old end of 2000.
    EXPECT_EQ(list.Undo(), 1);
    EXPECT_EQ(segmentsOf(list), (std::vector<Span>{{1000, 2000, "s"}}));
    EXPECT_EQ(markersOf(list), (std::vector<Point>{{1500, "m"}}));
    EXPECT_EQ(list.Undo(), 1);
    EXPECT_TRUE(markersOf(list).empty());
    EXPECT_EQ(segmentsOf(list).size(), 1u);
    EXPECT_EQ(list.Undo(), 1);
    EXPECT_TRUE(segmentsOf(list).empty());
    EXPECT_TRUE(list.IsLogEmpty());
    EXPECT_EQ(list.Undo(), 0);
}

TEST(SegmentProcessUndo, RemovedRecordsComeBackAsTheSameObjects) {
    CSegmentProcess list;
    addSegments(list, {{1000, 2000, "a"}, {3000, 4000, "b"}});
    addMarkers(list, {{500, "m"}});
    list.ClearUndo();
    std::int32_t n = 0;
    SegmentRecord* a = list.GetSegments(&n)[0];
    SegmentRecord* marker = list.GetMarkers(&n)[0];

    // A new start not before the new end removes the segment.
    const SegmentRecord empty = record(1500, 1500, "a");
    // The call returns 1 as for any change that was made, so the return value does not tell the
    // caller that the segment has left the list.
    EXPECT_EQ(list.ModifySegment(a, &empty, 1), 1);
    EXPECT_EQ(list.RemoveMarker(marker, 1), 1);
    EXPECT_EQ(segmentsOf(list), (std::vector<Span>{{3000, 4000, "b"}}));
    EXPECT_TRUE(markersOf(list).empty());

    // The latest group goes first: this undo returns the marker and the next one the segment. Both
    // pointers were taken before the removal and must be valid again after it.
    ASSERT_EQ(list.Undo(), 1);
    ASSERT_EQ(list.Undo(), 1);
    SegmentRecord* const* all = list.GetSegments(&n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(all[0], a); // sorted back before "b"
    EXPECT_EQ(segmentsOf(list), (std::vector<Span>{{1000, 2000, "a"}, {3000, 4000, "b"}}));
    EXPECT_EQ(list.GetMarkers(&n)[0], marker);
}

TEST(SegmentProcessUndo, ClearUndoForgetsRemovedRecordsAndClearEmptiesAll) {
    CSegmentProcess list;
    addSegments(list, {{1000, 2000, "a"}, {3000, 4000, "b"}});
    addMarkers(list, {{500, "m"}});
    std::int32_t n = 0;
    ASSERT_EQ(list.RemoveSegment(list.GetSegments(&n)[0], 1), 1);
    list.ClearUndo(); // the removed record is freed here (the leak checker would see it)
    EXPECT_TRUE(list.IsLogEmpty());
    EXPECT_EQ(list.Undo(), 0);
    EXPECT_EQ(segmentsOf(list), (std::vector<Span>{{3000, 4000, "b"}}));

    // Leaves a removed record in the log, so that Clear has to release what the log holds as well
    // as what is still listed.
    ASSERT_EQ(list.RemoveMarker(list.GetMarkers(&n)[0], 1), 1);
    list.Clear();
    EXPECT_TRUE(list.IsLogEmpty());
    // Even an empty list hands out an array that can be read at index 0, where it holds a null
    // pointer. Code that goes by the count and code that stops at null both find the end.
    EXPECT_EQ(list.GetSegments(&n)[0], nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(list.GetMarkers(&n)[0], nullptr);
    EXPECT_EQ(n, 0);

    // Destroyed with removed records still in the log: they are freed with it.
    CSegmentProcess other;
    addSegments(other, {{0, 10, "x"}});
    ASSERT_EQ(other.RemoveSegment(other.GetSegments(&n)[0], 1), 1);
}

TEST(SegmentProcessUndo, NullAndForeignRecordsChangeNothing) {
    CSegmentProcess list;
    const SegmentRecord values = record(10, 20, "v");
    // The group flag is set, yet a null record must not open a group: an empty group would cost
    // the user an undo step that does nothing.
    EXPECT_EQ(list.AddSegment(nullptr, 1), nullptr);
    EXPECT_EQ(list.AddMarker(nullptr, 1), nullptr);
    EXPECT_TRUE(list.IsLogEmpty());

    addSegments(list, {{1000, 2000, "s"}});
    addMarkers(list, {{1500, "m"}});
    list.ClearUndo();
    std::int32_t n = 0;
    SegmentRecord* segment = list.GetSegments(&n)[0];
    SegmentRecord* marker = list.GetMarkers(&n)[0];
    // Has the same values as the segment in the list, so the refusals below show that records are
    // recognised by address and not by content.
    SegmentRecord outsider = record(1000, 2000, "s");

    EXPECT_EQ(list.ModifySegment(nullptr, &values, 1), 0);
    EXPECT_EQ(list.ModifySegment(segment, nullptr, 1), 0);
    EXPECT_EQ(list.ModifyMarker(nullptr, &values, 1), 0);
    EXPECT_EQ(list.ModifyMarker(marker, nullptr, 1), 0);
    // Removing nothing is accepted and leaves nothing to undo.
    EXPECT_EQ(list.RemoveSegment(nullptr, 1), 1);
    EXPECT_EQ(list.RemoveMarker(nullptr, 1), 1);
    // Records that are not in the list, or in the other list, are refused.
    EXPECT_EQ(list.RemoveSegment(&outsider, 1), 0);
    EXPECT_EQ(list.ModifySegment(&outsider, &values, 1), 0);
    EXPECT_EQ(list.RemoveSegment(marker, 1), 0);
    EXPECT_EQ(list.ModifyMarker(segment, &values, 1), 0);

    // Neither the refused calls nor the accepted removals of null may leave a group behind, even
    // though each was made with the group flag set.
    EXPECT_TRUE(list.IsLogEmpty());
    EXPECT_EQ(segmentsOf(list), (std::vector<Span>{{1000, 2000, "s"}}));
    EXPECT_EQ(markersOf(list), (std::vector<Point>{{1500, "m"}}));
    EXPECT_EQ(outsider.start, 1000u);
}

TEST(SegmentProcessUndo, AddCopiesTheRecordAndAMarkerBecomesAMarker) {
    CSegmentProcess list;
    SegmentRecord values = record(1000, 2000, "s");
    SegmentRecord* segment = list.AddSegment(&values, 1);
    // Adds the same record, with its segment times, as a marker: the kind comes from the method
    // that was called and not from the record passed in.
    SegmentRecord* marker = list.AddMarker(&values, 1);
    ASSERT_NE(segment, nullptr);
    ASSERT_NE(marker, nullptr);
    EXPECT_NE(segment, &values);
    EXPECT_EQ(marker->kind, norvi::kMarker);
    values.start = 0; // the caller's record stays the caller's
    EXPECT_EQ(segment->start, 1000u);
}

// ---- queries

TEST(SegmentProcessQuery, ArraysAreSortedStablyByStartWhenRead) {
    CSegmentProcess list;
    // "x" and "y" both start at 1000 and keep the order in which they were added, although "y"
    // ends sooner. The sort looks at the start alone.
    addSegments(list, {{6000, 7000, "c"}, {1000, 2000, "x"}, {3000, 4000, "b"}, {1000, 1500, "y"}});
    EXPECT_EQ(segmentsOf(list),
              (std::vector<Span>{
                  {1000, 2000, "x"}, {1000, 1500, "y"}, {3000, 4000, "b"}, {6000, 7000, "c"}}));
    // A change of start re-sorts at the next read, also for a query.
    std::int32_t n = 0;
    SegmentRecord* c = list.GetSegments(&n)[3];
    const SegmentRecord moved = record(0, 500, "c");
    ASSERT_EQ(list.ModifySegment(c, &moved, 1), 1);
    // The query comes before GetSegments on purpose, so that the query itself has to sort. In the
    // old order "x" would come first and be found instead of "c", which now runs from 0 to 500.
    EXPECT_EQ(list.FindSegmentWithin(0, 10000), c);
    EXPECT_EQ(list.GetSegments(&n)[0], c);
    // Undoing it puts the old start back and the order with it.
    ASSERT_EQ(list.Undo(), 1);
    EXPECT_EQ(list.GetSegments(&n)[3], c);
    EXPECT_EQ(list.FindSegmentAt(6500), c);
}

// Segments a [1000, 2000], b [3000, 4000], c [6000, 7000]; markers 1500 and 5000.
class SegmentProcessQueries : public ::testing::Test {
protected:
    // Added out of order, so that every query on this fixture depends on the list sorting itself
    // first.
    void SetUp() override {
        addSegments(list, {{3000, 4000, "b"}, {1000, 2000, "a"}, {6000, 7000, "c"}});
        addMarkers(list, {{5000, "m2"}, {1500, "m1"}});
    }
    // Turns a missing record into "-", a name that no record here has, so that hits and misses fit
    // in one table.
    std::string found(SegmentRecord* r) { return r == nullptr ? "-" : nameOf(r); }
    CSegmentProcess list;
};

TEST_F(SegmentProcessQueries, FindBySpanTimeAndName) {
    struct Within {
        std::uint32_t from, to;
        const char* want;
    };
    // Finds the first segment that lies wholly within the span, with both bounds included: 1000 to
    // 2000 finds "a". From 1500 on, "a" starts too early and "b" is found. Up to 3999, "b" ends 1
    // ms too late and "c" starts beyond the span, so nothing is.
    for (const auto& c : std::vector<Within>{{0, 10000, "a"},
                                             {1500, 10000, "b"},
                                             {3000, 3999, "-"}, // stops at c's start
                                             {0, 999, "-"},
                                             {5000, 7000, "c"},
                                             {1000, 2000, "a"}}) {
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
        EXPECT_EQ(found(list.FindSegmentWithin(c.from, c.to)), c.want);
    }
    struct At {
        std::uint32_t time;
        const char* want;
    };
    // Both ends belong to a segment: 2000 still finds "a" and 4000 still finds "b", while the gap
    // at 2500 finds nothing.
    for (const auto& c : std::vector<At>{
             {0, "-"}, {1000, "a"}, {2000, "a"}, {2500, "-"}, {4000, "b"}, {9000, "-"}}) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(found(list.FindSegmentAt(c.time)), c.want);
    }
    // The first marker at or after from decides.
    for (const auto& c : std::vector<Within>{{0, 2000, "m1"},
                                             {1500, 1500, "m1"},
                                             {1501, 4999, "-"},
                                             {1501, 5000, "m2"},
                                             {0, 1499, "-"},
                                             {5001, 99999, "-"}}) {
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
        // From 1501 the next marker is the one at 5000, so a span up to 4999 finds nothing and one
        // up to 5000 finds "m2". Both bounds are included.
        EXPECT_EQ(found(list.FindMarkerIn(c.from, c.to)), c.want);
    }
    struct Name {
        const char* text;
        std::int32_t length;
        const char* segment;
        const char* marker;
    };
    // Names match only in full length: "m2" with length 1 is just "m" and finds nothing. The 257
    // becomes 257 % 256 = 1, so only one byte of the text counts. An empty or null text finds
    // nothing, even if a null comes with a length.
    for (const auto& c : std::vector<Name>{{"b", 1, "b", "-"},
                                           {"m2", 2, "-", "m2"},
                                           {"m2", 1, "-", "-"},
                                           {"c", 257, "c", "-"}, // length taken as 8 bits
                                           {"", 0, "-", "-"},
                                           {nullptr, 0, "-", "-"},
                                           {nullptr, 2, "-", "-"}}) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(found(list.FindSegmentByName(c.text, c.length)), c.segment);
        EXPECT_EQ(found(list.FindMarkerByName(c.text, c.length)), c.marker);
    }
}

TEST_F(SegmentProcessQueries, PreviousAndNextSegmentEdges) {
    struct Edge {
        std::uint32_t time;
        // The place in the sorted array, or -1 if there is no such segment. The time returned with
        // -1 differs by direction: 0 for previous, -1 for next.
        std::int32_t index;
        std::int32_t start; // result with wantEnd 0
        std::int32_t end;   // result with wantEnd 1
    };
    // Previous: the segment before the first one that ends at or after time.
    for (const auto& c : std::vector<Edge>{{500, -1, 0, 0},
                                           {2000, -1, 0, 0},
                                           {2001, 0, 1000, 2000},
                                           {4500, 1, 3000, 4000},
                                           {8000, 2, 6000, 7000}}) { // none ends later: last
        // At 2000 "a" still counts as ending at or after the time, and nothing comes before it, so
        // the index is -1. One millisecond later "b" is the first to end late enough, and "a"
        // before it is the answer.
        SCOPED_TRACE(c.time);
        // Starts at a value that no row expects, so a call that fails to write the index is
        // noticed.
        std::int32_t index = 99;
        EXPECT_EQ(list.PrevSegmentEdge(c.time, 0, &index), c.start);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(list.PrevSegmentEdge(c.time, 1, &index), c.end);
        EXPECT_EQ(index, c.index);
    }
    // Next: the first segment that starts at or after time.
    for (const auto& c : std::vector<Edge>{{0, 0, 1000, 2000},
                                           {1001, 1, 3000, 4000},
                                           {6000, 2, 6000, 7000},
                                           {6001, -1, -1, -1}}) {
        SCOPED_TRACE(c.time);
        std::int32_t index = 99;
        // A start equal to the time counts, so 6000 finds "c" while 6001 finds nothing. At 1001
        // "a" has already started and "b" is next.
        EXPECT_EQ(list.NextSegmentEdge(c.time, 0, &index), c.start);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(list.NextSegmentEdge(c.time, 1, &index), c.end);
        EXPECT_EQ(index, c.index);
    }
}

TEST(SegmentProcessQuery, AnEmptyListFindsNothing) {
    CSegmentProcess list;
    std::int32_t n = -1;
    EXPECT_NE(list.GetSegments(&n), nullptr);
    EXPECT_EQ(n, 0);
    // The count is optional: a null pointer for it is accepted, and the array is still returned.
    EXPECT_NE(list.GetMarkers(nullptr), nullptr);
    std::int32_t index = 99;
    EXPECT_EQ(list.PrevSegmentEdge(1000, 1, &index), 0);
    EXPECT_EQ(index, -1);
    // Set back to 99, because the -1 left by the previous call would hide a call that writes
    // nothing.
    index = 99;
    EXPECT_EQ(list.NextSegmentEdge(0, 0, &index), -1);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(list.NextSegmentEdge(0, 0, nullptr), -1);
    EXPECT_EQ(list.FindSegmentAt(0), nullptr);
    // The largest 32-bit time as the upper bound takes in every possible record, so only the list
    // being empty can explain the null result.
    EXPECT_EQ(list.FindSegmentWithin(0, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(list.FindMarkerIn(0, 0xFFFFFFFFu), nullptr);
}

} // namespace
