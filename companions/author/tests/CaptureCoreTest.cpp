// The capture core without a display: areas, the pointer drawn into the image, the order in
// which screen and speech are written, and the recorder on a scripted screen with the
// audio library's real-time null device.
#include "Survey.h"
#include "author/AudioCapture.h"
#include "author/KeyPlacement.h"
#include "author/RecordMux.h"
#include "author/Recorder.h"
#include "author/ScreenSource.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <thread>

namespace norvi::author {
namespace {

using namespace std::chrono_literals;

// Checks the parts of the capture core one by one, then the whole recorder. Area parsing, pointer
// drawing, RecordMux and KeyPlacement are driven directly, the last two by tables of steps with
// the expected result beside each step. The Recorder tests hand over a screen whose picture the
// test changes while recording runs, and wait on the recorder's own elapsed time. They then read
// the finished file back through the tool functions or the norvi program and compare lengths,
// marks, chunk kinds and pixels.
struct AreaCase {
    const char* text;
    std::optional<Area> area;
};

// The rows fix the limits: 8192 is the largest side and 8193 is refused, a zero side is refused,
// and the offset is either left out, giving 0,0, or given in full. The 11-digit width does not fit
// in 32 bits and must be refused rather than wrap to a small number.
TEST(Area, ParsesGeometryAndRefusesTheRest) {
    const AreaCase cases[] = {
        {"800x600+10+20", Area{10, 20, 800, 600}},
        {"800x600", Area{0, 0, 800, 600}},
        {"1x1+0+0", Area{0, 0, 1, 1}},
        {"8192x8192+0+0", Area{0, 0, 8192, 8192}},
        {"8193x10", std::nullopt},
        {"0x600+0+0", std::nullopt},
        {"800x600+10", std::nullopt},
        {"800x600-10-20", std::nullopt},
        {"800x600+10+20+", std::nullopt},
        {"x600", std::nullopt},
        {"800x", std::nullopt},
        {"", std::nullopt},
        {"800 x 600", std::nullopt},
        {"99999999999x1", std::nullopt},
    };
    for (const AreaCase& c : cases) {
        EXPECT_EQ(parseArea(c.text), c.area) << c.text;
    }
}

TEST(Pointer, BlendsPremultipliedAndClipsAtTheEdges) {
    // Each pixel takes three bytes, blue first, so byte 9 of a row is the blue of pixel 3. The
    // fill value 100 differs from every drawn result, which makes untouched bytes recognisable.
    screen::Image image(4, 3);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] = 100;
    }
    // Opaque white, half-transparent black (premultiplied: colour 0), clear, opaque red.
    const std::uint32_t argb[4] = {0xFFFFFFFF, 0x80000000, 0x00000000, 0xFFFF0000};
    drawPointer(&image, argb, 2, 2, 3, 2); // only the top left pixel lands, at (3, 2)
    EXPECT_EQ(image.row(2)[9], 255);
    EXPECT_EQ(image.row(2)[10], 255);
    // The pixel above the drawn one keeps its value, so clipping did not shift the pointer.
    EXPECT_EQ(image.row(1)[9], 100);
    drawPointer(&image, argb, 2, 2, -1, -1); // only the bottom right lands, at (0, 0)
    EXPECT_EQ(image.row(0)[0], 0);           // blue
    EXPECT_EQ(image.row(0)[2], 255);         // red
    // Fully inside now: white lands on (1, 0), half black on (2, 0), clear on (1, 1) and red on
    // (2, 1).
    drawPointer(&image, argb, 2, 2, 1, 0);
    EXPECT_EQ(image.row(0)[3], 255);                  // opaque white
    // Alpha 0x80 is 128, which leaves 127/255 of the background: 100 * 127 / 255 is about 49.8.
    // The tolerance of 1 accepts rounding either way.
    EXPECT_NEAR(image.row(0)[6], 100 * 127 / 255, 1); // half-covered by black
    EXPECT_EQ(image.row(1)[3], 100);                  // clear
    EXPECT_EQ(image.row(1)[8], 255);                  // red's red byte
    drawPointer(&image, argb, 2, 2, 10, 10);          // off the image: nothing
}

