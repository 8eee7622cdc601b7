// The reader of a recording that is still arriving: the same streams as the working copy of
// the finished file, never a byte read before it arrived, and the ends a broken download
// leaves.
#include "StreamReader.h"

#include "ArrivingFile.h"
#include "recording/Conversion.h"
#include "recording/PlayFile.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/TempDir.h"
#include "testsupport/TimedRecording.h"

#include <future>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace norvi::host {
namespace {

using namespace std::chrono_literals;
constexpr std::int32_t kScreen = norvi::kScreenStream;
constexpr std::int32_t kAudio = norvi::kAudioStream;

// A stream as the player sees it: every record with a payload at its position, and where the
// stream ends. Records without payload only carry time, which the positions show.
struct Stream {
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> pictures;
    std::uint64_t end = 0;
    bool operator==(const Stream&) const = default;
};

Stream readAll(IReadFile& reader, std::int32_t kind) {
    Stream s;
    std::uint64_t t = 0;
    for (;;) {
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0, delay = 0;
        std::int32_t chunkEnd = 0;
        if (reader.ReadNext(kind, &data, &length, &delay, &chunkEnd) == -1) {
            break;
        }
        t += delay;
        if (length != 0) {
            EXPECT_NE(data, nullptr) << "a payload that has arrived is delivered, at " << t;
            s.pictures.emplace_back(t, data ? std::vector<std::uint8_t>(data, data + length)
                                            : std::vector<std::uint8_t>{});
        }
    }
    s.end = t;
    return s;
}

// Feeds bytes into the file from a thread of its own, in pieces of random size.
class Feeder {
public:
    Feeder(ArrivingFile& file, const std::vector<std::uint8_t>& bytes, std::size_t upTo,
           bool finish, unsigned seed)
        : thread_([&file, &bytes, upTo, finish, seed] {
              std::mt19937 random(seed);
              std::size_t at = 0;
              while (at < upTo) {
                  const std::size_t n = std::min<std::size_t>(upTo - at, 1 + random() % 3000);
                  file.append(bytes.data() + at, n);
                  at += n;
                  if (random() % 8 == 0) {
                      std::this_thread::yield();
                  }
              }
              if (finish) {
                  file.finish(upTo == bytes.size() ? "" : "the connection was reset");
              }
          }) {}
    ~Feeder() { thread_.join(); }

private:
    std::thread thread_;
};

struct FileCase {
    const char* name;
    test::BuiltRecording (*make)();
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class ArrivingRecording : public ::testing::TestWithParam<FileCase> {
protected:
    test::TempDir dir_;
};

// Both streams, read while the file arrives in pieces, are those of the working copy that the
// editor and norvi play make of the whole file: same pictures at the same times, same ends.
TEST_P(ArrivingRecording, StreamsAreThoseOfTheWorkingCopy) {
    const test::BuiltRecording built = GetParam().make();
    built.writeTo(dir_.path("in.nrf"));
    ASSERT_EQ(
        rec::ConvertToWorking(dir_.wpath("in.nrf").c_str(), dir_.wpath("work.tmp").c_str(), false),
        1);
    rec::CPlayFile copy;
    ASSERT_EQ(copy.Open(dir_.wpath("work.tmp").c_str()), 1);
    const Stream screen = readAll(copy, kScreen);
    const Stream audio = readAll(copy, kAudio);
    ASSERT_GT(screen.pictures.size(), 5u);

    for (unsigned seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        ArrivingFile file(10s);
        ASSERT_TRUE(file.open());
        StreamReader reader(file);
        Feeder feeder(file, built.bytes, built.bytes.size(), true, seed);
        std::string error;
        ASSERT_TRUE(reader.waitPlayable(&error)) << error;
        EXPECT_EQ(reader.GetLength(), 0u) << "hidden until the host shows it";
        reader.hideLength(false);
        EXPECT_EQ(reader.GetLength(), built.totalDuration * 10);
        EXPECT_EQ(reader.GetVersion(), 1792u);
        // Screen first: the audio reads then wait at the frontier like the idle scan's do.
        EXPECT_EQ(readAll(reader, kScreen), screen);
        EXPECT_EQ(readAll(reader, kAudio), audio);
    }
}

// A small generated recording: 1 s chunks, a key chunk every 5 s, speech throughout or from
// audioStartMs.
test::BuiltRecording smallRecording(std::uint32_t durationMs, std::uint32_t audioStartMs = 0) {
    test::RecordingOptions o;
    o.durationMs = durationMs;
    o.audioStartMs = audioStartMs;
    o.width = 64;
    o.height = 48;
    return test::makeDistributionRecording(o);
}

test::BuiltRecording generated() {
    return smallRecording(8000);
}
test::BuiltRecording lateSpeech() {
    // Speech starting late gets a silence of its own in the working copy.
    return smallRecording(9000, 4200);
}
test::BuiltRecording timed() {
    test::TimedRecordingOptions o;
    o.layout = test::Layout::Distribution;
    o.audioGaps = {{900, 1800, false}, {2100, 2700, true}};
    return test::makeTimedRecording(o);
}

INSTANTIATE_TEST_SUITE_P(Files, ArrivingRecording,
                         ::testing::Values(FileCase{"Generated", &generated},
                                           FileCase{"LateSpeech", &lateSpeech},
                                           FileCase{"Timed", &timed}),
                         [](const auto& info) { return std::string(info.param.name); });

class PartlyArrived : public ::testing::Test {
protected:
    void SetUp() override {
        built_ = smallRecording(6000);
        ASSERT_TRUE(file_.open());
        // Up to the end of the third chunk.
        firstPart_ = built_.chunks[2].offset + 36 + built_.chunks[2].bodyLength;
        file_.append(built_.bytes.data(), firstPart_);
    }
    // Screen records whose bytes lie before `end`.
    std::size_t screenRecordsBefore(std::uint64_t end) const {
        std::size_t n = 0;
        for (const auto& r : built_.streamRecords(test::kScreenStream)) {
            n += r.payloadLength != 0 && r.payloadOffset + r.payloadLength <= end ? 1 : 0;
        }
        return n;
    }
    void appendRest() {
        file_.append(built_.bytes.data() + firstPart_, built_.bytes.size() - firstPart_);
    }

