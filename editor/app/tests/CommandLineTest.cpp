#include "CommandLine.h"

#include <gtest/gtest.h>

namespace {

using norvi::editor::ParseCommandLine;

struct Case {
    const char* name;
    std::vector<std::u16string> arguments;
    std::optional<std::u16string> expected;
    bool refused;
};

TEST(CommandLine, TakesOneRecordingPath) {
    const std::u16string longPath = u"/" + std::u16string(1020, u'a') + u".nrf";    // 1025
    const std::u16string longestPath = u"/" + std::u16string(1019, u'a') + u".nrf"; // 1024
    const Case cases[] = {
        {"no arguments", {}, std::nullopt, false},
        {"plain path", {u"/home/u/a.nrf"}, u"/home/u/a.nrf", false},
        {"capital extension", {u"/home/u/A.NRF"}, u"/home/u/A.NRF", false},
        {"mixed case", {u"/x/b.NrF"}, u"/x/b.NrF", false},
        {"still quoted", {u"\"/home/u/a b.nrf\""}, u"/home/u/a b.nrf", false},
        {"spaces kept", {u"/home/u/my talk.nrf"}, u"/home/u/my talk.nrf", false},
        {"other extension", {u"/home/u/a.wmv"}, std::nullopt, true},
        {"extension only", {u".nrf"}, std::nullopt, true},
        {"no extension", {u"/home/u/nrf"}, std::nullopt, true},
        {"empty quotes", {u"\"\""}, std::nullopt, false},
        {"empty argument", {u""}, std::nullopt, false},
        {"two arguments", {u"/a.nrf", u"/b.nrf"}, std::nullopt, true},
        {"1024 characters", {longestPath}, longestPath, false},
        // Cutting it to 1024 would name another file.
        {"1025 characters", {longPath}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = ParseCommandLine(c.arguments);
        EXPECT_EQ(result.path, c.expected);
        EXPECT_EQ(!result.refused.empty(), c.refused) << result.refused;
    }
}

} // namespace