// Steps of a mux run: push a screen item at t (S), an audio packet ending at t (A), the
// screen seen up to t (seen), the end of a stream; after each, the items that come out.
struct MuxStep {
    enum Op { S, A, Seen, EndScreen, EndAudio } op;
    // The two end steps ignore the time; a 0 there only fills the place before the expected
    // output.
    std::uint64_t t = 0;
    // Empty means that the step must release nothing, which is checked like any other result.
    const char* out = "";
};

struct MuxCase {
    const char* name;
    bool withAudio;
    std::vector<MuxStep> steps;
};

// GoogleTest finds this by argument type and prints the case's name in messages instead of the raw
// bytes of the struct.
void PrintTo(const MuxCase& c, std::ostream* os) {
    *os << c.name;
}

class Mux : public ::testing::TestWithParam<MuxCase> {};

TEST_P(Mux, WritesInTimeOrderOnlyWhatNothingCanPrecede) {
    RecordMux mux(GetParam().withAudio);
    int step = 0;
    for (const MuxStep& s : GetParam().steps) {
        // Only the audio branch sets a kind; a screen item goes in with the default one.
        MuxItem item;
        item.time = s.t;
        switch (s.op) {
        case MuxStep::S:
            mux.pushScreen(item);
            break;
        case MuxStep::A:
            item.kind = MuxItem::Kind::Audio;
            mux.pushAudio(item);
            break;
        case MuxStep::Seen:
            mux.screenSeenUntil(s.t);
            break;
        case MuxStep::EndScreen:
            mux.endScreen();
            break;
        case MuxStep::EndAudio:
            mux.endAudio();
            break;
        }
        std::string out;
        // Drains the mux after every step, so the text holds exactly what this step released and
        // nothing left from an earlier one.
        while (auto next = mux.next()) {
            out += (out.empty() ? "" : " ") +
                   std::string(next->kind == MuxItem::Kind::Screen ? "S" : "A") +
                   std::to_string(next->time);
        }
        EXPECT_EQ(out, s.out) << "step " << step;
        ++step;
    }
    // Every case closes the streams it uses, so nothing may be left waiting; without audio, the
    // end of the screen alone is enough.
    EXPECT_TRUE(mux.finished());
}

