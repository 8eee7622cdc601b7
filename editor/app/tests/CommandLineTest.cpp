/*
 * Runs ParseCommandLine over a table of argument lists. A result has three outcomes: a path, a
 * refusal with a text, or neither, which is what no arguments and empty arguments give. The table
 * covers plain paths, quoted paths and file URIs, along with the length limit.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

namespace {

using norvi::editor::ParseCommandLine;

// When expected is empty, refused tells an argument that was turned down from one that simply
// names no file.
struct Case {
    const char* name;
    std::vector<std::u16string> arguments;
    std::optional<std::u16string> expected;
    bool refused;
};

TEST(CommandLine, TakesOneRecordingPath) {
    // One slash, 1020 letters and the four characters of the extension make 1025, one more than
    // the longest path accepted.
    const std::u16string longPath = u"/" + std::u16string(1020, u'a') + u".nrf";    // 1025
    const std::u16string longestPath = u"/" + std::u16string(1019, u'a') + u".nrf"; // 1024
    // Escapes are decoded exactly once: "%2523" becomes "%23" and not "#". A name such as
    // "file:talk.nrf", without slashes after the colon, stays a plain path, whereas a URI with a
    // foreign host, a broken escape or a fragment is refused.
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
        // Desktop entries pass URIs.
        {"file URI", {u"file:///home/u/a.nrf"}, u"/home/u/a.nrf", false},
        {"escapes decoded",
         {u"file:///home/u/my%20talk%2523.nrf"},
         u"/home/u/my talk%23.nrf",
         false},
        {"UTF-8 escapes", {u"file:///home/u/%C3%BCber.nrf"}, u"/home/u/\u00fcber.nrf", false},
        {"local host", {u"file://localhost/a.nrf"}, u"/a.nrf", false},
        {"scheme in capitals", {u"FILE:///a.NRF"}, u"/a.NRF", false},
        {"escaped extension", {u"file:///a.%6Erf"}, u"/a.nrf", false},
        {"URI of another extension", {u"file:///a.nrf.wmv"}, std::nullopt, true},
        {"another machine", {u"file://server/a.nrf"}, std::nullopt, true},
        {"host that starts like localhost", {u"file://localhostx/a.nrf"}, std::nullopt, true},
        {"other scheme", {u"https://example.org/a.nrf"}, std::nullopt, true},
        {"broken escape", {u"file:///a%2.nrf"}, std::nullopt, true},
        {"escape at the end", {u"file:///a.nrf%"}, std::nullopt, true},
        {"escaped NUL", {u"file:///a%00b.nrf"}, std::nullopt, true},
        {"fragment", {u"file:///a.nrf#x.nrf"}, std::nullopt, true},
        {"relative name with a colon", {u"file:talk.nrf"}, u"file:talk.nrf", false},
        {"two URIs", {u"file:///a.nrf", u"file:///b.nrf"}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = ParseCommandLine(c.arguments);
        EXPECT_EQ(result.path, c.expected);
        // Only the presence of a refusal text is checked; its wording is printed when the check
        // fails.
        EXPECT_EQ(!result.refused.empty(), c.refused) << result.refused;
    }
}

} // namespace
