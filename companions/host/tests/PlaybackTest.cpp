// Playback end to end: a recording that shows its own time and beeps at known times plays
// through the host, the player and the audio library's wave-file device; the pictures in
// the view and the sound in the wave file are placed on the timeline of the position
// reports.
#include "EditFile.h"
#include "PlaybackSession.h"
#include "platform/Clock.h"
#include "player/NqtCommands.h"
#include "speechcodec/Wave.h"
#include "testsupport/TempDir.h"
#include "testsupport/TimedRecording.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace norvi::test {
namespace {

using namespace norvi::nqt;

constexpr std::uint32_t kToleranceMs = 100;

class Playback : public ::testing::Test {
protected:
    void SetUp() override { hearInto("heard.wav"); }
    // The player opens its audio output when it is created.
    void hearInto(const std::string& name) {
        wav_ = dir_.path(name);
        ::setenv("NORVI_AUDIO", ("wav:" + wav_).c_str(), 1);
    }
    void TearDown() override { ::unsetenv("NORVI_AUDIO"); }

    void open(Layout layout = Layout::Working) {
        options_.layout = layout;
        const BuiltRecording built = makeTimedRecording(options_);
        const std::string file = dir_.path("timed.nrf");
        built.writeTo(file);
        const std::u16string path = dir_.wpath("timed.nrf");
        ASSERT_EQ(layout == Layout::Working ? edit_.OpenWorking(path.c_str())
                                            : edit_.Open(path.c_str()),
                  1);
        ASSERT_EQ(edit_.GetLength(), options_.durationMs);
        session_ = std::make_unique<PlaybackSession>(options_.width, options_.height);
        ASSERT_EQ(session_->error(), "");
        session_->attach(static_cast<IReadFile*>(&edit_));
    }

    std::vector<std::int16_t> heard() {
        speech::Wave wave;
        EXPECT_EQ(speech::readWave(wav_, &wave), "");
        EXPECT_EQ(wave.rate, 8000);
        return wave.samples;
    }
    std::uintmax_t heardBytes() {
        std::error_code error;
        return std::filesystem::file_size(wav_, error);
    }

    // Every position report lies within [from, limit] and none goes back.
    void expectPositionsWithin(std::uint32_t from, std::uint32_t limit) {
        std::uint32_t previous = 0;
        for (const Notification& p : session_->positions()) {
            EXPECT_GE(p.wParam, from);
            EXPECT_LE(p.wParam, limit);
            EXPECT_GE(p.wParam, previous) << "the position went back";
            previous = static_cast<std::uint32_t>(p.wParam);
        }
    }

    // How far position lies outside the stretch that frame shows, [i, i + 1) × frameMs.
    std::int64_t offFrame(std::int64_t frame, std::int64_t position) const {
        const std::int64_t from = frame * options_.frameMs;
        const std::int64_t to = from + options_.frameMs;
        return position < from ? from - position : position >= to ? position - to + 1 : 0;
    }

    // The picture seen at each report is the frame of that time, within the tolerance; only
    // before the first frame with a delay may the background still show.
    void expectPicturesOnTime(std::uint32_t after = 0) {
        int checked = 0;
        for (const Notification& p : session_->positions()) {
            if (p.tick < after) {
                continue;
            }
            const auto position = static_cast<std::int64_t>(p.wParam);
            if (!p.shownFrame) {
                EXPECT_LT(position, options_.frameMs) << "no frame shown at " << position;
                continue;
            }
            // Frame i is the picture of [i × frameMs, (i + 1) × frameMs): measure how far the
            // position lies outside that stretch.
            EXPECT_LE(offFrame(*p.shownFrame, position), kToleranceMs)
                << "frame of " << *p.shownFrame * options_.frameMs << " ms shown at position "
                << position;
            ++checked;
        }
        EXPECT_GT(checked, 5);
    }

    // The tone onsets in the heard sound, placed on the reports' timeline through the tick
    // at which the output started, are the bursts in [from, to).
    void expectSoundOnTime(std::uint32_t startTick, std::uint32_t from, std::uint32_t to) {
        std::vector<std::uint32_t> expected;
        for (const ToneBurst& b : options_.bursts) {
            if (b.startMs >= from && b.startMs < to) {
                expected.push_back(b.startMs);
            }
        }
        const auto samples = heard();
        const auto onsets = toneOnsets(samples);
        ASSERT_EQ(onsets.size(), expected.size())
            << "tones heard: " << ::testing::PrintToString(onsets);
        const auto positions = session_->positions();
        for (std::size_t i = 0; i < onsets.size(); ++i) {
            const auto position = positionAt(positions, startTick + onsets[i]);
            ASSERT_TRUE(position.has_value()) << "a tone heard outside the reports";
            EXPECT_NEAR(*position, expected[i], kToleranceMs)
                << "the tone of " << expected[i] << " ms was heard at position " << *position;
        }
    }

