// Playback on the wav: device, which writes what is heard, when it is heard, to a file.

#include "AudioFixtures.h"
#include "AudioLibrary.h"
#include "testsupport/AudioPacket.h"
#include "testsupport/SpeechFrames.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToneAnalysis.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

namespace norvi::audio::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kPerMs = 8; // samples

class AudioPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(lib.initAudio(&handle, 1, &log, reinterpret_cast<void*>(&PositionLog::callback)),
                  kAudioOk);
        ASSERT_NE(handle, 0u);
    }
    void TearDown() override { close(); }

    void close() {
        if (handle != 0) {
            EXPECT_EQ(lib.closeAudio(handle), kAudioOk);
            handle = 0;
        }
    }
    void play(const Record& r) { ASSERT_EQ(lib.play(handle, r.size(), r.data()), kAudioOk); }
    void playAt(const Record& r, std::uint32_t startMs) {
        ASSERT_EQ(lib.playEx(handle, r.size(), r.data(), startMs, 0), kAudioOk);
    }
    Clock::time_point resume() {
        const auto t = Clock::now();
        EXPECT_EQ(lib.playPause(handle, 0), kAudioOk);
        return t;
    }
    // Waits for the position, then for the device to write a little more.
    void playUntil(std::uint32_t ms) {
        ASSERT_TRUE(log.waitFor(ms, 5s)) << "last position " << log.last().value_or(0);
        ASSERT_TRUE(outputGrows(50));
    }
    speech::Pcm output() const { return readWaveSamples(dir.path("out.wav")); }
    std::uintmax_t outputBytes() const {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(dir.path("out.wav"), error);
        return error ? 0 : size;
    }
    // Waits until the running device has written ms more of sound, silence included, than
    // the file holds now: the device's own progress, which the file shows as it goes (it
    // has no other signal, so the size is looked at every few milliseconds).
    bool outputGrows(std::uint32_t ms, std::chrono::milliseconds timeout = 3s) const {
        const std::uintmax_t want = outputBytes() + std::uintmax_t{ms} * kPerMs * 2;
        const auto deadline = Clock::now() + timeout;
        while (outputBytes() < want) {
            if (Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    const AudioLibrary& lib = audioLibrary();
    norvi::test::TempDir dir;
    ScopedAudioDevice device{"wav:" + dir.path("out.wav")};
    PositionLog log;
    AudioHandle handle = 0;
};

void expectIncreasing(const std::vector<PositionLog::Report>& reports) {
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GT(reports[i].ms, reports[i - 1].ms) << "report " << i;
    }
}

TEST_F(AudioPlaybackTest, PlaysQueuedRecordsAsTheDecoderDecodesThemWhileTheClockRuns) {
    const std::vector<Record> records = {speechRecord(0, 1), speechRecord(10, 1),
                                         speechRecord(20, 1)};
    for (const Record& r : records) {
        play(r);
    }
    const speech::Pcm expected = decodeRecords(records);
    ASSERT_EQ(expected.size(), 900 * kPerMs);

    // Opened paused: nothing is heard and the file holds a valid empty wave.
    EXPECT_FALSE(log.waitForCount(1, 60ms)) << "a position while paused";
    EXPECT_TRUE(output().empty());

    const AudioHandle opened = handle;
    const auto start = resume();
    ASSERT_TRUE(log.waitFor(450, 3s));
    std::uint32_t level = 0;
    ASSERT_EQ(lib.getVolume(handle, &level), kAudioOk);
    EXPECT_GT(level, 500u) << "peak of the speech being played";
    playUntil(900);
    ASSERT_TRUE(outputGrows(150)); // the queue is empty: the device plays silence
    const std::size_t reportsAtEnd = log.count();
    ASSERT_EQ(lib.getVolume(handle, &level), kAudioOk);
    EXPECT_EQ(level, 0u);
    const auto end = Clock::now();
    close();

    const speech::Pcm out = output();
    ASSERT_GE(out.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()))
        << "the file must hold exactly the decoded speech, from its first sample";
    EXPECT_TRUE(allSilent(std::span(out).subspan(expected.size())));
    // Real-time pace: the file holds the time the device ran.
    const auto ranMs = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    EXPECT_NEAR(static_cast<double>(out.size()) / kPerMs, static_cast<double>(ranMs), 30.0);

    const auto reports = log.reports();
    EXPECT_EQ(reports.size(), reportsAtEnd) << "no positions once the audio ran out";
    ASSERT_GT(reports.size(), 15u);
    EXPECT_LT(reports.front().ms, 40u);
    EXPECT_EQ(reports.back().ms, 900u);
    expectIncreasing(reports);
    for (const auto& r : reports) {
        const auto wall =
            std::chrono::duration_cast<std::chrono::milliseconds>(r.at - start).count();
        EXPECT_NEAR(static_cast<double>(r.ms), static_cast<double>(wall), 50.0)
            << "the position heard must follow the clock";
        EXPECT_NE(r.thread, std::this_thread::get_id());
        EXPECT_EQ(r.handle, opened);
    }
    std::vector<long> gaps;
    for (std::size_t i = 1; i < reports.size(); ++i) {
        gaps.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(reports[i].at - reports[i - 1].at)
                .count());
    }
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    EXPECT_LE(gaps[gaps.size() / 2], 50) << "positions come every 10-50 ms";
}