// In the first case A300 stays back at "seen 299", because a screen item at 300 could still come
// and would go first. In the stalled case S100 is held at 3000, but at 3101 the screen is 3001 ms
// ahead and both screen items leave. The packet for 300 that arrives afterwards comes out as 3101,
// so written times never run backwards.
INSTANTIATE_TEST_SUITE_P(Record, Mux,
                         ::testing::Values(MuxCase{"ScreenWaitsForLateSpeech",
                                                   true,
                                                   {{MuxStep::S, 100},
                                                    {MuxStep::S, 200},
                                                    {MuxStep::A, 300, "S100 S200"},
                                                    {MuxStep::Seen, 299},
                                                    {MuxStep::Seen, 300, "A300"},
                                                    {MuxStep::EndScreen},
                                                    {MuxStep::EndAudio}}},
                                           MuxCase{"AtATieTheScreenLeads",
                                                   true,
                                                   {{MuxStep::A, 300},
                                                    {MuxStep::S, 300, "S300 A300"},
                                                    {MuxStep::EndScreen},
                                                    {MuxStep::EndAudio}}},
                                           MuxCase{"WithoutSpeechAtOnce",
                                                   false,
                                                   {{MuxStep::S, 0, "S0"},
                                                    {MuxStep::S, 100, "S100"},
                                                    {MuxStep::EndScreen}}},
                                           MuxCase{"StalledSpeechHoldsTheScreenThreeSecondsAtMost",
                                                   true,
                                                   {{MuxStep::S, 100},
                                                    {MuxStep::Seen, 3000},
                                                    {MuxStep::S, 3101, "S100 S3101"},
                                                    {MuxStep::A, 300, "A3101"},
                                                    {MuxStep::EndScreen},
                                                    {MuxStep::EndAudio}}},
                                           MuxCase{"TheEndsLetTheRestOut",
                                                   true,
                                                   {{MuxStep::A, 300},
                                                    {MuxStep::A, 600},
                                                    {MuxStep::S, 400, "A300 S400"},
                                                    {MuxStep::EndScreen, 0, "A600"},
                                                    {MuxStep::S, 700},
                                                    {MuxStep::EndAudio, 0, "S700"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Steps of key placement: a chunk starting at t (and whether it is to be a key chunk), or
// screen payload bytes written (a key picture's part or an update).
struct KeyStep {
    enum Op { Chunk, KeyPart, Update } op;
    std::uint64_t value = 0; // t or bytes
    // Read for chunk steps only; the two kinds of written bytes have no answer to compare.
    bool key = false;
};

struct KeyCase {
    const char* name;
    KeyRule rule;
    std::vector<KeyStep> steps;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyChunks : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyChunks, StartWhereTheRuleSays) {
    KeyPlacement keys(GetParam().rule);
    int step = 0;
    for (const KeyStep& s : GetParam().steps) {
        if (s.op == KeyStep::Chunk) {
            // The answers depend on the chunks and bytes that came before, so the steps of a case
            // cannot be reordered or run alone.
            EXPECT_EQ(keys.keyAt(s.value), s.key) << "step " << step << " at " << s.value;
        } else {
            // The flag separates the key picture's own bytes, which set the measure, from the
            // updates that are counted against it.
            keys.written(s.value, s.op == KeyStep::KeyPart);
        }
        ++step;
    }
}

// Adaptive: at least 1 s apart, updates of twice the key picture, at most 5 s apart.
constexpr KeyRule kAdaptive{
    .intervalMs = 0, .minIntervalMs = 1000, .maxIntervalMs = 5000, .growthPercent = 200};

// In the second case the key picture is 60 + 40 = 100 bytes, so 200 bytes of updates are needed:
// 150 and 199 are too few, and the last byte makes the chunk at 3100 a key. In the fixed case a
// late key at 2500 does not move the grid: the next one is due at 3000, not 3500. In the last case
// 1600 is only 900 ms after the first key, below the minimum.
INSTANTIATE_TEST_SUITE_P(
    Record, KeyChunks,
    ::testing::Values(KeyCase{"GrowthWaitsForTheMinimum",
                              kAdaptive,
                              {{KeyStep::Chunk, 0, true},
                               {KeyStep::KeyPart, 100},
                               {KeyStep::Update, 500},
                               {KeyStep::Chunk, 500, false},
                               {KeyStep::Chunk, 999, false},
                               {KeyStep::Chunk, 1000, true}}},
                      KeyCase{"MinimumWaitsForTheGrowth",
                              kAdaptive,
                              {{KeyStep::Chunk, 0, true},
                               {KeyStep::KeyPart, 60},
                               {KeyStep::KeyPart, 40}, // a key picture in two parts counts whole
                               {KeyStep::Update, 150},
                               {KeyStep::Chunk, 2000, false},
                               {KeyStep::Update, 49},
                               {KeyStep::Chunk, 3000, false},
                               {KeyStep::Update, 1},
                               {KeyStep::Chunk, 3100, true},
                               // Measured against the new key picture, from nothing again.
                               {KeyStep::KeyPart, 1000},
                               {KeyStep::Update, 1999},
                               {KeyStep::Chunk, 4500, false},
                               {KeyStep::Update, 1},
                               {KeyStep::Chunk, 4600, true}}},
                      KeyCase{"StillScreenGetsAKeyAtTheMaximum",
                              kAdaptive,
                              {{KeyStep::Chunk, 0, true},
                               {KeyStep::KeyPart, 100},
                               {KeyStep::Chunk, 1000, false},
                               {KeyStep::Chunk, 4999, false},
                               {KeyStep::Chunk, 5000, true},
                               {KeyStep::KeyPart, 100},
                               {KeyStep::Chunk, 10000, true}}},
                      KeyCase{"FixedIntervalKeepsItsGrid",
                              KeyRule{.intervalMs = 1000},
                              {{KeyStep::Chunk, 0, true},
                               {KeyStep::KeyPart, 100},
                               {KeyStep::Update, 100000},
                               {KeyStep::Chunk, 900, false},
                               {KeyStep::Chunk, 1000, true},
                               {KeyStep::Chunk, 2500, true},
                               {KeyStep::Chunk, 2999, false},
                               {KeyStep::Chunk, 3000, true}}},
                      KeyCase{"FirstChunkIsAKeyWhereverItStarts",
                              kAdaptive,
                              {{KeyStep::Chunk, 700, true}, {KeyStep::Chunk, 1600, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A screen whose content the test sets: a block at a place.
class ScriptedScreen final : public ScreenSource {
public:
    ScriptedScreen() : image_(64, 48) {}
    std::uint32_t width() const override { return 64; }
    std::uint32_t height() const override { return 48; }
    // Hands out a pointer to a private copy, so the test can move the block while the recorder
    // still reads the picture. The next grab overwrites that copy.
    const screen::Image* grab(bool* changed) override {
        const std::lock_guard lock(mutex_);
        *changed = changed_;
        // A change is reported once; further grabs say "unchanged" until the block moves again.
        changed_ = false;
        grabbed_ = image_;
        return &grabbed_;
    }
    std::string error() const override { return {}; }
    void moveBlock(std::uint32_t x) {
        const std::lock_guard lock(mutex_);
        // Clears the old block first, so the picture holds one block at a time.
        std::fill(image_.pixels.begin(), image_.pixels.end(), 0);
        for (std::uint32_t y = 10; y < 20; ++y) {
            // 30 bytes are 10 pixels. The remainder keeps the left edge at 53 or less, so the
            // block ends within the 64 pixels of a row.
            std::fill_n(image_.row(y) + (x % 54) * 3, 30, 0xC0);
        }
        changed_ = true;
    }

private:
    // Guards the picture and the flag together, so a grab cannot see a half-drawn block or lose a
    // change.
    std::mutex mutex_;
    screen::Image image_;
    screen::Image grabbed_;
    // Starts true so that the first grab delivers a picture even if the test never moves the
    // block.
    bool changed_ = true;
};

// Selects the null device before the library is opened, so the tests need no sound hardware.
std::unique_ptr<AudioCapture> nullMicrophone() {
    ::setenv("NORVI_AUDIO", "null", 1);
    auto audio = std::make_unique<AudioCapture>();
    std::string error;
    // open() is given the folder that holds norviaudio.so, found through the built library's path.
    const std::string folder =
        std::filesystem::path(test::buildProgram("norviaudio.so")).parent_path().string();
    // A non-fatal check, because the fatal kind returns without a value and cannot be used in a
    // function that returns one. The path is widened byte by byte, which suits ASCII paths only.
    EXPECT_TRUE(audio->open(std::u16string(folder.begin(), folder.end()), &error)) << error;
    return audio;
}

tool::RecordingInfo infoOf(const std::string& path) {
    tool::Layout layout;
    tool::RecordingInfo info;
    const std::u16string wide(path.begin(), path.end());
    // The structure check comes first because it fills in the layout that readInfo needs. Both
    // report success as an empty string.
    EXPECT_EQ(tool::checkStructure(wide, &layout), "");
    EXPECT_EQ(tool::readInfo(wide, layout, &info), "");
    return info;
}

using Clock = std::chrono::steady_clock;

// Waits until the recording's time reaches ms.
void waitRecorded(const Recorder& r, std::uint64_t ms) {
    // The limit is in wall time while the loop waits for recording time, so a recorder that stands
    // still fails the check below instead of blocking.
    const auto deadline = Clock::now() + 20s;
    while (r.status().elapsedMs < ms && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    // A fatal failure leaves only this helper; the calling test goes on with its next line.
    ASSERT_GE(r.status().elapsedMs, ms);
}

TEST(Recorder, PauseLeavesNoGapAndMarksLandWhileItRuns) {
    test::TempDir dir;
    // The recorder takes ownership below. The raw pointer is kept to change the picture and is
    // valid only while the recorder lives.
    auto* screen = new ScriptedScreen;
    // With 200 ms chunks and a key every 600 ms, every third chunk is a key chunk, which the end
    // of the test relies on.
    Recorder recorder(std::unique_ptr<ScreenSource>(screen), nullMicrophone(),
                      RecorderOptions{.framesPerSecond = 20, .keyIntervalMs = 600, .chunkMs = 200});
    std::string error;
    const std::string path = dir.path("paused.nrf");
    ASSERT_TRUE(recorder.start(std::u16string(path.begin(), path.end()), &error)) << error;
    waitRecorded(recorder, 300);
    screen->moveBlock(5);
    ASSERT_TRUE(recorder.addMarker("before the pause"));
    ASSERT_TRUE(recorder.addSegment(0, 250, "Opening"));
    waitRecorded(recorder, 900);
    recorder.pause(true);
    // Read after the pause has begun; everything recorded later is measured from this value.
    const std::uint64_t pausedAt = recorder.status().elapsedMs;
    // The file holds the marks while it is being written.
    const auto deadline = Clock::now() + 10s;
    tool::RecordingInfo during;
    // Each round reads the unfinished file through infoOf, whose own checks must hold too, so the
    // file has to be well formed at every poll and not only after stop().
    while (Clock::now() < deadline && (during = infoOf(path)).markers.empty()) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(during.markers.size(), 1u);
    EXPECT_EQ(during.markers[0].text, "before the pause");
    ASSERT_EQ(during.segments.size(), 1u);
    EXPECT_EQ(during.segments[0].name, "Opening");
    EXPECT_EQ(during.segments[0].endMs, 250u);
    // Time stands still while paused.
    const auto pauseEnd = Clock::now() + 700ms;
    while (Clock::now() < pauseEnd) {
        EXPECT_EQ(recorder.status().elapsedMs, pausedAt);
        std::this_thread::sleep_for(50ms);
    }
    // The block moves while the recorder is still paused, so the change is already waiting when
    // recording resumes.
    screen->moveBlock(20);
    recorder.pause(false);
    waitRecorded(recorder, pausedAt + 600);
    ASSERT_TRUE(recorder.stop(&error)) << error;
    // Taken after stop(), when the time no longer grows, so it can be compared exactly with the
    // length in the file.
    const std::uint64_t total = recorder.status().elapsedMs;

    const tool::RecordingInfo info = infoOf(path);
    EXPECT_EQ(info.screenMs, total);
    // After the pause the test waits for 600 ms of recording, which leaves 400 ms for delays. Had
    // the pause of at least 700 ms been counted, the total would be at least pausedAt + 1300.
    EXPECT_LT(total, pausedAt + 1000); // the pause is not in it
    EXPECT_NEAR(static_cast<double>(info.audioMs), static_cast<double>(total), 300);
    EXPECT_EQ(info.markers.size(), 1u);
    // The marker was set once 300 ms had been reached; the margin covers the polling and the frame
    // interval.
    EXPECT_NEAR(static_cast<double>(info.markers[0].timeMs), 300, 100);
    // Chunks of 200 ms, keys every 600 ms.
    std::ostringstream dump;
    const std::u16string wide(path.begin(), path.end());
    ASSERT_EQ(tool::dumpRecording(wide, tool::Layout::Distribution, dump), "");
    std::istringstream lines(dump.str());
    std::string line;
    std::string kinds;
    while (std::getline(lines, line)) {
        if (line.rfind("chunk", 0) == 0) {
            // Builds one letter per chunk, c for a continuation and k for a key chunk, so the
            // order can be compared as a string.
            kinds += line.find("continuation") != std::string::npos ? 'c' : 'k';
        }
    }
    // Guards the comparison below. The recording lasts at least 900 + 600 = 1500 ms, which gives
    // more than six chunks of 200 ms.
    ASSERT_GE(kinds.size(), 6u) << kinds;
    EXPECT_EQ(kinds.substr(0, 6), "kcckcc");
}

// A screen of noise, which no compression makes smaller: a key picture costs its whole
// size, an update the size of what changed.
class NoiseScreen final : public ScreenSource {
public:
    // The whole picture is noise from the start, so the first key picture already has its full
    // size.
    NoiseScreen() : image_(64, 48) { paint(1, 64, 48); }
    std::uint32_t width() const override { return 64; }
    std::uint32_t height() const override { return 48; }
    // Works as in ScriptedScreen: one report per change, and a copy that later painting does not
    // touch.
    const screen::Image* grab(bool* changed) override {
        const std::lock_guard lock(mutex_);
        *changed = changed_;
        changed_ = false;
        grabbed_ = image_;
        return &grabbed_;
    }
    std::string error() const override { return {}; }
    // New noise in the top left w x h pixels; returns the whole picture.
    screen::Image paint(std::uint32_t seed, std::uint32_t w, std::uint32_t h) {
        const std::lock_guard lock(mutex_);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w * 3; ++x) {
                // The same seed always gives the same bytes, and unsigned overflow wraps by
                // definition, so the pictures are repeatable.
                seed = seed * 1103515245u + 12345u;
                // Takes bits 16 to 23, because the lowest bits of such a generator repeat after a
                // short period and would compress.
                image_.row(y)[x] = static_cast<std::uint8_t>(seed >> 16);
            }
        }
        changed_ = true;
        // Returned by value under the lock: the caller keeps the exact picture, whatever is
        // painted later.
        return image_;
    }

private:
    std::mutex mutex_;
    screen::Image image_;
    screen::Image grabbed_;
    bool changed_ = true;
};

struct DumpedChunk {
    bool key = false;
    std::uint64_t start = 0;   // position of its first record
    std::uint64_t picture = 0; // key chunks: the key picture's bytes (its first records)
    std::uint64_t updates = 0; // the other screen bytes
};

// Rebuilds the size of each key picture and of the updates after it from the text dump, so the
// test can apply the key rule itself to what was really written.
std::vector<DumpedChunk> dumpedChunks(const std::string& path) {
    std::ostringstream dump;
    const std::u16string wide(path.begin(), path.end());
    EXPECT_EQ(tool::dumpRecording(wide, tool::Layout::Distribution, dump), "");
    std::vector<DumpedChunk> chunks;
    std::istringstream lines(dump.str());
    std::string line;
    bool inPicture = false;
    while (std::getline(lines, line)) {
        if (line.rfind("chunk", 0) == 0) {
            // Only key is given; the counters keep their zero defaults.
            chunks.push_back({line.find("continuation") == std::string::npos});
            inPicture = chunks.back().key;
            // All ones marks "no record seen yet", since 0 is a real position, that of the first
            // chunk.
            chunks.back().start = ~std::uint64_t{0};
            continue;
        }
        std::istringstream words(line);
        std::string offset, stream, word;
        std::uint64_t delay = 0, length = 0, position = 0;
        // Every number follows a label, which is read into word and dropped; delay, length and
        // position are what is kept.
        words >> offset >> stream >> word >> delay >> word >> length >> word >> position;
        EXPECT_FALSE(chunks.empty());
        DumpedChunk& c = chunks.back();
        // The first record gives the chunk its start, and its delay is not looked at, as it
        // reaches back to the record before the chunk.
        if (c.start == ~std::uint64_t{0}) {
            c.start = position;
        } else if (delay != 0) {
            // Once cleared, this stays false until the next chunk line, so a later record with
            // delay 0 counts as an update.
            inPicture = false; // the key picture's parts follow its first with delay 0
        }
        (inPicture ? c.picture : c.updates) += length;
    }
    return chunks;
}

TEST(Recorder, PlacesKeyChunksByHowMuchTheScreenChanged) {
    test::TempDir dir;
    auto* screen = new NoiseScreen;
    // The rule under test: a key at the latest 2400 ms after the last one, or from 600 ms on once
    // the updates reach 200 percent of the key picture. A full picture here is 64 * 48 * 3 = 9216
    // bytes.
    const RecorderOptions options{.framesPerSecond = 20,
                                  .keyIntervalMs = 0,
                                  .minKeyIntervalMs = 600,
                                  .maxKeyIntervalMs = 2400,
                                  .keyGrowthPercent = 200,
                                  .chunkMs = 200};
    // No audio source, so the recording holds the screen alone.
    Recorder recorder(std::unique_ptr<ScreenSource>(screen), nullptr, options);
    std::string error;
    const std::string path = dir.path("keys.nrf");
    ASSERT_TRUE(recorder.start(std::u16string(path.begin(), path.end()), &error)) << error;
    // Pictures and when they were on the screen (recording time): [since, until).
    struct Shown {
        screen::Image picture;
        std::uint64_t since = 0, until = 0;
    };
    std::vector<Shown> shown;
    const auto show = [&](std::uint32_t seed, std::uint32_t w, std::uint32_t h,
                          std::uint64_t until) {
        // Read before painting, so the picture cannot have appeared earlier than this time.
        const std::uint64_t since = recorder.status().elapsedMs;
        shown.push_back({screen->paint(seed, w, h), since, until});
        waitRecorded(recorder, until);
    };
    waitRecorded(recorder, 200);
    // Small updates: no key chunk for them, however long past the minimum.
    show(2, 8, 8, 1000);
    // Two 8 x 8 updates are about 2 * 192 bytes of pixels, far below twice the key picture, so no
    // key is due although 600 ms have long passed.
    show(3, 8, 8, 1400);
    // The whole screen three times over: a key chunk at the next chunk.
    show(4, 64, 48, 1500);
    show(5, 64, 48, 1600);
    show(6, 64, 48, 1700);
    // Still again: the next key chunk at the maximum interval.
    show(7, 8, 8, 4800);
    ASSERT_TRUE(recorder.stop(&error)) << error;

    // Every chunk is a key chunk exactly when the rule holds at its start.
    const std::vector<DumpedChunk> chunks = dumpedChunks(path);
    // 4800 ms in chunks of 200 ms make about 24; asking for 20 leaves some slack but rules out an
    // almost empty dump.
    ASSERT_GE(chunks.size(), 20u);
    ASSERT_TRUE(chunks[0].key);
    // The running state of the rule: start and size of the last key picture, and the update bytes
    // written since.
    std::uint64_t lastKey = 0, picture = 0, since = 0;
    std::vector<std::uint64_t> keyTimes;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const DumpedChunk& c = chunks[i];
        // The first chunk has no key before it to measure from, and was already required to be a
        // key.
        if (i > 0) {
            // The same rule worked out from the file: the factor 2 stands for the 200 percent in
            // the options and has to change with it.
            const bool due =
                c.start - lastKey >= options.maxKeyIntervalMs ||
                (c.start - lastKey >= options.minKeyIntervalMs && since >= 2 * picture);
            EXPECT_EQ(c.key, due) << "chunk " << i << " at " << c.start << " ms, " << since
                                  << " bytes since a key picture of " << picture;
        }
        if (c.key) {
            lastKey = c.start;
            picture = c.picture;
            since = 0;
            keyTimes.push_back(c.start);
            // Noise does not shrink, so anything below the raw size means that the chunk does not
            // hold the whole picture.
            EXPECT_GE(c.picture, 64u * 48 * 3) << "chunk " << i << " starts with a full picture";
        }
        // Added after the check, because a chunk's kind is settled at its start, before its own
        // updates are written. Updates inside a key chunk count towards the next key.
        since += c.updates;
    }
    // The big updates brought one, the still stretch after them another.
    ASSERT_EQ(keyTimes.size(), 3u);
    // The full repaints begin after 1400 ms, and one of them is only about half of what is needed,
    // so no chunk before 1600 can be due.
    EXPECT_GE(keyTimes[1], 1600u);
    EXPECT_LE(keyTimes[1], 2200u);
    // After the repaints only one small update follows, so this key comes from the maximum
    // interval. A fourth key would need another 2400 ms, beyond the end near 4800.
    EXPECT_GE(keyTimes[2], keyTimes[1] + 2400);

    // Far from the key chunks the picture comes from decoding continuations.
    for (const Shown& s : shown) {
        // Looks 30 ms before the next picture was due, when this one has had the longest time to
        // be captured.
        const std::uint64_t at = s.until - 30;
        if (s.until - s.since < 80) {
            continue; // too short to be sure which frame is there
        }
        const std::string png = dir.path("at-" + std::to_string(at) + ".png");
        const test::ProgramRun frame = test::runProgram(
            test::buildProgram("norvi"), {"frame", path, std::to_string(at), png}, dir.dir());
        ASSERT_EQ(frame.status, 0) << frame.err;
        const test::RgbPicture got = test::readPngFile(png);
        ASSERT_EQ(got.width, 64);
        ASSERT_EQ(got.height, 48);
        int wrong = 0;
        for (std::size_t p = 0; p < 64u * 48; ++p) {
            // The PNG has red first and the screen image blue first, so bytes 0 and 2 are compared
            // crosswise. The recording must be lossless: a single differing pixel fails.
            wrong += got.rgb[p * 3] != s.picture.pixels[p * 3 + 2] ||
                     got.rgb[p * 3 + 1] != s.picture.pixels[p * 3 + 1] ||
                     got.rgb[p * 3 + 2] != s.picture.pixels[p * 3];
        }
        EXPECT_EQ(wrong, 0) << "at " << at << " ms";
    }
}

TEST(Recorder, EndsByItselfAtItsDuration) {
    test::TempDir dir;
    // At 10 frames a second a frame lasts 100 ms, so 700 ms is a whole number of frames and the
    // length can be checked exactly.
    Recorder recorder(std::make_unique<ScriptedScreen>(), nullptr,
                      RecorderOptions{.framesPerSecond = 10, .durationMs = 700});
    std::string error;
    const std::string path = dir.path("short.nrf");
    ASSERT_TRUE(recorder.start(std::u16string(path.begin(), path.end()), &error)) << error;
    ASSERT_TRUE(recorder.waitEnded(Clock::now() + 20s));
    // Called although the recording has already ended by itself; it must still report success.
    ASSERT_TRUE(recorder.stop(&error)) << error;
    const tool::RecordingInfo info = infoOf(path);
    EXPECT_EQ(info.screenMs, 700u);
    EXPECT_EQ(info.audioMs, 0u);
    // An ended recording takes no more marks, and the refusal is reported by the return value.
    EXPECT_FALSE(recorder.addMarker("too late"));
}

TEST(Recorder, UnwritablePathIsRefusedAtStart) {
    test::TempDir dir;
    Recorder recorder(std::make_unique<ScriptedScreen>(), nullptr, RecorderOptions{});
    std::string error;
    // The folder in this path is never created, so the file cannot be opened. The error has to
    // come from start() itself, not later from stop().
    const std::string path = dir.path("missing/out.nrf");
    EXPECT_FALSE(recorder.start(std::u16string(path.begin(), path.end()), &error));
    EXPECT_NE(error.find("cannot be written"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace norvi::author
