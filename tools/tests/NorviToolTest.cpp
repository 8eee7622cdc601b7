// The norvi tool run as a user runs it: a separate process, its output and exit status.
#include "testsupport/FileBytes.h"
#include "testsupport/RecordingBuilder.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace norvi::test;

// The status starts at -1, which no test here expects, so an Outcome that was not filled in cannot
// pass for a finished run.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Standard output and standard error stay apart, because the tests demand an empty error stream on
// success and exactly one line on bad or damaged input.
Outcome norvi(const TempDir& dir, const std::vector<std::string>& args) {
    const ProgramRun run = runProgram(buildProgram("norvi"), args, dir.dir());
    return {run.status, run.out, run.err};
}

// Escapes the quote and the backslash and copies the other bytes as they are, so Intro "one" gains
// two backslashes. Control characters would pass through raw, so sample names compared through
// expectedJson should not contain them.
std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// What info --json must print for a recording the fixtures built.
std::string expectedJson(const BuiltRecording& built, const RecordingPlan& plan) {
    // The caller compares the whole output, so the order of the keys, the lack of spaces and the
    // final newline are all part of what is checked. Sizes and totals come from the built
    // recording, names and times from the plan.
    std::string j = "{\"layout\":\"";
    j += built.layout == Layout::Distribution ? "distribution" : "working";
    j += "\",\"version\":" + std::to_string(plan.version);
    j += ",\"file_length\":" + std::to_string(built.fileLength);
    // The total counts units of 10 ms and is widened to 64 bits before the multiplication, so a
    // large 32-bit count cannot wrap. A total of 600 prints as 6000.
    j += ",\"duration_ms\":" + std::to_string(std::uint64_t{built.totalDuration} * 10);
    j += ",\"screen_ms\":" + std::to_string(built.screenDurationMs);
    j += ",\"audio_ms\":" + std::to_string(built.audioDurationMs);
    j += ",\"chunks\":" + std::to_string(built.chunkCount);
    j += ",\"records\":" + std::to_string(built.records.size());
    j += ",\"segments\":[";
    for (std::size_t i = 0; i < plan.segments.size(); ++i) {
        const Segment& s = plan.segments[i];
        // The comma goes in front of each element but the first, so an empty list comes out as []
        // with no special case.
        j += i ? ",{" : "{";
        // The block keeps centiseconds.
        j += "\"start_ms\":" + std::to_string(s.startMs / 10 * 10) +
             ",\"end_ms\":" + std::to_string(s.endMs / 10 * 10) + ",\"name\":" + jsonText(s.name) +
             "}";
    }
    j += "],\"markers\":[";
    for (std::size_t i = 0; i < plan.markers.size(); ++i) {
        const Marker& m = plan.markers[i];
        j += i ? ",{" : "{";
        j += "\"time_ms\":" + std::to_string(m.timeMs / 10 * 10) + ",\"text\":" + jsonText(m.text) +
             "}";
    }
    return j + "]}\n";
}

// Shared by most tests, and some depend on its proportions: the damage test indexes the fourth
// chunk, and the round trip needs records with a payload in both the screen and the audio stream.
// Check those before shortening the duration or widening the chunk span.
RecordingOptions sampleOptions() {
    RecordingOptions o;
    o.durationMs = 6000;
    o.screenIntervalMs = 200;
    o.chunkSpanMs = 1000;
    o.keyEvery = 3;
    o.audioStartMs = 900;
    // 1234 and 3456 are deliberately not multiples of ten: expectedJson cuts them to 1230 and
    // 3450. The quotes in the first name put the JSON escaping to work.
    o.segments = {{1234, 3456, "Intro \"one\""}, {4000, 5990, "Main"}};
    o.markers = {{2500, "look here"}};
    return o;
}