    TempDir dir_;
    std::string wav_;
    TimedRecordingOptions options_;
    CEditFile edit_;
    std::unique_ptr<PlaybackSession> session_;
};

class PlaybackOfLayout : public Playback, public ::testing::WithParamInterface<Layout> {};

TEST_P(PlaybackOfLayout, PlaysToTheEndWithPicturesAndSoundOnTheRecordingsTimeline) {
    open(GetParam());
    const std::uint32_t started = session_->play(0, 0);
    const auto stopped = session_->waitStopped(options_.durationMs + 5000);
    ASSERT_TRUE(stopped.has_value()) << "playback did not end";
    EXPECT_EQ(stopped->wParam, 0u); // no stop position
    EXPECT_EQ(stopped->lParam, 0);  // the natural end does not keep the picture
    EXPECT_TRUE(session_->sawMessage(NQTMSG_STARTED));

    expectPositionsWithin(0, options_.durationMs);
    EXPECT_GE(session_->lastPosition() + kToleranceMs, options_.durationMs);
    expectPicturesOnTime();
    expectSoundOnTime(started, 0, options_.durationMs);

    // At the natural end the screen is cleared to the background.
    EXPECT_TRUE(session_->pumpUntil([&] { return session_->viewCentre() == kBackground; }, 1000));
}

INSTANTIATE_TEST_SUITE_P(Layouts, PlaybackOfLayout,
                         ::testing::Values(Layout::Working, Layout::Distribution),
                         [](const auto& info) {
                             return info.param == Layout::Working ? "Working" : "Distribution";
                         });

TEST_F(Playback, PlayingToAStopPositionEndsThereAndKeepsThePicture) {
    open();
    // From the start of an audio record: the player starts sound at whole packets.
    const std::uint32_t started = session_->play(1200, 2000);
    const auto stopped = session_->waitStopped(5000);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->wParam, 2000u);
    EXPECT_EQ(stopped->lParam, 1);
    expectPositionsWithin(1200, 2000);
    EXPECT_GE(session_->lastPosition() + kToleranceMs, 2000u);
    expectPicturesOnTime();
    // Only the burst inside the stretch is heard, at its time.
    expectSoundOnTime(started, 1200, 2000);

    session_->pumpFor(200);
    const auto frame = session_->viewFrame();
    ASSERT_TRUE(frame.has_value()) << "the picture was not kept";
    EXPECT_NEAR(double(*frame * options_.frameMs), 2000.0, kToleranceMs);
}

TEST_F(Playback, PauseHoldsPositionPictureAndSoundUntilResume) {
    open();
    session_->play(0, 0);
    ASSERT_TRUE(session_->pumpUntil([&] { return session_->lastPosition() >= 800; }, 5000));
    session_->send(NQTCMD_PAUSE);
    ASSERT_TRUE(session_->pumpUntil([&] { return session_->sawMessage(NQTMSG_PAUSED); }, 1000));
    session_->pumpFor(100);
    const std::uint32_t paused = session_->lastPosition();
    const std::size_t reportsAtPause = session_->positions().size();
    const auto frameAtPause = session_->viewFrame();
    const auto bytesAtPause = heardBytes();

    session_->pumpFor(500);
    EXPECT_EQ(session_->positions().size(), reportsAtPause) << "reports went on while paused";
    EXPECT_EQ(session_->viewFrame(), frameAtPause);
    EXPECT_EQ(heardBytes(), bytesAtPause) << "sound went on while paused";
    ASSERT_TRUE(frameAtPause.has_value());
    EXPECT_LE(offFrame(*frameAtPause, paused), kToleranceMs);

    const std::uint32_t resumed = os::tickCount();
    session_->send(NQTCMD_RESUME);
    ASSERT_TRUE(
        session_->pumpUntil([&] { return session_->positions().size() > reportsAtPause; }, 1000));
    const auto first = session_->positions()[reportsAtPause].wParam;
    EXPECT_GE(first, paused);
    EXPECT_LE(first, paused + kToleranceMs) << "playback did not go on from where it paused";

    const auto stopped = session_->waitStopped(options_.durationMs + 5000);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->lParam, 0);
    expectPositionsWithin(0, options_.durationMs);
    expectPicturesOnTime(resumed);
    EXPECT_GT(heardBytes(), bytesAtPause);
}