    test::BuiltRecording built_;
    ArrivingFile file_{2s};
    StreamReader reader_{file_};
    std::size_t firstPart_ = 0;
};

// What has arrived is read at once; the next picture is waited for and comes once its bytes
// are there; the audio answers "nothing yet" at the frontier instead of waiting.
TEST_F(PartlyArrived, ScreenWaitsForItsBytesAudioDoesNot) {
    std::string error;
    ASSERT_TRUE(reader_.waitPlayable(&error)) << error;
    const std::size_t arrived = screenRecordsBefore(firstPart_);
    std::size_t pictures = 0;
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0, delay = 0;
    std::int32_t chunkEnd = 0;
    while (pictures < arrived) {
        ASSERT_NE(reader_.ReadNext(kScreen, &data, &length, &delay, &chunkEnd), -1);
        pictures += length != 0 ? 1 : 0;
    }
    while (reader_.ReadNext(kAudio, &data, &length, &delay, &chunkEnd) != -1 &&
           !(length == 0 && delay == 0 && chunkEnd == 0)) {
    }
    EXPECT_EQ(length, 0u) << "nothing yet";
    EXPECT_EQ(delay, 0u);

    // The next picture lies in bytes still to come: the read waits for them.
    auto next = std::async(std::launch::async, [&] {
        std::uint32_t n = 0, d = 0;
        const std::uint8_t* p = nullptr;
        std::int32_t e = 0;
        do {
            if (reader_.ReadNext(kScreen, &p, &n, &d, &e) == -1) {
                return std::vector<std::uint8_t>{};
            }
        } while (n == 0);
        return std::vector<std::uint8_t>(p, p + n);
    });
    EXPECT_EQ(next.wait_for(0ms), std::future_status::timeout);
    appendRest();
    file_.finish("");
    const auto records = built_.streamRecords(test::kScreenStream);
    std::vector<std::uint8_t> expected;
    for (const auto& r : records) {
        if (r.payloadOffset >= firstPart_ && r.payloadLength != 0) {
            expected.assign(built_.bytes.begin() + static_cast<std::ptrdiff_t>(r.payloadOffset),
                            built_.bytes.begin() +
                                static_cast<std::ptrdiff_t>(r.payloadOffset + r.payloadLength));
            break;
        }
    }
    EXPECT_EQ(next.get(), expected);
}

// A download that breaks off, stalls or is cancelled ends both streams where the whole
// records end; nothing waits on.
TEST_F(PartlyArrived, BrokenDownloadsEndTheStreams) {
    for (const char* how : {"fails", "stalls", "cancelled"}) {
        SCOPED_TRACE(how);
        ArrivingFile file(std::string(how) == "stalls" ? 300ms : 60s);
        ASSERT_TRUE(file.open());
        StreamReader reader(file);
        file.append(built_.bytes.data(), firstPart_ + 100); // a record cut short too
        std::string error;
        ASSERT_TRUE(reader.waitPlayable(&error)) << error;
        auto screen = std::async(std::launch::async, [&] { return readAll(reader, kScreen); });
        if (std::string(how) == "fails") {
            file.finish("the connection was reset");
        } else if (std::string(how) == "cancelled") {
            file.cancel();
        }
        ASSERT_EQ(screen.wait_for(30s), std::future_status::ready);
        const Stream s = screen.get();
        if (std::string(how) != "cancelled") {
            EXPECT_EQ(s.pictures.size(), screenRecordsBefore(firstPart_));
            EXPECT_EQ(file.status().state, ArrivingFile::State::Failed);
        }
        if (std::string(how) == "stalls") {
            EXPECT_EQ(file.error(), "no data for 0.3 s");
        }
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0, delay = 0;
        std::int32_t chunkEnd = 0;
        while (reader.ReadNext(kAudio, &data, &length, &delay, &chunkEnd) != -1) {
        }
    }
}

// Seeks land where the player needs them: the screen at the key chunk at or before the time,
// the audio at the start of the record that covers it, as the working copy's reader finds it.
TEST_F(PartlyArrived, SeeksWaitForTheirTimeAndLandAsTheWorkingCopy) {
    test::TempDir dir;
    built_.writeTo(dir.path("in.nrf"));
    ASSERT_EQ(rec::ConvertToWorking(dir.wpath("in.nrf").c_str(), dir.wpath("w.tmp").c_str(), false),
              1);
    rec::CPlayFile copy;
    ASSERT_EQ(copy.Open(dir.wpath("w.tmp").c_str()), 1);
    auto later = std::async(std::launch::async, [&] { return reader_.SeekAudio(5500); });
    EXPECT_EQ(later.wait_for(0ms), std::future_status::timeout);
    appendRest();
    file_.finish("");
    EXPECT_EQ(later.get(), copy.SeekAudio(5500));
    for (std::uint32_t t : {0u, 299u, 300u, 1234u, 4000u, 5999u}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(reader_.SeekAudio(t), copy.SeekAudio(t));
        // Key chunks every 5 s of 1 s chunks: 0 and 5000.
        EXPECT_EQ(reader_.SeekImage(t), t < 5000 ? 0u : 5000u);
    }
    EXPECT_EQ(reader_.SeekImage(60000), 0u) << "past the end";
}

TEST(ArrivingFileRefusals, WhatIsNoRecordingIsNotPlayed) {
    auto bytes = smallRecording(2000).bytes;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    auto newer = bytes;
    newer[4] = 0x04; // version 0x904
    newer[5] = 0x09;
    std::vector<Case> cases = {
        {"NotARecording", std::vector<std::uint8_t>(5000, 'x'), "not a recording"},
        {"Newer", newer, "version 2308"},
        {"Empty", {}, "holds nothing to play"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrivingFile file(10s);
        ASSERT_TRUE(file.open());
        StreamReader reader(file);
        file.append(c.bytes.data(), c.bytes.size());
        file.finish("");
        std::string error;
        EXPECT_FALSE(reader.waitPlayable(&error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

} // namespace
} // namespace norvi::host
