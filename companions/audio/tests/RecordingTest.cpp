// Narration recording from the wav: device's input file.

#include "AudioFixtures.h"
#include "AudioLibrary.h"
#include "speechcodec/Wave.h"
#include "testsupport/TempDir.h"

#include <atomic>
#include <gtest/gtest.h>

namespace norvi::audio::test {
namespace {

using namespace std::chrono_literals;

// Samples per millisecond at 8 kHz, the rate of the input and of the decoded speech: 3000 ms is
// 24000 samples.
constexpr std::size_t kPerMs = 8;

// Member order matters: device builds its name from dir, so dir comes first. TearDown closes the
// handle before any member is destroyed, so the log outlives the handle that reports to it.
class AudioRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stored as 16 kHz stereo: the device takes any rate and channels.
        speech::Pcm stored;
        // Each 8 kHz sample becomes two stereo frames at 16 kHz: 24000 samples turn into 96000
        // values, which still last 3 s.
        for (const std::int16_t s : input) {
            stored.insert(stored.end(), {s, s, s, s});
        }
        ASSERT_EQ(speech::writeWave(dir.path("in.wav"), stored, 16000, 2), "");
        ASSERT_EQ(lib.initAudio(&handle, 0, &log, reinterpret_cast<void*>(&PacketLog::callback)),
                  kAudioOk);
        ASSERT_NE(handle, 0u);
    }
    void TearDown() override {
        // TearDown runs even after a fatal failure in SetUp, and the handle may still be 0 then.
        if (handle != 0) {
            EXPECT_EQ(lib.closeAudio(handle), kAudioOk);
        }
    }
    // Low byte first: CD AB reads as 0xABCD. The caller makes sure that at + 1 lies inside the
    // data.
    static std::uint16_t le16(const std::vector<std::uint8_t>& d, std::size_t at) {
        return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8);
    }
    speech::Pcm heard() const {
        std::vector<Record> records;
        for (const auto& d : log.deliveries()) {
            records.push_back(d.data);
        }
        return decodeRecords(records);
    }
    // Adds up the lengths the packets themselves state, so tests can hold this sum against the
    // clock.
    std::uint32_t deliveredMs() const {
        std::uint32_t ms = 0;
        for (const auto& d : log.deliveries()) {
            ms += chainMs(d.data);
        }
        return ms;
    }
    static double msSince(Clock::time_point t) { return msBetween(t, Clock::now()); }
    static double msBetween(Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    }

    const AudioLibrary& lib = audioLibrary();
    norvi::test::TempDir dir;
    // What the microphone hears: 3 s of speech, then silence.
    const speech::Pcm input = inputSpeech(0, 3000 * kPerMs);
    ScopedAudioDevice device{"wav:," + dir.path("in.wav")};
    PacketLog log;
    AudioHandle handle = 0;
};