TEST_F(Playback, StopEndsPlaybackAtOnceAndKeepsThePicture) {
    struct Case {
        std::uintptr_t notify;
        bool stoppedNotice;
    };
    for (const Case c : {Case{1, true}, Case{0, false}}) {
        SCOPED_TRACE(c.notify);
        hearInto("heard-" + std::to_string(c.notify) + ".wav");
        open();
        session_->play(0, 0);
        ASSERT_TRUE(session_->pumpUntil([&] { return session_->lastPosition() >= 1000; }, 5000));
        session_->send(NQTCMD_STOP, c.notify, 0);
        // The stop notice is sent while the command runs: it is there at once.
        EXPECT_EQ(session_->sawMessage(NQTMSG_STOPPED), c.stoppedNotice);
        if (c.stoppedNotice) {
            const auto stopped = session_->waitStopped(0);
            ASSERT_TRUE(stopped.has_value());
            EXPECT_EQ(stopped->wParam, 0u);
            EXPECT_EQ(stopped->lParam, 1);
        }
        session_->pumpFor(50);
        const std::size_t reports = session_->positions().size();
        const std::uint32_t last = session_->lastPosition();
        const auto bytes = heardBytes();
        session_->pumpFor(400);
        EXPECT_EQ(session_->positions().size(), reports);
        EXPECT_EQ(heardBytes(), bytes);
        const auto frame = session_->viewFrame();
        ASSERT_TRUE(frame.has_value()) << "the picture was not kept";
        EXPECT_NEAR(double(*frame * options_.frameMs), double(last), kToleranceMs);
        session_.reset();
    }
}

TEST_F(Playback, StepJumpsAheadAndPlaysOnFromThere) {
    open();
    session_->play(0, 0);
    ASSERT_TRUE(session_->pumpUntil([&] { return session_->lastPosition() >= 500; }, 5000));
    session_->send(NQTCMD_PAUSE);
    session_->pumpFor(100);
    const std::uint32_t paused = session_->lastPosition();
    const std::size_t before = session_->positions().size();

    session_->send(NQTCMD_SET_STREAMS, 1, 1);
    session_->send(NQTCMD_STEP, 1000);
    ASSERT_TRUE(session_->pumpUntil([&] { return session_->positions().size() > before; }, 1000));
    const Notification jump = session_->positions()[before];
    EXPECT_NEAR(double(jump.wParam), double(paused + 1000), 30.0);
    ASSERT_TRUE(jump.shownFrame.has_value());
    EXPECT_NEAR(double(*jump.shownFrame * options_.frameMs), double(jump.wParam), kToleranceMs);

    const auto stopped = session_->waitStopped(options_.durationMs + 5000);
    ASSERT_TRUE(stopped.has_value()) << "playback did not go on to the end";
    EXPECT_EQ(stopped->lParam, 0);
    expectPositionsWithin(0, options_.durationMs);
    expectPicturesOnTime(jump.tick);
}

TEST_F(Playback, AStepPastTheEndStopsAtTheEnd) {
    open();
    session_->play(0, 0);
    ASSERT_TRUE(session_->pumpUntil([&] { return session_->lastPosition() >= 1500; }, 5000));
    session_->send(NQTCMD_PAUSE);
    session_->pumpFor(50);
    session_->send(NQTCMD_SET_STREAMS, 1, 1);
    session_->send(NQTCMD_STEP, 5000);
    const auto stopped = session_->waitStopped(2000);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->wParam, 0u);
    EXPECT_EQ(stopped->lParam, 0);
    expectPositionsWithin(0, options_.durationMs);
    EXPECT_TRUE(session_->pumpUntil([&] { return session_->viewCentre() == kBackground; }, 1000));
}

// The editor shows the picture at t with a one-millisecond stretch, screen only, without
// notifications.
TEST_F(Playback, AOneMillisecondStretchShowsThePictureOfItsTime) {
    struct Case {
        std::uint32_t time;
        std::optional<std::uint32_t> frame; // nullopt: the background
    };
    for (const Case c : {Case{1500, 15}, Case{2950, 29}, Case{0, std::nullopt}}) {
        SCOPED_TRACE(c.time);
        hearInto("heard-" + std::to_string(c.time) + ".wav");
        open();
        session_->send(NQTCMD_SET_NOTIFY, 0);
        session_->send(NQTCMD_SET_STREAMS, 1, 0);
        session_->send(NQTCMD_PLAY, c.time, c.time + 1);
        if (c.frame) {
            EXPECT_TRUE(session_->pumpUntil([&] { return session_->viewFrame() == c.frame; }, 1000))
                << "shows " << ::testing::PrintToString(session_->viewFrame());
        } else {
            session_->pumpFor(300);
            EXPECT_EQ(session_->viewCentre(), kBackground);
        }
        session_->pumpFor(100);
        EXPECT_TRUE(session_->notifications().empty());
        session_.reset();
    }
}

} // namespace
} // namespace norvi::test