TEST_F(AudioPlaybackTest, PauseHoldsOutputAndPositionAndResumesWithoutAGap) {
    const Record record = speechRecord(0, 2);
    play(record);
    resume();
    ASSERT_TRUE(log.waitFor(250, 3s));
    ASSERT_EQ(lib.playPause(handle, 1), kAudioOk);
    // A step under way when pausing may still report: the pause has taken hold once no
    // report came for longer than a step takes.
    std::size_t reports = log.count();
    const auto settleBy = Clock::now() + 2s;
    while (log.waitForCount(reports + 1, 60ms)) {
        reports = log.count();
        ASSERT_LT(Clock::now(), settleBy) << "positions go on after the pause";
    }
    const std::uint32_t position = log.last().value();
    const std::size_t written = output().size();
    EXPECT_FALSE(log.waitForCount(reports + 1, 250ms)) << "a position while paused";
    EXPECT_EQ(log.count(), reports);
    EXPECT_EQ(log.last().value(), position);
    EXPECT_EQ(output().size(), written) << "nothing is written while paused";
    EXPECT_NEAR(static_cast<double>(written) / kPerMs, position, 15.0);

    resume();
    playUntil(600);
    close();
    const speech::Pcm expected = decodeRecord(record);
    const speech::Pcm out = output();
    ASSERT_GE(out.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    expectIncreasing(log.reports());
}

TEST_F(AudioPlaybackTest, StopDropsTheQueueAndARecordWithATimeStartsThere) {
    const std::vector<Record> first = {speechRecord(0, 2), speechRecord(20, 2),
                                       speechRecord(40, 2)};
    for (const Record& r : first) {
        play(r);
    }
    resume();
    ASSERT_TRUE(log.waitFor(200, 3s));
    ASSERT_EQ(lib.playStop(handle), kAudioOk);
    // The device goes on with silence: once it has written a step's worth, a step under way
    // at the stop has reported.
    ASSERT_TRUE(outputGrows(50));
    const std::size_t reports = log.count();
    ASSERT_TRUE(outputGrows(150));
    EXPECT_EQ(log.count(), reports) << "nothing new is heard after the stop";

    const Record next = speechRecord(100, 1, 5);
    playAt(next, 5000);
    playUntil(5150);
    close();

    const auto all = log.reports();
    const std::vector<PositionLog::Report> after(all.begin() + static_cast<long>(reports),
                                                 all.end());
    ASSERT_FALSE(after.empty());
    EXPECT_GE(after.front().ms, 5000u);
    EXPECT_LT(after.front().ms, 5040u);
    EXPECT_EQ(after.back().ms, 5150u);
    expectIncreasing(after);

    // The file: the first records up to the stop, silence, then the new record as a fresh
    // decoder decodes it (the stop starts the decoder afresh).
    const speech::Pcm out = output();
    const speech::Pcm before = decodeRecords(first);
    const auto played = static_cast<std::size_t>(
        std::mismatch(before.begin(), before.end(), out.begin(), out.end()).first - before.begin());
    EXPECT_GE(played, 200 * kPerMs);
    EXPECT_LT(played, 350 * kPerMs) << "the queue went on after the stop";
    const speech::Pcm fresh = decodeRecord(next);
    const std::size_t at = findSamples(out, fresh, played);
    ASSERT_LT(at, out.size()) << "the new record is not in the output as decoded afresh";
    EXPECT_TRUE(allSilent(std::span(out).subspan(played, at - played)));
}

struct TimedCase {
    const char* name;
    std::uint32_t secondStart;  // the first record (150 ms) starts at 0
    std::uint32_t silenceMs;    // between the two in the output
    std::uint32_t lastPosition; // heard at the end
};

class AudioTimedRecords : public AudioPlaybackTest,
                          public ::testing::WithParamInterface<TimedCase> {};

TEST_P(AudioTimedRecords, AreHeardAtTheirTime) {
    const TimedCase& c = GetParam();
    const std::vector<Record> records = {speechRecord(0, 1, 5), speechRecord(10, 1, 5)};
    playAt(records[0], 0);
    playAt(records[1], c.secondStart);
    resume();
    playUntil(c.lastPosition);
    close();

    // Both decoded by one decoder: the gap between them is no decoder reset.
    const speech::Pcm a = decodeRecords(std::span(records).first(1));
    const speech::Pcm both = decodeRecords(records);
    speech::Pcm expected(both.begin(), both.begin() + static_cast<long>(a.size()));
    expected.resize(expected.size() + c.silenceMs * kPerMs, 0);
    expected.insert(expected.end(), both.begin() + static_cast<long>(a.size()), both.end());
    const speech::Pcm out = output();
    ASSERT_GE(out.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    EXPECT_EQ(log.last().value(), c.lastPosition);
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, AudioTimedRecords,
    ::testing::Values(
        // A gap in the queue is played as silence, so the second is heard at 350.
        TimedCase{"GapIsSilence", 350, 200, 500},
        // An overlap follows on: no audio is dropped.
        TimedCase{"OverlapFollowsOn", 100, 0, 250},
        // A jump past any gap the player leaves is a new position: it plays at once.
        TimedCase{"JumpPlaysAtOnce", 10000, 0, 10150}),
    [](const auto& info) { return std::string(info.param.name); });

// A steady tone from libavcodec's encoder played from the middle, as after a seek: the
// fresh decoder's state is not the encoder's and, left alone, runs away within seconds.
TEST_F(AudioPlaybackTest, AToneHeardFromTheMiddleKeepsItsLevel) {
    const auto tone = norvi::test::Signal::tone(300, 16384);
    const Record early = norvi::test::speechPayload(tone, 0, 1);
    play(early);
    ASSERT_EQ(lib.playStop(handle), kAudioOk);
    constexpr int kPackets = 14; // 4.2 s from 3 s on
    std::vector<Record> later;
    for (int p = 0; p < kPackets; ++p) {
        later.push_back(norvi::test::speechPayload(tone, 100 + 10 * std::size_t(p), 1));
    }
    playAt(later[0], 3000);
    for (std::size_t p = 1; p < later.size(); ++p) {
        play(later[p]);
    }
    resume();
    playUntil(3000 + kPackets * 300 - 30);
    close();

    // The same packets as heard when the stream plays from its start.
    const speech::Pcm whole =
        norvi::test::decodeG723(norvi::test::speechFrames(tone, 100 + kPackets * 10));
    const std::span<const std::int16_t> want = std::span(whole).subspan(100 * 240);
    const speech::Pcm out = output();
    const std::size_t at =
        std::find_if(out.begin(), out.end(), [](std::int16_t s) { return s != 0; }) - out.begin();
    ASSERT_GE(out.size(), at + 4 * 8000);
    for (std::size_t second = 0; second < 4; ++second) {
        const double got = norvi::test::rms(std::span(out).subspan(at + second * 8000, 8000));
        const double expected = norvi::test::rms(want.subspan(second * 8000, 8000));
        EXPECT_NEAR(20 * std::log10(got / expected), 0, 3) << "second " << second;
    }
}

TEST_F(AudioPlaybackTest, RecordFedAfterTheQueueRanDryIsHeardAtItsTime) {
    // As the player feeds after silence in the stream: the next record arrives while the
    // device already plays silence, a little before its time.
    const Record a = speechRecord(0, 1, 5);
    const Record b = speechRecord(10, 1, 5);
    playAt(a, 0);
    resume();
    ASSERT_TRUE(log.waitFor(150, 3s));
    ASSERT_TRUE(outputGrows(100)); // silence
    playAt(b, 450);
    playUntil(600);
    close();

    const speech::Pcm both = decodeRecords(std::vector<Record>{a, b});
    const speech::Pcm out = output();
    ASSERT_GE(out.size(), 600 * kPerMs);
    EXPECT_TRUE(std::equal(both.begin(), both.begin() + 150 * kPerMs, out.begin()));
    EXPECT_TRUE(allSilent(std::span(out).subspan(150 * kPerMs, 300 * kPerMs)));
    EXPECT_TRUE(std::equal(both.begin() + 150 * kPerMs, both.end(), out.begin() + 450 * kPerMs))
        << "the second record must start exactly 450 ms into the output";
    expectIncreasing(log.reports());
}

TEST_F(AudioPlaybackTest, SplitPlaySkipsTheStartAndQueueTimesShift) {
    const Record a = speechRecord(0, 2, 5);
    const Record b = speechRecord(20, 1, 5);
    // a from 150 ms into it: heard from 150 to 300; b follows at 300.
    ASSERT_EQ(lib.splitPlay(handle, a.size(), a.data(), 150), kAudioOk);
    ASSERT_EQ(lib.adjustQueueTime(handle, 1000), kAudioOk); // a: 1150 to 1300
    play(b);                                                // b: 1300 to 1450
    resume();
    playUntil(1450);
    close();

    const auto reports = log.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_GE(reports.front().ms, 1150u);
    EXPECT_LT(reports.front().ms, 1190u);
    EXPECT_EQ(reports.back().ms, 1450u);
    expectIncreasing(reports);

    // The skipped part is decoded (the decoder state goes on) but not played.
    const speech::Pcm both = decodeRecords(std::vector<Record>{a, b});
    const speech::Pcm out = output();
    ASSERT_GE(out.size(), 300 * kPerMs);
    EXPECT_TRUE(std::equal(both.begin() + 150 * kPerMs, both.end(), out.begin()));
}

TEST_F(AudioPlaybackTest, RecordsThatHoldNoAudioAreRefused) {
    const Record noPacket(100, 0x55);
    EXPECT_EQ(lib.play(handle, noPacket.size(), noPacket.data()), kAudioBadData);
    EXPECT_EQ(lib.playEx(handle, noPacket.size(), noPacket.data(), 100, 0), kAudioBadData);
    const Record r = speechRecord(0, 1, 5);
    EXPECT_EQ(lib.play(handle, 0, r.data()), kAudioBadArgument);
    EXPECT_EQ(lib.play(handle, r.size(), nullptr), kAudioBadArgument);
    // A refused record changes nothing: the next one still starts at 0.
    play(r);
    resume();
    playUntil(150);
    EXPECT_LT(log.reports().front().ms, 40u);
}

TEST_F(AudioPlaybackTest, TheOutputFileServesOnePlaybackAtATime) {
    AudioHandle second = 0;
    EXPECT_EQ(lib.initAudio(&second, 1, &log, reinterpret_cast<void*>(&PositionLog::callback)),
              kAudioDeviceBusy);
    EXPECT_EQ(second, 0u);
}

TEST_F(AudioPlaybackTest, ClosingFromInsideTheCallbackIsRefused) {
    struct Closer {
        const AudioLibrary* lib = nullptr;
        std::mutex mutex;
        std::condition_variable answered;
        std::int32_t result = -1;
        static void callback(std::uintptr_t h, std::uintptr_t, const std::uint32_t*, void* user) {
            auto* me = static_cast<Closer*>(user);
            {
                std::lock_guard lock(me->mutex);
                if (me->result != -1) {
                    return;
                }
            }
            const std::int32_t result = me->lib->closeAudio(h);
            {
                std::lock_guard lock(me->mutex);
                me->result = result;
            }
            me->answered.notify_all();
        }
        std::int32_t wait() {
            std::unique_lock lock(mutex);
            answered.wait_for(lock, 3s, [&] { return result != -1; });
            return result;
        }
    } closer;
    closer.lib = &lib;
    ScopedAudioDevice null("null");
    AudioHandle own = 0;
    ASSERT_EQ(lib.initAudio(&own, 1, &closer, reinterpret_cast<void*>(&Closer::callback)),
              kAudioOk);
    const Record r = speechRecord(0, 1);
    ASSERT_EQ(lib.play(own, r.size(), r.data()), kAudioOk);
    ASSERT_EQ(lib.playPause(own, 0), kAudioOk);
    EXPECT_EQ(closer.wait(), kAudioWrongThread);
    EXPECT_EQ(lib.closeAudio(own), kAudioOk);
}

} // namespace
} // namespace norvi::audio::test
