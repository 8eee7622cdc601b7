#include "AudioVolume.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace norvi::nqt {
namespace {

// Levels as GetLevels hands them out, or empty for null.
std::vector<std::uint16_t> levels(CAudioVolume& v, std::uint32_t from, std::uint32_t to) {
    std::uint32_t count = 0;
    const std::uint16_t* p = v.GetLevels(from, to, &count);
    return p != nullptr ? std::vector<std::uint16_t>(p, p + count) : std::vector<std::uint16_t>{};
}

// 8 kHz PCM of n units in which unit i starts with 20 samples of value (i + 1) * 100 and
// goes on loud, so that only the first 20 samples can explain the level.
std::vector<std::int16_t> unitsPcm(std::uint32_t n) {
    std::vector<std::int16_t> pcm(n * 1000, 30000);
    for (std::uint32_t i = 0; i < n; ++i) {
        for (int j = 0; j < 20; ++j) {
            pcm[i * 1000 + j] = static_cast<std::int16_t>((j % 2 ? -1 : 1) * (i + 1) * 100);
        }
    }
    return pcm;
}

// Levels 1, 2, 3, ... built from separate blocks of the given sizes.
void numbered(CAudioVolume& v, const std::vector<std::uint32_t>& blockSizes) {
    std::uint32_t from = 0;
    std::uint32_t next = 1;
    for (const std::uint32_t n : blockSizes) {
        std::vector<std::int16_t> pcm(n * 1000, 0);
        for (std::uint32_t i = 0; i < n; ++i, ++next) {
            pcm[i * 1000] = static_cast<std::int16_t>(next * 20); // level = next
        }
        from = v.AddLevels(pcm.data(), static_cast<std::uint32_t>(pcm.size()), from, from + n * 125,
                           8000);
    }
}

std::vector<std::uint16_t> range(std::uint16_t first, std::uint16_t last) {
    std::vector<std::uint16_t> r;
    for (std::uint16_t i = first; i <= last; ++i) {
        r.push_back(i);
    }
    return r;
}

TEST(AudioVolume, LevelComesFromTheFirstTwentySamplesOfEachUnit) {
    CAudioVolume v;
    const auto pcm = unitsPcm(4);
    EXPECT_EQ(v.AddLevels(pcm.data(), static_cast<std::uint32_t>(pcm.size()), 0, 500, 8000), 500u);
    EXPECT_EQ(v.covered(), 500u);
    // 20 × (|±(i+1)·100| / 20) = (i + 1) · 100.
    EXPECT_EQ(levels(v, 0, 500), (std::vector<std::uint16_t>{100, 200, 300, 400}));
}

TEST(AudioVolume, EachTermIsTruncatedAndTheSumIsSixteenBits) {
    CAudioVolume v;
    std::vector<std::int16_t> pcm(2000, 0);
    for (int j = 0; j < 20; ++j) {
        pcm[j] = 19;               // 19 / 20 = 0 each
        pcm[1000 + j] = INT16_MIN; // 32768 / 20 = 1638 each
    }
    v.AddLevels(pcm.data(), 2000, 0, 250, 8000);
    EXPECT_EQ(levels(v, 0, 250), (std::vector<std::uint16_t>{0, 32760}));
}

TEST(AudioVolume, UnitsWithoutSamplesStaySilentAndShortSpansAddNothing) {
    CAudioVolume v;
    const auto pcm = unitsPcm(2);
    // Four units wanted, samples for two: the rest are 0.
    EXPECT_EQ(v.AddLevels(pcm.data(), 2000, 0, 500, 8000), 500u);
    EXPECT_EQ(levels(v, 0, 500), (std::vector<std::uint16_t>{100, 200, 0, 0}));
    EXPECT_EQ(v.AddLevels(pcm.data(), 2000, 500, 620, 8000), 500u); // less than a unit
    EXPECT_EQ(v.AddLevels(pcm.data(), 2000, 700, 600, 8000), 700u); // inverted
    EXPECT_EQ(v.AddSilence(500, 124), 500u);
    EXPECT_EQ(v.AddSilence(500, 250), 750u);
    EXPECT_EQ(v.covered(), 750u);
    // Fewer samples than the 20 a level reads: only those that were handed in count.
    CAudioVolume w;
    std::vector<std::int16_t> few(10, 2000);
    w.AddLevels(few.data(), 10, 0, 125, 80); // 0 samples per unit at this rate
    EXPECT_EQ(levels(w, 0, 125), (std::vector<std::uint16_t>{1000}));
}

TEST(AudioVolume, GetLevelsCutsToWhatIsCovered) {
    CAudioVolume v;
    numbered(v, {4, 4});
    std::uint32_t count = 0;
    // 0 ... 874 ms: seven whole units.
    ASSERT_NE(v.GetLevels(0, 999, &count), nullptr);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(v.GetLevels(0, 100, &count), nullptr);
    EXPECT_EQ(levels(v, 250, 5000), range(3, 8)); // cut to the covered 1000 ms
    EXPECT_EQ(levels(v, 400, 760), range(4, 6));  // across the two blocks
    EXPECT_EQ(v.GetLevels(950, 5000, &count), nullptr);
}

TEST(AudioVolume, GetLevelsHandsOutAtMostEightThousand) {
    CAudioVolume v;
    v.AddSilence(0, 9000 * 125);
    std::uint32_t count = 0;
    ASSERT_NE(v.GetLevels(0, 9000 * 125, &count), nullptr);
    EXPECT_EQ(count, 8000u);
}

TEST(AudioVolume, MissingRangeUntilWithinOneUnitOfTheTarget) {
    CAudioVolume v;
    std::uint32_t from = 1;
    std::uint32_t to = 1;
    EXPECT_EQ(v.GetMissingRange(&from, &to), 0); // no target yet
    v.SetDuration(1000);
    EXPECT_EQ(v.GetMissingRange(&from, &to), 1);
    EXPECT_EQ(from, 0u);
    EXPECT_EQ(to, 1000u);
    v.AddSilence(0, 875);
    EXPECT_EQ(v.GetMissingRange(&from, &to), 0); // 875 + 125 is not below 1000
    EXPECT_EQ(from, 875u);
    v.SetDuration(1001);
    EXPECT_EQ(v.GetMissingRange(&from, &to), 1);
}

TEST(AudioVolume, InsertSpanCopiesLevelsIntoTheBlockAtThePosition) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> blocks;
        std::uint32_t p, from, to;
        std::vector<std::uint16_t> want;
    };
    const std::vector<Case> cases = {
        {"intoFirst", {4, 4}, 250, 0, 250, {1, 2, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"intoSecond", {4, 4}, 625, 750, 1000, {1, 2, 3, 4, 5, 7, 8, 6, 7, 8}},
        {"atTheEnd", {4, 4}, 1000, 0, 125, {1, 2, 3, 4, 5, 6, 7, 8, 1}},
        {"beyondTheLevels", {4}, 500, 0, 200, {1, 2, 3, 4, 1}},
        {"spanPastTheLevels", {2}, 0, 125, 500, {2, 0, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        CAudioVolume v;
        numbered(v, c.blocks);
        v.InsertSpan(c.p, c.from, c.to);
        EXPECT_EQ(levels(v, 0, 100000), c.want) << c.name;
        EXPECT_EQ(v.covered(), v.levelCount() * 125) << c.name;
    }
    // A position past the levels has nowhere to go: nothing changes.
    CAudioVolume v;
    numbered(v, {4});
    v.InsertSpan(2000, 0, 250);
    EXPECT_EQ(levels(v, 0, 100000), range(1, 4));
}

TEST(AudioVolume, DeleteSpanRemovesLevelsAcrossBlocks) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> blocks;
        std::uint32_t from, length;
        std::vector<std::uint16_t> want;
    };
    const std::vector<Case> cases = {
        {"insideOneBlock", {8}, 250, 375, {1, 2, 6, 7, 8}},
        {"tailOfFirstHeadOfLast", {3, 2, 3}, 250, 500, {1, 2, 7, 8}},
        {"wholeBlock", {2, 2, 2}, 250, 250, {1, 2, 5, 6}},
        {"fromTheStart", {4, 4}, 0, 625, {6, 7, 8}},
        {"toTheEnd", {4, 4}, 500, 500, {1, 2, 3, 4}},
        {"withinOneUnit", {4}, 130, 100, {1, 2, 3, 4}},  // no unit boundary crossed
        {"acrossOneBoundary", {4}, 100, 100, {2, 3, 4}}, // the unit at 0 goes
        {"pastTheEnd", {4}, 250, 5000, {1, 2}},
    };
    for (const Case& c : cases) {
        CAudioVolume v;
        numbered(v, c.blocks);
        v.DeleteSpan(c.from, c.length);
        EXPECT_EQ(levels(v, 0, 100000), c.want) << c.name;
        // What is covered stays what the levels represent, also past the end.
        EXPECT_EQ(v.covered(), v.levelCount() * 125) << c.name;
    }
}

TEST(AudioVolume, ZeroSpansClearTheWholeEnvelope) {
    CAudioVolume v;
    numbered(v, {4, 4});
    v.SetDuration(5000);
    v.InsertSpan(500, 250, 250);
    EXPECT_EQ(v.covered(), 0u);
    EXPECT_EQ(v.levelCount(), 0u);
    std::uint32_t from = 1;
    std::uint32_t to = 1;
    EXPECT_EQ(v.GetMissingRange(&from, &to), 0); // the target went too

    CAudioVolume w;
    numbered(w, {4});
    w.DeleteSpan(250, 0);
    EXPECT_EQ(w.levelCount(), 0u);
    EXPECT_TRUE(levels(w, 0, 1000).empty());
}

} // namespace
} // namespace norvi::nqt