TEST_F(AudioRecordingTest, DeliversTheInputAsOnePacketPer300Ms) {
    ASSERT_EQ(lib.setNeedFlag(handle, 1), kAudioOk);
    const auto start = Clock::now();
    ASSERT_EQ(lib.recStart(handle), kAudioOk);
    ASSERT_EQ(lib.recPause(handle, 0), kAudioOk);
    // Two whole packets, and the third under way.
    ASSERT_TRUE(log.waitForMs(600, 5s));
    // Read while the recording runs and within the 3 s of speech, since silence follows in the
    // input.
    std::uint32_t level = 0;
    ASSERT_EQ(lib.getVolume(handle, &level), kAudioOk);
    EXPECT_GT(level, 1000u) << "the level of the speech being heard";
    ASSERT_EQ(lib.recStop(handle), kAudioOk);
    // Taken once the stop has returned, so it spans everything that can have been recorded.
    const double recordedMs = msSince(start);

    // All delivered before the stop returned, on the library's thread, with our handle.
    const auto deliveries = log.deliveries();
    // A packet sent late, after the stop had returned, would show up in this wait and change the
    // count.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(log.deliveries().size(), deliveries.size());
    // Two whole packets and the rest that the stop hands over.
    ASSERT_GE(deliveries.size(), 3u);
    for (std::size_t i = 0; i < deliveries.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& d = deliveries[i];
        EXPECT_NE(d.thread, std::this_thread::get_id());
        EXPECT_EQ(d.handle, handle);
        // Times count from 0 in steps of a whole packet: the third delivery, i = 2, carries 600.
        EXPECT_EQ(d.extra, 300 * i) << "the extra value is the time of the packet";
        // Guards the header reads below, which reach up to byte 7.
        ASSERT_GE(d.data.size(), 10u);
        EXPECT_EQ(le16(d.data, 0), 0xABCD);
        EXPECT_EQ(le16(d.data, 2), d.data.size()) << "one packet per delivery";
        // Only the last packet may be short, because the stop cuts it off wherever it stands.
        if (i + 1 < deliveries.size()) {
            EXPECT_EQ(d.data.size(), kPacketBytes);
            EXPECT_EQ(le16(d.data, 4), 10);
            EXPECT_EQ(le16(d.data, 6), kPacketMs);
        } else {
            EXPECT_LE(le16(d.data, 6), kPacketMs) << "the rest, up to 10 frames";
        }
    }
    // The packets hold the time recorded: the last frame is completed with silence.
    EXPECT_NEAR(deliveredMs(), recordedMs, 45.0);

    // And what was heard: the input from its start, through the codec.
    const speech::Pcm pcm = heard();
    ASSERT_GE(pcm.size(), 600 * kPerMs);
    std::size_t lag = 0;
    // Looks for the first 600 ms of the input at offsets of 0 to 320 samples (40 ms), which leaves
    // room for the delay of the device and the codec.
    const double c =
        bestCorrelation(std::span(input).first(600 * kPerMs), pcm, 0, 40 * kPerMs, &lag);
    EXPECT_GT(c, 0.6) << "at lag " << lag;
}

TEST_F(AudioRecordingTest, PauseDropsWhatTheMicrophoneHearsMeanwhile) {
    const auto start = Clock::now();
    // The need flag is not set here, yet packets are expected: a newly opened handle delivers.
    ASSERT_EQ(lib.recStart(handle), kAudioOk);
    // A whole packet first, so that the pause falls inside a running recording and not at its
    // start.
    ASSERT_TRUE(log.waitForMs(300, 5s)) << "the first packet";
    // The pause lasts from the middle of the call that starts it to the middle of the one
    // that ends it, whatever a busy machine adds to the wait between them.
    const auto beforePause = Clock::now();
    ASSERT_EQ(lib.recPause(handle, 1), kAudioOk);
    // A call made at 310 ms that returns at 314 ms counts as a pause from 312 ms.
    const double pausedFrom = (msSince(start) + msBetween(start, beforePause)) / 2;
    std::this_thread::sleep_for(300ms); // time that goes by unrecorded
    const auto beforeResume = Clock::now();
    ASSERT_EQ(lib.recPause(handle, 0), kAudioOk);
    const double pausedMs = (msSince(start) + msBetween(start, beforeResume)) / 2 - pausedFrom;
    // Read after resuming, so the 300 ms waited for next must come from sound recorded after the
    // pause.
    const std::uint32_t beforeMore = deliveredMs();
    ASSERT_TRUE(log.waitForMs(beforeMore + 300, 5s)) << "a packet after the pause";
    ASSERT_EQ(lib.recStop(handle), kAudioOk);
    const double ranMs = msSince(start);

    EXPECT_NEAR(deliveredMs(), ranMs - pausedMs, 60.0);
    // The end of the recording is what the microphone heard at the end, 300 ms of it
    // having gone by unrecorded.
    const speech::Pcm pcm = heard();
    ASSERT_GE(pcm.size(), 500 * kPerMs);
    // 200 ms of sound that begin 250 ms before the end. The last 50 ms are left out, as the
    // silence that completes the last frame falls there.
    const auto tail = std::span(pcm).subspan(pcm.size() - 250 * kPerMs, 200 * kPerMs);
    // The run holds a 300 ms packet, a 300 ms pause and another packet, so taking 350 ms off this
    // unsigned value cannot wrap.
    const auto endAt = static_cast<std::size_t>(ranMs) * kPerMs;
    // With a run of 950 ms the tail should lie at 700 ms of the input, and 600 to 800 ms is
    // searched. Had the pause only delayed the sound, the tail would match near 400 ms, outside
    // that range.
    const double atWallTime =
        bestCorrelation(tail, input, endAt - 350 * kPerMs, endAt - 150 * kPerMs);
    EXPECT_GT(atWallTime, 0.6);
}

