// Damage found by walking a recording's chunk headers: whole files of both layouts, files
// cut short and headers that name more than the file holds.
#include "RecordingCheck.h"

#include "recording/Format.h"
#include "testsupport/FileBytes.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/TempDir.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace norvi;
using namespace norvi::editor;
namespace t = norvi::test;

// Each case changes a copy of a sound recording and says whether CheckRecording must call it
// damaged. Too few whole chunks and a file length beyond the real end both count as damage. A file
// whose first byte is wrong is no recording and is therefore not reported as damaged, and neither
// is a file that cannot be found.
TEST(RecordingCheck, FindsWhatTheHeaderNamesBeyondTheFile) {
    t::RecordingOptions options;
    options.durationMs = 6000;
    options.segments = {{1000, 2000, "one"}};
    const std::vector<std::uint8_t> distribution = t::makeDistributionRecording(options).bytes;
    const std::vector<std::uint8_t> working = t::makeWorkingRecording(options).bytes;
    const std::uint32_t chunks = rec::getU32(distribution.data() + rec::fh::kChunks);
    // The cases cut off or add chunks, so the recording must hold more than a few for the counts
    // to mean something.
    ASSERT_GT(chunks, 3u);

    using Change = std::function<void(std::vector<std::uint8_t>&)>;
    const struct {
        const char* what;
        // Points to one of the two shared recordings. It is const because several cases start from
        // the same bytes.
        const std::vector<std::uint8_t>* bytes;
        Change change;
        bool damaged;
        bool fewerChunks;
    } cases[] = {
        {"whole distribution layout", &distribution, [](auto&) {}, false, false},
        {"whole working layout", &working, [](auto&) {}, false, false},
        {"last chunk cut short", &distribution, [](auto& b) { b.resize(b.size() - 10); }, true,
         true},
        {"cut inside a chunk header", &working, [](auto& b) { b.resize(b.size() - 3000); }, true,
         true},
        {"more chunks named than written", &distribution,
         [](auto& b) { rec::putU32(b.data() + rec::fh::kChunks, rec::getU32(b.data() + 28) + 2); },
         true, true},
        {"longer file length named", &working,
         [](auto& b) {
             // Only the named length grows, by 100 bytes. All chunks are still whole, so this is
             // damage without fewer chunks.
             rec::putU32(b.data() + rec::fh::kFileLength,
                         static_cast<std::uint32_t>(b.size()) + 100);
         },
         true, false},
        {"no recording", &distribution, [](auto& b) { b[0] = 'X'; }, false, false},
    };
    t::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The change is made on a copy, so no case sees the damage of the one before.
        std::vector<std::uint8_t> bytes = *c.bytes;
        c.change(bytes);
        const std::string path = dir.path("check.nrf");
        t::writeFileBytes(path, bytes);
        const RecordingCheck check = CheckRecording(t::utf8ToUtf16(path));
        EXPECT_EQ(check.damaged, c.damaged);
        // Sizes and chunk counts are compared for damaged files alone; for the others the table
        // makes no statement about them.
        if (c.damaged) {
            EXPECT_EQ(check.fileSize, bytes.size());
            EXPECT_EQ(check.wholeChunks < check.namedChunks, c.fewerChunks);
        }
    }
    EXPECT_FALSE(CheckRecording(u"/no/such/file.nrf").damaged);
}

} // namespace
