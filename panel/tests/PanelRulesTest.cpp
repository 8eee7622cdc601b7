/*
 * Pins the panel's decision rules on plain values, without a window or a loaded library. Tables
 * cover the text-to-handle parser and the playback plan; direct checks cover short items, host
 * program names, the frame's rectangle and the cutting of parameter texts. The cases sit on the
 * limits where a result changes, so moving a limit in the rules breaks a row here.
 */
#include "PanelRules.h"

#include "HandleText.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace norvi::panel {
namespace {

struct HandleCase {
    const char16_t* text;
    std::intptr_t value;
};

// A number that does not fit gives 0 instead of being clamped to the nearest limit, so 0 can mean
// zero, no number or overflow.
TEST(HandleTextTest, ReadsAsLongDecimalAndAnythingElseIsZero) {
    const HandleCase cases[] = {
        {u"12345", 12345},
        {u"  -42", -42},
        {u"+7", 7},
        {u"17abc", 17}, // stops at the first other character
        {u"abc", 0},
        {u"", 0},
        {u"-", 0},
        {u"0x1F", 0},
        {u"9223372036854775807", std::numeric_limits<std::intptr_t>::max()},
        {u"-9223372036854775808", std::numeric_limits<std::intptr_t>::min()},
        {u"9223372036854775808", 0}, // does not fit
        {u"99999999999999999999999", 0},
        {nullptr, 0},
    };
    for (const HandleCase& c : cases) {
        // The null row needs its own label, because measuring the length of a null text is
        // undefined.
        EXPECT_EQ(parseHandleText(c.text), c.value)
            << (c.text ? std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text))
                       : std::string("(null)"));
    }
}

TEST(PanelRulesTest, AnItemOfTwoCharactersPlaysTheEmptyItem) {
    EXPECT_EQ(itemToPlay(u"ab"), u"");
    EXPECT_EQ(itemToPlay(u""), u"");
    EXPECT_EQ(itemToPlay(u"abc"), u"abc");
}

struct PlanCase {
    const char16_t* item;
    std::int32_t flag;
    bool autoPlay;
};

// The prefix sets the flag, but length counts too: "http" has the prefix and still gets 0. Among
// paths, "a.nrf" with five characters auto-plays and "a.nr" with four does not.
TEST(PanelRulesTest, UrlsInAnyLetterCaseGetTheUrlFlagAndPathsAutoPlay) {
    const PlanCase cases[] = {
        {u"http://127.0.0.1/a.nrf", 1, false},
        {u"HTTPS://example.org/a.nrf", 1, false},
        {u"hTtP://x/y", 1, false},
        {u"httpfile.nrf", 1, false}, // only the first four letters count
        {u"/home/user/a.nrf", 0, true},
        {u"a.nrf", 0, true},
        {u"http", 0, false}, // four characters or fewer: no auto-play
        {u"a.nr", 0, false},
        {u"", 0, false},
        {u"/tmp/http://x", 0, true},
    };
    for (const PlanCase& c : cases) {
        const PlaybackPlan plan = planPlayback(c.item);
        EXPECT_EQ(plan.flag, c.flag) << std::u16string(c.item).size();
        EXPECT_EQ(plan.autoPlay, c.autoPlay) << std::u16string(c.item).size();
    }
}

TEST(PanelRulesTest, HostProgramsNamedNorvistartInAnyCaseHandRequestsOn) {
    EXPECT_TRUE(handsRequestsOn(u"/opt/x/norvistart"));
    EXPECT_TRUE(handsRequestsOn(u"/opt/x/NorviStart.exe"));
    EXPECT_TRUE(handsRequestsOn(u"/opt/x/my-NORVISTART-host"));
    EXPECT_FALSE(handsRequestsOn(u"/opt/norvistart/host")); // the folder does not count
    EXPECT_FALSE(handsRequestsOn(u"/opt/x/norvi-scripthost"));
    EXPECT_FALSE(handsRequestsOn(u""));
}

// For a height of 1024, the frame takes 819 and leaves 205, so y is 102 after truncation. For 1366
// by 768, 1092.8 and 614.4 become 1092 and 614.
TEST(PanelRulesTest, ThePlayerFrameIsCentredAtFourFifthsOfTheScreen) {
    const FrameRect r = playerFrameRect(1280, 1024);
    EXPECT_EQ(r.width, 1024);
    EXPECT_EQ(r.height, 819); // 819.2 truncated
    EXPECT_EQ(r.x, 128);
    EXPECT_EQ(r.y, 102);
    const FrameRect odd = playerFrameRect(1366, 768);
    EXPECT_EQ(odd.width, 1092);
    EXPECT_EQ(odd.height, 614);
}

TEST(PanelRulesTest, TextsAreTakenWholeCutOrMissing) {
    // Starts filled to show that a new text replaces the old one; each later call likewise
    // overwrites the previous result.
    std::u16string field = u"old";
    EXPECT_EQ(takeText(field, u"abc", 5), 0);
    EXPECT_EQ(field, u"abc");
    EXPECT_EQ(takeText(field, u"abcdef", 5), kParamCut);
    EXPECT_EQ(field, u"abcde");
    // A pair is never cut in half.
    EXPECT_EQ(takeText(field, u"abcd\U0001F600", 5), kParamCut);
    // The last character takes two UTF-16 units, making six in all. A limit of five falls between
    // them, so both go and four units remain.
    EXPECT_EQ(field, u"abcd");
    EXPECT_EQ(takeText(field, nullptr, 5), kParamMissing);
    EXPECT_EQ(field, u"");
}

} // namespace
} // namespace norvi::panel
