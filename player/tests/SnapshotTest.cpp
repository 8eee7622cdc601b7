/*
 * Exercises the thumbnail store by itself, with one-colour pictures in place of a player's image.
 * Apart from the last test, Reset first gives the store a file and SetDuration the length of the
 * recording; pictures are then added for ranges of time, and the slot keys, the gaps between them
 * or the stored bitmap files are read back. Slots lie 10000 ms apart. Each row of a case table
 * gets a fresh store, so no row depends on the one before.
 */
#include "Snapshot.h"

#include "platform/File.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace norvi::nqt {
namespace {

using Keys = std::vector<std::uint32_t>;

// An 80 × 60 picture in one colour.
struct Picture {
    // The context is given the address of this bitmap, so a Picture has to stay where it was made.
    explicit Picture(os::ColorRef c) : bitmap(80, 60) {
        bitmap.fill({0, 0, 80, 60}, c);
        dc.select(&bitmap);
    }
    // Declared before dc, so it is destroyed after the context that has it selected.
    os::Bitmap bitmap;
    os::DeviceContext dc;
};

// The colour of the bitmap file's first pixel (BGR after the 54-byte heads).
os::ColorRef firstPixel(const std::uint8_t* file) {
    // The bytes are read backwards to get red, green, blue. The file must not be null; which pixel
    // comes first does not matter, as a Picture has one colour.
    return os::rgb(file[56], file[55], file[54]);
}

// A store whose map holds exactly the given keys (each its own thumbnail).
void fill(CSnapshot& s, std::uint32_t duration, const Keys& keys) {
    // Without Reset the store has no file and AddThumbnail would keep nothing.
    s.Reset();
    s.SetDuration(duration);
    Picture p(os::rgb(1, 2, 3));
    for (const std::uint32_t k : keys) {
        // to = from keeps to one key unless the end of the recording is near.
        s.AddThumbnail(&p.dc, &p.bitmap, k, k);
    }
}

TEST(Snapshot, GetThumbnailIsABitmapFileOfExactlyThatTime) {
    CSnapshot s;
    s.Reset();
    s.SetDuration(30000);
    Picture red(os::rgb(255, 0, 0));
    Picture blue(os::rgb(0, 0, 255));
    EXPECT_EQ(s.AddThumbnail(&red.dc, &red.bitmap, 0, 600), 10000u);
    EXPECT_EQ(s.GetThumbnail(10000, nullptr), nullptr); // the second slot does not exist yet
    EXPECT_EQ(s.AddThumbnail(&blue.dc, &blue.bitmap, 10000, 10600), 20000u);

    std::uint32_t size = 0;
    const std::uint8_t* file = s.GetThumbnail(10000, &size);
    ASSERT_NE(file, nullptr);
    // 54 bytes of heads plus 60 rows of 80 * 3 = 240 bytes: 54 + 14400. A row is already a
    // multiple of four bytes, so it needs no padding.
    EXPECT_EQ(size, 14454u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    os::BitmapFileHeader head;
    std::memcpy(&head, file, sizeof head);
    // The plus passes a copy of the value: EXPECT_EQ takes references, and those cannot bind to a
    // packed field.
    EXPECT_EQ(+head.size, 14454u);
    EXPECT_EQ(+head.offBits, 54u);
    os::BitmapInfoHeader info;
    // The info header starts right after the 14-byte file header, which is not a multiple of four,
    // so it is copied out instead of being read in place.
    std::memcpy(&info, file + 14, sizeof info);
    EXPECT_EQ(+info.size, 40u);
    EXPECT_EQ(+info.width, 80);
    EXPECT_EQ(+info.height, 60);
    EXPECT_EQ(+info.bitCount, 24);
    EXPECT_EQ(+info.sizeImage, 14400u);
    EXPECT_EQ(firstPixel(file), os::rgb(0, 0, 255));
    EXPECT_EQ(firstPixel(s.GetThumbnail(0, &size)), os::rgb(255, 0, 0));
    // The lookup does not round: one millisecond past a key finds nothing.
    EXPECT_EQ(s.GetThumbnail(10001, &size), nullptr);
}

TEST(Snapshot, AddThumbnailFillsTheSlotsItReaches) {
    struct Case {
        const char* name;
        std::uint32_t duration, from, to;
        std::uint32_t next;
        Keys keys;
    };
    // The slot at from is filled even when to is only 599. A later slot needs to to lie 600 ms
    // past it: 20600 fills 20000 and makes 30000 the next. Near the end this is relaxed: with
    // 20400 - 20000 = 400 ms left slot 20000 is filled, with 1000 ms left it is not. An inverted
    // range stores nothing and returns from.
    const std::vector<Case> cases = {
        {"oneSlot", 60000, 0, 600, 10000, {0}},
        {"notYetDue", 60000, 0, 599, 10000, {0}},
        {"threeSlots", 60000, 0, 20600, 30000, {0, 10000, 20000}},
        // Within 600 ms of the end the last picture also stands for the end slot.
        {"endWithin600", 20400, 10000, 20000, 30000, {10000, 20000}},
        {"endFarther", 21000, 10000, 20000, 20000, {10000}},
        {"inverted", 60000, 600, 0, 600, {}},
    };
    for (const Case& c : cases) {
        CSnapshot s;
        s.Reset();
        s.SetDuration(c.duration);
        Picture p(os::rgb(9, 9, 9));
        EXPECT_EQ(s.AddThumbnail(&p.dc, &p.bitmap, c.from, c.to), c.next) << c.name;
        EXPECT_EQ(s.keys(), c.keys) << c.name;
    }
}

TEST(Snapshot, ShiftMovesOrDropsTheKeysAfterThePosition) {
    struct Case {
        const char* name;
        std::uint32_t p;
        std::int32_t amount;
        Keys keys;
    };
    // Each row starts with keys 0 to 40000. A move leaves the key at the position alone: 30000 and
    // 40000 become 40000 and 50000. When the keys are dropped instead, the one at the position
    // goes too, so 20000 with amount 0 leaves only 0 and 10000.
    const std::vector<Case> cases = {
        {"moveLater", 20000, 10000, {0, 10000, 20000, 40000, 50000}},
        {"moveEarlier", 10000, -10000, {0, 10000, 20000, 30000}},
        {"zeroRemoves", 20000, 0, {0, 10000}},
        {"notWholeIntervals", 20000, 5000, {0, 10000}},
        {"positionNotWhole", 15000, 10000, {0, 10000}},
    };
    for (const Case& c : cases) {
        CSnapshot s;
        s.Reset();
        s.SetDuration(100000);
        // Held by pointer so that growing the vector does not move a Picture away from the address
        // its context holds.
        std::vector<std::unique_ptr<Picture>> pictures;
        for (std::uint32_t k = 0; k <= 40000; k += 10000) {
            pictures.push_back(std::make_unique<Picture>(os::rgb(0, 0, k / 10000)));
            s.AddThumbnail(&pictures.back()->dc, &pictures.back()->bitmap, k, k);
        }
        s.Shift(c.p, c.amount);
        EXPECT_EQ(s.keys(), c.keys) << c.name;
    }
    // The moved keys keep their pictures.
    CSnapshot s;
    s.Reset();
    s.SetDuration(100000);
    Picture a(os::rgb(0, 0, 1));
    Picture b(os::rgb(0, 0, 2));
    s.AddThumbnail(&a.dc, &a.bitmap, 20000, 20000);
    s.AddThumbnail(&b.dc, &b.bitmap, 30000, 30000);
    s.Shift(20000, 10000);
    std::uint32_t size = 0;
    EXPECT_EQ(firstPixel(s.GetThumbnail(20000, &size)), os::rgb(0, 0, 1));
    EXPECT_EQ(firstPixel(s.GetThumbnail(40000, &size)), os::rgb(0, 0, 2));
    // The key was moved, not copied, so its old slot is a gap again.
    EXPECT_EQ(s.GetThumbnail(30000, &size), nullptr);
}

TEST(Snapshot, GetMissingRangeReportsTheFirstGap) {
    struct Case {
        const char* name;
        std::uint32_t duration;
        Keys keys;
        std::int32_t result;
        std::uint32_t from, to;
    };
    // A gap before a key ends one millisecond short of it, as in 10000 to 19999, while the tail
    // runs up to the duration itself. A 9000 ms recording has no slot but 0.
    const std::vector<Case> cases = {
        {"empty", 30000, {}, 1, 0, 30000},
        {"gapInside", 30000, {0, 20000}, 1, 10000, 19999},
        {"gapAtTheStart", 30000, {10000, 20000}, 1, 0, 9999},
        {"tail", 30000, {0, 10000}, 1, 20000, 30000},
        {"complete", 30000, {0, 10000, 20000, 30000}, 0, 0, 0},
        {"completeShort", 9000, {0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CSnapshot s;
        fill(s, c.duration, c.keys);
        std::uint32_t from = 0;
        std::uint32_t to = 0;
        EXPECT_EQ(s.GetMissingRange(&from, &to), c.result) << c.name;
        // The range is compared only when a gap is reported.
        if (c.result == 1) {
            EXPECT_EQ(from, c.from) << c.name;
            EXPECT_EQ(to, c.to) << c.name;
        }
    }
}

TEST(Snapshot, GetMissingRangeNearStartsAtTheSlotOfThePosition) {
    struct Case {
        const char* name;
        std::uint32_t duration;
        Keys keys;
        std::uint32_t p;
        std::int32_t result;
        std::uint32_t from, to;
    };
    // A position just past a slot stays with it, 20500 giving 20000, while 25000 goes on to 30000.
    // In inAGap slot 20000 is missing too but lies before that start, so it is left out. Position
    // 100 belongs to slot 0, which is filled, so the search goes on to the tail at 20000.
    const std::vector<Case> cases = {
        {"emptyAtSlot", 60000, {}, 20500, 1, 20000, 60000},
        {"emptyPastSlot", 60000, {}, 25000, 1, 30000, 60000},
        {"emptyNearEnd", 60000, {}, 59000, 1, 60000, 60000},
        {"inAGap", 60000, {0, 10000, 40000}, 25000, 1, 30000, 39999},
        {"slotInAGap", 60000, {0, 40000}, 5000, 1, 10000, 39999},
        {"afterTheLastKey", 60000, {0, 10000}, 35000, 1, 40000, 60000},
        {"tailBeforeTheSlot", 60000, {0, 10000}, 100, 1, 20000, 60000},
        {"complete", 20000, {0, 10000, 20000}, 5000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CSnapshot s;
        fill(s, c.duration, c.keys);
        std::uint32_t from = 0;
        std::uint32_t to = 0;
        EXPECT_EQ(s.GetMissingRangeNear(c.p, &from, &to), c.result) << c.name;
        if (c.result == 1) {
            EXPECT_EQ(from, c.from) << c.name;
            EXPECT_EQ(to, c.to) << c.name;
        }
    }
}

TEST(Snapshot, ClearKeepsTheFileResetStartsANewOne) {
    CSnapshot s;
    s.Reset();
    s.SetDuration(30000);
    // A copy, because it is still needed after Reset has changed the path.
    const std::u16string first = s.path();
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(os::fileExists(first));
    Picture p(os::rgb(4, 5, 6));
    s.AddThumbnail(&p.dc, &p.bitmap, 0, 0);
    s.Clear();
    EXPECT_TRUE(s.keys().empty());
    EXPECT_EQ(s.path(), first);
    // Storing works again after Clear without another Reset.
    s.AddThumbnail(&p.dc, &p.bitmap, 0, 0);
    std::uint32_t size = 0;
    EXPECT_NE(s.GetThumbnail(0, &size), nullptr);

    s.Reset();
    EXPECT_FALSE(os::fileExists(first));
    EXPECT_TRUE(s.keys().empty());
    const std::u16string second = s.path();
    EXPECT_NE(second, first);

    // On the heap, so that the store can be destroyed within the test and its file seen to go with
    // it.
    auto other = std::make_unique<CSnapshot>();
    other->Reset();
    const std::u16string third = other->path();
    EXPECT_TRUE(os::fileExists(third));
    other.reset();
    EXPECT_FALSE(os::fileExists(third));
}

TEST(Snapshot, WithoutAFileNothingIsStored) {
    CSnapshot s; // never Reset: no file
    s.SetDuration(30000);
    Picture p(os::rgb(4, 5, 6));
    // The result is from itself, not the next slot 10000, so a caller that continues from it gets
    // no further.
    EXPECT_EQ(s.AddThumbnail(&p.dc, &p.bitmap, 0, 600), 0u);
    std::uint32_t size = 0;
    EXPECT_EQ(s.GetThumbnail(0, &size), nullptr);
    EXPECT_TRUE(s.keys().empty());
}

} // namespace
} // namespace norvi::nqt