// Splits at newlines and drops them. A final newline adds no empty line, so "a\nb\n" gives two
// lines, while an empty line in the middle is kept and empty text gives no lines. The tests that
// count error lines rely on this.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Without a closing newline, end is npos and the count is huge; substr cuts it down to
        // what is left of the text.
        out.push_back(text.substr(start, end - start));
        // npos + 1 would wrap to 0 and start the loop over from the beginning, so a last line
        // without a newline has to end it here.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

class InfoOfBothLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(InfoOfBothLayouts, JsonAgreesWithTheFile) {
    TempDir dir;
    // The plan is kept beside the built recording because expectedJson needs the segments, markers
    // and version from it.
    const RecordingPlan plan = GetParam() == Layout::Distribution
                                   ? describeDistributionRecording(sampleOptions())
                                   : describeWorkingRecording(sampleOptions());
    const BuiltRecording built = buildRecording(plan);
    built.writeTo(dir.path("in.nrf"));

    const Outcome run = norvi(dir, {"info", dir.path("in.nrf"), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expectedJson(built, plan));
    EXPECT_EQ(run.err, "");
}

TEST_P(InfoOfBothLayouts, DumpHasALinePerChunkAndRecordInFileOrder) {
    TempDir dir;
    const BuiltRecording built = GetParam() == Layout::Distribution
                                     ? makeDistributionRecording(sampleOptions())
                                     : makeWorkingRecording(sampleOptions());
    built.writeTo(dir.path("in.nrf"));

    const Outcome run = norvi(dir, {"dump", dir.path("in.nrf")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> chunkLines;
    std::vector<std::uint64_t> recordOffsets;
    std::vector<std::uint64_t> recordPositions;
    for (const std::string& line : lines(run.out)) {
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test. Any line that is not a chunk line is taken for a record.
        if (line.rfind("chunk ", 0) == 0) {
            chunkLines.push_back(line);
        } else {
            // The offset follows two leading spaces, and stoull stops at the first character that
            // is not a digit. A line with no number there throws, which fails the test.
            recordOffsets.push_back(std::stoull(line.substr(2)));
            // The position is the last field, so it is read from behind the last space, whatever
            // fields stand before it.
            recordPositions.push_back(std::stoull(line.substr(line.rfind(' ') + 1)));
        }
    }
    // The counts are asserted before the loops, since these index the parsed vectors by the sizes
    // of the built ones.
    ASSERT_EQ(chunkLines.size(), built.chunks.size());
    ASSERT_EQ(recordOffsets.size(), built.records.size());
    for (std::size_t i = 0; i < built.records.size(); ++i) {
        EXPECT_EQ(recordOffsets[i], built.records[i].offset) << "record " << i;
        EXPECT_EQ(recordPositions[i], built.records[i].position) << "record " << i;
    }
    for (std::size_t i = 0; i < built.chunks.size(); ++i) {
        // The spaces on both sides make the whole number match: without the last one, offset 120
        // would also be found in a line with offset 1200.
        EXPECT_NE(chunkLines[i].find(" offset " + std::to_string(built.chunks[i].offset) + " "),
                  std::string::npos)
            << chunkLines[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, InfoOfBothLayouts,
                         ::testing::Values(Layout::Distribution, Layout::Working),
                         [](const auto& info) {
                             // The result becomes the end of the test's name, so it must be unique
                             // within the suite and hold no spaces or punctuation.
                             return info.param == Layout::Distribution ? "Distribution" : "Working";
                         });

// Names are shown as the editor shows them, whatever way they were stored: 8-bit text with
// its zero and a length of two bytes a character (older versions; Windows-1252 when it is not
// UTF-8), UTF-16 bytes, UTF-8.
TEST(NorviInfo, NamesReadAsTheEditorStoresThem) {
    // Copies the memory of the code units, so the bytes are in the order of the machine running
    // the test: on a little-endian one "Ab" becomes 41 00 62 00. The explicit length keeps the
    // zero bytes.
    const auto utf16 = [](const std::u16string& text) {
        return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    };
    RecordingOptions o = sampleOptions();
    // The lengths are given because a string built from a bare literal would stop at the first
    // zero. They are two bytes a character: "Look here" has 9 characters, hence 18 bytes, 9 of
    // text and 9 zeros. Caf\xc3\xa9 is 4 characters in 5 bytes, padded to 8. The bytes fc df are
    // not valid UTF-8, so that name must be read as Windows-1252.
    o.segments = {{1000, 2000, std::string("Look here\0\0\0\0\0\0\0\0\0", 18)},
                  {3000, 4000, utf16(u"Ab")},
                  {4500, 5000, std::string("Caf\xc3\xa9\0\0\0", 8)},
                  {5500, 6000, std::string("Gr\xfc\xdf\0\0\0\0", 8)}};
    o.markers = {{2500, utf16(u"\u65e5\u672c")}};
    TempDir dir;
    buildRecording(describeDistributionRecording(o)).writeTo(dir.path("in.nrf"));
    const Outcome json = norvi(dir, {"info", dir.path("in.nrf"), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    // The closing quote is part of each expected text, so padding zeros left at the end of a name
    // would make the search fail.
    for (const char* shown :
         {"\"name\":\"Look here\"", "\"name\":\"Ab\"", "\"name\":\"Caf\xc3\xa9\"",
          "\"name\":\"Gr\xc3\xbc\xc3\x9f\"", "\"text\":\"\xe6\x97\xa5\xe6\x9c\xac\""})
        EXPECT_NE(json.out.find(shown), std::string::npos) << shown << " in " << json.out;
    const Outcome text = norvi(dir, {"info", dir.path("in.nrf")});
    ASSERT_EQ(text.status, 0) << text.err;
    // The newline straight after the name does the same for the plain listing: nothing may be
    // printed between the two.
    EXPECT_NE(text.out.find("  Look here\n"), std::string::npos) << text.out;
}

// stream, length and position of every record, per stream, from a dump
std::vector<std::string> streamRecords(const std::string& dump, const std::string& stream) {
    std::vector<std::string> out;
    for (const std::string& line : lines(dump)) {
        const std::size_t at = line.find(" " + stream + " delay ");
        // The two leading spaces select record lines and leave chunk lines out.
        if (line.rfind("  ", 0) == 0 && at != std::string::npos) {
            const std::size_t length = line.find(" length ");
            // Cutting here drops the record's offset and delay, so records of two files can
            // compare equal although they lie at different places. The text keeps its leading
            // space, which the caller's test for " length 0 " counts on.
            out.push_back(line.substr(length)); // "length N position P"
        }
    }
    return out;
}

TEST(NorviConvert, RoundTripKeepsEveryPayloadRecordAndPosition) {
    TempDir dir;
    const BuiltRecording built = makeDistributionRecording(sampleOptions());
    built.writeTo(dir.path("in.nrf"));
    // Kept to show after both conversions that the input was not changed by a single byte.
    const std::vector<std::uint8_t> original = readFileBytes(dir.path("in.nrf"));

    Outcome run =
        norvi(dir, {"convert", dir.path("in.nrf"), dir.path("work.nrf"), "--to", "working"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The option is joined with an equals sign here and given as two arguments above, so both
    // spellings are covered.
    run = norvi(dir, {"convert", dir.path("work.nrf"), dir.path("back.nrf"), "--to=distribution"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFileBytes(dir.path("in.nrf")), original);

    const Outcome a = norvi(dir, {"dump", dir.path("in.nrf")});
    const Outcome w = norvi(dir, {"info", "--json", dir.path("work.nrf")});
    const Outcome b = norvi(dir, {"dump", dir.path("back.nrf")});
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(w.status, 0);
    ASSERT_EQ(b.status, 0);
    EXPECT_NE(w.out.find("\"layout\":\"working\""), std::string::npos);
    for (const char* stream : {"screen", "audio"}) {
        const auto before = streamRecords(a.out, stream);
        const auto after = streamRecords(b.out, stream);
        // Empty records may be added as carriers of time; every record with a payload stays.
        std::vector<std::string> withPayloadBefore, withPayloadAfter;
        // The loop goes over pointers so that the address tells which of the two result lists a
        // record belongs to.
        for (const auto* list : {&before, &after}) {
            for (const std::string& r : *list) {
                if (r.rfind(" length 0 ", 0) != 0) {
                    (list == &before ? withPayloadBefore : withPayloadAfter).push_back(r);
                }
            }
        }
        // Two empty lists would compare equal, so without this a dump whose lines no longer parse
        // would pass unnoticed.
        EXPECT_FALSE(withPayloadBefore.empty());
        EXPECT_EQ(withPayloadBefore, withPayloadAfter) << stream;
    }
    const Outcome infoBefore = norvi(dir, {"info", "--json", dir.path("in.nrf")});
    const Outcome infoAfter = norvi(dir, {"info", "--json", dir.path("back.nrf")});
    const auto tail = [](const std::string& json) {
        // Compares from the segments to the end, which takes in the markers. The fields before
        // them, such as the file length and the record count, may change when empty records are
        // added. If the key is absent, substr throws and the test fails.
        return json.substr(json.find("\"segments\""));
    };
    EXPECT_EQ(tail(infoBefore.out), tail(infoAfter.out));
}

// The name does double duty: it selects what writeBadInput writes and becomes the end of the
// test's name.
struct BadInput {
    const char* name;
    const char* reason; // part of the one line on stderr
};

// A name without a branch here falls through to a whole, valid recording, which the tool would
// accept, so a new case needs its own branch.
void writeBadInput(const TempDir& dir, const std::string& name, const std::string& path) {
    RecordingPlan plan = describeDistributionRecording(sampleOptions());
    if (name == "missing") {
        return;
    }
    if (name == "text") {
        // 100 bytes is longer than the 36-byte minimum named in the "short" case, so this file has
        // to be refused for its content and not for its length.
        writeFileBytes(path, std::vector<std::uint8_t>(100, 'x'));
        return;
    }
    if (name == "short") {
        // Eight bytes that start like a recording but end long before the 36 bytes the expected
        // message names.
        writeFileBytes(path, std::vector<std::uint8_t>{'N', 'Q', 'T', 'F', 0, 7, 0, 0});
        return;
    }
    if (name == "version") {
        // One above 2307, the highest version according to the expected message; the rest of the
        // plan stays valid, so the version is the sole reason to refuse.
        plan.version = 2308;
    }
    (void)dir;
    buildRecording(plan).writeTo(path);
}

class NorviBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(NorviBadInput, OneClearLineNonZeroExitInputUntouched) {
    TempDir dir;
    const std::string in = dir.path("bad.nrf");
    writeBadInput(dir, GetParam().name, in);
    // The "missing" case has no file, so there are no bytes to read now or to compare at the end.
    const bool exists = std::filesystem::exists(in);
    const std::vector<std::uint8_t> before =
        exists ? readFileBytes(in) : std::vector<std::uint8_t>{};

    const std::vector<std::vector<std::string>> commands = {
        {"info", in},
        {"info", in, "--json"},
        {"dump", in},
        {"convert", in, dir.path("out.nrf"), "--to", "working"}};
    // The commands run one after another on the same file, and out.nrf is looked for after each,
    // so a refused conversion may not leave even an empty output.
    for (const auto& command : commands) {
        const Outcome run = norvi(dir, command);
        EXPECT_EQ(run.status, 1) << command[0];
        const auto errLines = lines(run.err);
        // Has to be an assertion, because the next checks read the first element.
        ASSERT_EQ(errLines.size(), 1u) << run.err;
        EXPECT_NE(errLines[0].find(in), std::string::npos) << errLines[0];
        EXPECT_NE(errLines[0].find(GetParam().reason), std::string::npos) << errLines[0];
        EXPECT_FALSE(std::filesystem::exists(dir.path("out.nrf")));
    }
    if (exists) {
        EXPECT_EQ(readFileBytes(in), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NorviBadInput,
                         ::testing::Values(BadInput{"missing", "No such file"},
                                           BadInput{"text", "not a recording"},
                                           BadInput{"short", "shorter than the 36-byte"},
                                           BadInput{"version", "2308 is above 2307"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads the first number stored under the key, or returns -1 when the key is absent, a value no
// chunk count can equal. The 3 skips the two quotes and the colon: for "chunks" the number starts
// 9 characters after the match.
long long jsonNumber(const std::string& json, const std::string& key) {
    const std::size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + key.size() + 3);
}

// A header that claims more chunks than the file holds, or a length beyond the real size:
// the readers take the chunks whose header fits, and so does every reading command, with
// one warning line.
TEST(NorviDamage, TheChunksThatFitAreReadWithOneWarning) {
    struct Case {
        const char* name;
        Layout layout;
        bool truncate; // else the header claims two chunks more
        const char* says;
    };
    for (const Case& c : {Case{"truncated", Layout::Distribution, true, "the file has"},
                          Case{"more chunks", Layout::Distribution, false, "claims"},
                          Case{"truncated working", Layout::Working, true, "the file has"},
                          Case{"more chunks working", Layout::Working, false, "claims"}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RecordingPlan plan = c.layout == Layout::Distribution
                                 ? describeDistributionRecording(sampleOptions())
                                 : describeWorkingRecording(sampleOptions());
        // Built undamaged first to learn where the chunks lie; the same plan is then built again
        // with the damage set.
        const BuiltRecording whole = buildRecording(plan);
        // The number of chunks the tool should report. A header that claims too many leaves it at
        // the full count, as the chunks themselves are still there.
        std::size_t held = whole.chunks.size();
        if (c.truncate) {
            // The fourth chunk loses its end; the chunks after it are gone.
            plan.damage.truncateTo = whole.chunks[3].offset + 100;
            // Chunks 0 to 3 count. The cut falls 100 bytes into chunk 3, so its header still fits
            // while its end is missing, and a reader keeps it.
            held = 4;
        } else {
            // With six chunks in the file the header would claim eight, and the tool should still
            // report six.
            plan.damage.chunkCount = static_cast<std::uint32_t>(whole.chunks.size() + 2);
        }
        const std::string in = dir.path("damaged.nrf");
        buildRecording(plan).writeTo(in);
        const std::vector<std::uint8_t> before = readFileBytes(in);

        // The conversion goes to the other layout because one to the layout the file already has
        // is refused.
        const std::vector<std::vector<std::string>> commands = {
            {"info", in, "--json"},
            {"dump", in},
            {"audio", in, dir.path("speech.wav")},
            {"convert", in, dir.path("out.nrf"), "--to",
             c.layout == Layout::Distribution ? "working" : "distribution"}};
        for (const auto& command : commands) {
            SCOPED_TRACE(command[0]);
            const Outcome run = norvi(dir, command);
            EXPECT_EQ(run.status, 0) << run.err;
            const auto errLines = lines(run.err);
            ASSERT_EQ(errLines.size(), 1u) << run.err;
            EXPECT_NE(errLines[0].find(in + ": warning: "), std::string::npos) << errLines[0];
            EXPECT_NE(errLines[0].find(c.says), std::string::npos) << errLines[0];
            if (command[0] == "info") {
                EXPECT_EQ(jsonNumber(run.out, "chunks"), static_cast<long long>(held)) << run.out;
            } else if (command[0] == "dump") {
                std::size_t chunks = 0;
                for (const std::string& line : lines(run.out)) {
                    chunks += line.rfind("chunk ", 0) == 0 ? 1 : 0;
                }
                EXPECT_EQ(chunks, held);
            }
        }
        EXPECT_TRUE(std::filesystem::exists(dir.path("speech.wav")));
        // Reading the result without a warning shows that the conversion wrote a header that
        // matches the chunks it kept, instead of copying the false claim.
        const Outcome converted = norvi(dir, {"info", dir.path("out.nrf")});
        EXPECT_EQ(converted.status, 0) << converted.err;
        EXPECT_EQ(converted.err, "") << "what the conversion wrote is whole";
        EXPECT_EQ(readFileBytes(in), before);
    }

    // The screen image of what is left, from a recording of real pictures cut short.
    TempDir dir;
    // This part lets the tool make its own recording, since it needs pictures that can be drawn
    // and not just well-formed records.
    const std::string whole = dir.path("whole.nrf");
    ASSERT_EQ(norvi(dir, {"make", whole, "--duration", "6", "--size", "160x100"}).status, 0);
    std::vector<std::uint8_t> bytes = readFileBytes(whole);
    // The cut must leave everything needed for the picture at 1000 ms, or the comparison with the
    // whole file below cannot hold. At two thirds of a six-second recording it is meant to fall
    // well after that.
    bytes.resize(bytes.size() * 2 / 3);
    writeFileBytes(dir.path("cut.nrf"), bytes);
    const Outcome run = norvi(dir, {"frame", dir.path("cut.nrf"), "1000", dir.path("cut.png")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find(": warning: "), std::string::npos) << run.err;
    ASSERT_EQ(norvi(dir, {"frame", whole, "1000", dir.path("whole.png")}).status, 0);
    // Compares the image files byte for byte, which requires equal pictures to be encoded to equal
    // bytes.
    EXPECT_EQ(readFileBytes(dir.path("cut.png")), readFileBytes(dir.path("whole.png")));
}

TEST(NorviConvert, RefusesToWriteOverItsInput) {
    TempDir dir;
    makeDistributionRecording(sampleOptions()).writeTo(dir.path("in.nrf"));
    const std::vector<std::uint8_t> before = readFileBytes(dir.path("in.nrf"));
    // Both links lead to the same file under another name, so comparing path strings is not
    // enough. Resolving symbolic links still misses the hard link, which is a full name of its
    // own; that takes a comparison of the files' identity.
    std::filesystem::create_symlink(dir.path("in.nrf"), dir.path("link.nrf"));
    std::filesystem::create_hard_link(dir.path("in.nrf"), dir.path("hard.nrf"));

    for (const char* out : {"in.nrf", "link.nrf", "hard.nrf"}) {
        const Outcome run =
            norvi(dir, {"convert", dir.path("in.nrf"), dir.path(out), "--to", "working"});
        EXPECT_EQ(run.status, 1) << out;
        EXPECT_NE(run.err.find("is the input file"), std::string::npos) << run.err;
    }
    EXPECT_EQ(readFileBytes(dir.path("in.nrf")), before);
}

// Both directions put OUT in place by a rename; the file must be on disk before it. (The
// probe is preloaded, which the address sanitizer's runtime refuses: not in that build.)
#if !defined(__SANITIZE_ADDRESS__)
TEST(NorviConvert, OutIsOnDiskBeforeItTakesItsName) {
    TempDir dir;
    makeDistributionRecording(sampleOptions()).writeTo(dir.path("in.nrf"));
    const std::string log = dir.path("sync.log");
    ::setenv("NORVI_SYNC_LOG", log.c_str(), 1);
    ::setenv("LD_PRELOAD", NORVI_SYNC_PROBE, 1);
    // Both conversions run while the variables are set, so one log holds the events of both, and
    // the target name tells them apart below.
    const Outcome toWorking =
        norvi(dir, {"convert", dir.path("in.nrf"), dir.path("work.nrf"), "--to", "working"});
    const Outcome back =
        norvi(dir, {"convert", dir.path("work.nrf"), dir.path("back.nrf"), "--to", "distribution"});
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("NORVI_SYNC_LOG");
    // The statuses are checked only after the variables are unset: a failed assertion leaves the
    // function at once, and LD_PRELOAD would stay set for later tests in this process.
    ASSERT_EQ(toWorking.status, 0) << toWorking.err;
    ASSERT_EQ(back.status, 0) << back.err;

    const std::vector<std::string> events = lines(std::string(
        reinterpret_cast<const char*>(readFileBytes(log).data()), readFileBytes(log).size()));
    for (const std::string out : {"work.nrf", "back.nrf"}) {
        SCOPED_TRACE(out);
        // The leading space makes the match cover the whole last field of a line. canonical
        // resolves links in the temporary path and throws if the output does not exist.
        const std::string target = " " + std::filesystem::canonical(dir.path(out)).string();
        // Looks for a line of the form "rename FROM TO" that ends in the target. The size check
        // comes first because the subtraction after it would wrap on a shorter line.
        const auto renamed = std::find_if(events.begin(), events.end(), [&](const std::string& e) {
            return e.rfind("rename ", 0) == 0 && e.size() > target.size() &&
                   e.compare(e.size() - target.size(), target.size(), target) == 0;
        });
        ASSERT_NE(renamed, events.end()) << log;
        // Takes what lies between the 7 characters of "rename " and the target: "rename /t/a.tmp
        // /t/work.nrf" gives /t/a.tmp.
        const std::string from = renamed->substr(7, renamed->size() - 7 - target.size());
        // The old name is gone after the rename, so canonical would throw; weakly_canonical
        // accepts a path whose last part does not exist.
        const std::string synced =
            "fsync " + std::filesystem::weakly_canonical(std::filesystem::path(from)).string();
        // The search stops at the rename, so a sync logged after it does not count; getting
        // renamed back means none was found.
        EXPECT_NE(std::find(events.begin(), renamed, synced), renamed)
            << "no " << synced << " before " << *renamed;
    }
}
#endif

TEST(NorviConvert, FailuresLeaveNothingBehind) {
    TempDir dir;
    makeDistributionRecording(sampleOptions()).writeTo(dir.path("in.nrf"));
    Outcome run =
        norvi(dir, {"convert", dir.path("in.nrf"), dir.path("no/such/out.nrf"), "--to", "working"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot be written"), std::string::npos) << run.err;

    run = norvi(dir, {"convert", dir.path("in.nrf"), dir.path("out.nrf"), "--to", "distribution"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("already in the distribution layout"), std::string::npos) << run.err;

    // Listing the whole directory also catches temporary files under names the test does not know,
    // and a directory created for the path that could not be written.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.dir())) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"in.nrf"});
}

TEST(NorviUsage, UnknownCommandsAndMissingArgumentsExitWithTwo) {
    TempDir dir;
    // None of the named files exist, and a missing input gives status 1, so status 2 also shows
    // that the arguments are judged before any file is opened.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"frobnicate"}, {"info"}, {"convert", "a.nrf"}, {"convert", "a", "b", "--to", "x"}};
    for (const auto& args : cases) {
        const Outcome run = norvi(dir, args);
        // The first case has no arguments, and reading args[0] there would be undefined.
        EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(run.err.find("usage: norvi"), std::string::npos);
    }
}

TEST(NorviUsage, HelpAfterAnyCommandPrintsTheUsage) {
    TempDir dir;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"make", "--help"}, {"edit", "in.nrf", "-h"}, {"info", "--help"}}) {
        const Outcome run = norvi(dir, args);
        EXPECT_EQ(run.status, 0) << args[0];
        // Requested help goes to standard output and must start with the usage, whereas a usage
        // error puts it on standard error.
        EXPECT_EQ(run.out.rfind("usage: norvi", 0), 0u) << args[0];
        EXPECT_EQ(run.err, "") << args[0];
    }
    // make takes the output path as its first argument, so a --help mistaken for a path would
    // leave a file of that name.
    EXPECT_FALSE(std::filesystem::exists(dir.path("--help")));
}

} // namespace