TEST_F(AudioRecordingTest, WithoutTheNeedFlagNothingIsDeliveredButTheLevelShows) {
    ASSERT_EQ(lib.setNeedFlag(handle, 0), kAudioOk);
    ASSERT_EQ(lib.recStart(handle), kAudioOk);
    // The level of the speech shows within a few packets' time.
    std::uint32_t level = 0;
    // Bounds the polling, so a level that never rises fails the test instead of hanging it.
    const auto deadline = Clock::now() + 5s;
    while (level <= 1000 && Clock::now() < deadline) {
        ASSERT_EQ(lib.getVolume(handle, &level), kAudioOk);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GT(level, 1000u);
    ASSERT_EQ(lib.recStop(handle), kAudioOk);
    // Checked after the stop, which would otherwise have delivered the unfinished packet.
    EXPECT_TRUE(log.deliveries().empty());
}

TEST_F(AudioRecordingTest, StopAndStartAgainGoOnFromTheTimeDelivered) {
    ASSERT_EQ(lib.recStart(handle), kAudioOk);
    EXPECT_EQ(lib.recStart(handle), kAudioOk) << "starting twice is one start";
    // Shorter than a 300 ms packet, so it is normally the stop that delivers what was recorded.
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(lib.recStop(handle), kAudioOk);
    EXPECT_EQ(lib.recStop(handle), kAudioOk);
    const std::size_t first = log.deliveries().size();
    const std::uint32_t firstMs = deliveredMs();
    ASSERT_EQ(lib.recStart(handle), kAudioOk);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(lib.recStop(handle), kAudioOk);
    const auto deliveries = log.deliveries();
    ASSERT_GT(deliveries.size(), first);
    // The time goes on from the sound delivered, not from the clock: after a first run of 210 ms
    // the next packet carries 210, neither 0 nor the time spent stopped.
    EXPECT_EQ(deliveries[first].extra, firstMs);
}

TEST_F(AudioRecordingTest, StartStopAndCloseFromInsideTheCallbackAreRefused) {
    struct Caller {
        const AudioLibrary* lib = nullptr;
        std::atomic<bool> done{false};
        std::int32_t start = -1, stop = -1, close = -1, pause = -1;
        static void callback(std::uintptr_t h, std::uint32_t, const void*, void* user,
                             std::uintptr_t) {
            auto* me = static_cast<Caller*>(user);
            // Only the first delivery makes the calls. Later ones, such as the rest sent by the
            // stop, leave the results alone.
            if (!me->done.load()) {
                me->start = me->lib->recStart(h);
                me->stop = me->lib->recStop(h);
                me->close = me->lib->closeAudio(h);
                me->pause = me->lib->recPause(h, 0);
                // Set last: the results are plain integers written on the library's thread, and
                // the test reads them only after seeing this flag.
                me->done.store(true);
            }
        }
    } caller;
    // Filled in before the handle exists, so the callback cannot meet a null library.
    caller.lib = &lib;
    AudioHandle own = 0;
    ASSERT_EQ(lib.initAudio(&own, 0, &caller, reinterpret_cast<void*>(&Caller::callback)),
              kAudioOk);
    ASSERT_EQ(lib.recStart(own), kAudioOk);
    // Waits up to 200 × 5 ms = 1 s for the first packet, which takes about 300 ms.
    for (int i = 0; i < 200 && !caller.done.load(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(lib.recStop(own), kAudioOk);
    ASSERT_TRUE(caller.done.load());
    EXPECT_EQ(caller.start, kAudioWrongThread);
    EXPECT_EQ(caller.stop, kAudioWrongThread);
    EXPECT_EQ(caller.close, kAudioWrongThread);
    // Pausing is the one call of the four that is allowed from inside the callback.
    EXPECT_EQ(caller.pause, kAudioOk);
    // Succeeds only because the close tried in the callback left the handle open.
    EXPECT_EQ(lib.closeAudio(own), kAudioOk);
}

} // namespace
} // namespace norvi::audio::test
