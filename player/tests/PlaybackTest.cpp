// The clock, the scheduler and the notifications, on the timer thread with a real reader.
#include "PlayerFixture.h"
#include "PlayerProbe.h"
#include "platform/Clock.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>

namespace norvi::nqt::test {
namespace {

using Message = MessageWindow::Message;

class PlaybackTest : public PlayerFixture {
protected:
    void ExpectPositionsWithin(std::uint32_t limit) {
        for (const Message& m : notify_.Received(NQTMSG_POSITION)) {
            EXPECT_LE(m.wParam, limit);
        }
    }
    bool WaitPosition(std::uint32_t atLeast, std::uint32_t timeoutMs = 5000) {
        return notify_.PumpUntil(
            [&] {
                const auto p = notify_.Received(NQTMSG_POSITION);
                return !p.empty() && p.back().wParam >= atLeast;
            },
            timeoutMs);
    }
};

TEST_F(PlaybackTest, PlayFromZeroWithoutNotificationsOnlyClearsTheScreen) {
    AttachRecording({.screenRecords = 10});
    PlayRange(0, 0, true, true, false);
    EXPECT_EQ(host_->colour(), CNqtPlayer::kBackground);
    EXPECT_FALSE(player_->playing());
    EXPECT_FALSE(player_->started());
    notify_.PumpFor(150);
    EXPECT_FALSE(player_->playing());
    EXPECT_EQ(notify_.Count(NQTMSG_STARTED), 0u);
    EXPECT_EQ(notify_.Count(NQTMSG_POSITION), 0u);
    EXPECT_EQ(host_->colour(), CNqtPlayer::kBackground);
}

TEST_F(PlaybackTest, NaturalEndStopsWithKeepZeroAndClearsTheScreen) {
    struct Case {
        const char* name;
        PlayerRecording recording;
        bool audio;
    };
    const Case cases[] = {
        {"screenOnly", {.screenRecords = 10}, true},
        {"withSpeech", {.screenRecords = 10, .audioRecords = 3}, true},
        {"speechSwitchedOff", {.screenRecords = 10, .audioRecords = 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageWindow window;
        Cmd(NQTCMD_SET_NOTIFY_WINDOW, window.handle());
        AttachRecording(c.recording, c.name);
        const int decodesBefore = host_->decodes;
        PlayRange(0, 0, true, c.audio, true);
        EXPECT_EQ(window.Count(NQTMSG_STARTED), 1u); // sent while the command ran
        ASSERT_TRUE(WaitStopped(window));
        const auto stopped = window.Received(NQTMSG_STOPPED);
        ASSERT_EQ(stopped.size(), 1u);
        EXPECT_EQ(stopped[0].wParam, 0u); // no stop position
        EXPECT_EQ(stopped[0].lParam, 0);  // keep screen 0
        // The idle scan comes back after the stop and may already decode into the image.
        EXPECT_GE(host_->decodes - decodesBefore, 10);
        if (host_->decodes - decodesBefore == 10) {
            EXPECT_EQ(host_->colour(), CNqtPlayer::kBackground);
        }
        EXPECT_FALSE(player_->playing());
        EXPECT_FALSE(player_->started());
        EXPECT_TRUE(player_->idleScan());
        EXPECT_FALSE(player_->notifyEnabled());
        const auto positions = window.Received(NQTMSG_POSITION);
        EXPECT_FALSE(positions.empty());
        for (const Message& m : positions) {
            EXPECT_LE(m.wParam, 1000u);
        }
    }
}

TEST_F(PlaybackTest, StopPositionStopsWithKeepOneAndKeepsTheImage) {
    AttachRecording({.screenRecords = 15, .audioRecords = 5});
    PlayRange(0, 500, true, true, true);
    ASSERT_TRUE(WaitStopped());
    const auto stopped = notify_.Received(NQTMSG_STOPPED);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].wParam, 500u);
    EXPECT_EQ(stopped[0].lParam, 1);
    ExpectPositionsWithin(500);
    // The image stays: the record due at 400 ms, or the one due at the stop position when
    // a late tick found the clock already past it.
    const os::ColorRef shown = host_->colour();
    EXPECT_TRUE(shown == recordColour(3) || shown == recordColour(4)) << std::hex << shown;
    EXPECT_EQ(player_->stopAt(), 0u);
}

TEST_F(PlaybackTest, PlayFromTheMiddleStartsThere) {
    AttachRecording({.screenRecords = 20, .screenPerChunk = 5});
    PlayRange(1200, 1600, true, false, true);
    ASSERT_TRUE(WaitStopped());
    const auto positions = notify_.Received(NQTMSG_POSITION);
    ASSERT_FALSE(positions.empty());
    for (const Message& m : positions) {
        EXPECT_GE(m.wParam, 1200u);
        EXPECT_LE(m.wParam, 1600u);
    }
    // Due at 1500 ms, or at 1600 ms after a late tick.
    const os::ColorRef shown = host_->colour();
    EXPECT_TRUE(shown == recordColour(14) || shown == recordColour(15)) << std::hex << shown;
}

TEST_F(PlaybackTest, AStepPastTheEndStops) {
    AttachRecording({.screenRecords = 20});
    PlayRange(0, 0, true, false, true);
    ASSERT_TRUE(WaitPosition(100));
    Cmd(NQTCMD_SET_STREAMS, 1, 0);
    Cmd(NQTCMD_STEP, 5000);
    ASSERT_TRUE(WaitStopped());
    const auto stopped = notify_.Received(NQTMSG_STOPPED);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].lParam, 0);
    EXPECT_EQ(host_->colour(), CNqtPlayer::kBackground);
    EXPECT_FALSE(player_->playing());
    EXPECT_LE(player_->position(), player_->duration());
    ExpectPositionsWithin(2000);
}

TEST_F(PlaybackTest, AStepJumpsAndPlaysOn) {
    AttachRecording({.screenRecords = 30});
    PlayRange(0, 0, true, false, true);
    ASSERT_TRUE(WaitPosition(100));
    Cmd(NQTCMD_STEP, 1500);
    // The step's own report is at least the jump; playback goes on to the end.
    ASSERT_TRUE(WaitPosition(1600));
    ASSERT_TRUE(WaitStopped());
    EXPECT_EQ(notify_.Received(NQTMSG_STOPPED)[0].lParam, 0);
}

TEST_F(PlaybackTest, PauseKeepsThePositionAndResumeGoesOn) {
    AttachRecording({.screenRecords = 15});
    PlayRange(0, 0, true, false, true);
    ASSERT_TRUE(WaitPosition(300));
    Cmd(NQTCMD_PAUSE);
    EXPECT_FALSE(player_->playing());
    EXPECT_TRUE(player_->started());
    ASSERT_TRUE(notify_.PumpUntil([&] { return notify_.Count(NQTMSG_PAUSED) == 1; }, 1000));
    const std::uint32_t held = player_->position();
    notify_.PumpFor(200);
    EXPECT_EQ(player_->position(), held);
    Cmd(NQTCMD_RESUME);
    EXPECT_EQ(notify_.Count(NQTMSG_STARTED), 2u);
    ASSERT_TRUE(WaitStopped());
    EXPECT_EQ(notify_.Received(NQTMSG_STOPPED)[0].lParam, 0);
    ExpectPositionsWithin(1500);
}

TEST_F(PlaybackTest, StopCommandSendsStoppedAndKeepsTheScreen) {
    AttachRecording({.screenRecords = 30});
    PlayRange(0, 0, true, false, true);
    ASSERT_TRUE(WaitPosition(300));
    Cmd(NQTCMD_STOP, 1, 0);
    const auto stopped = notify_.Received(NQTMSG_STOPPED);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].lParam, 1);
    EXPECT_NE(host_->colour(), CNqtPlayer::kBackground);
    EXPECT_FALSE(player_->playing());
    EXPECT_FALSE(player_->idleScan()); // b = 0
    EXPECT_EQ(player_->position(), 0u);
}

TEST_F(PlaybackTest, SetNotifyWhilePlayingStopsWithoutTellingTheWindow) {
    AttachRecording({.screenRecords = 30});
    PlayRange(0, 0, true, false, true);
    ASSERT_TRUE(WaitPosition(200));
    Cmd(NQTCMD_SET_NOTIFY, 1);
    EXPECT_FALSE(player_->playing());
    EXPECT_FALSE(player_->idleScan());
    notify_.PumpFor(100);
    EXPECT_EQ(notify_.Count(NQTMSG_STOPPED), 0u);
}

// A paused run ends at the next start's notification setting as a playing one does, so
// that the start does not sit out the waits for a run nothing would end; the new run then
// plays from where it was asked to.
TEST_F(PlaybackTest, SetNotifyEndsAPausedRunAndTheNextStartPlaysAtOnce) {
    AttachRecording({.screenRecords = 30});
    PlayRange(0, 0, true, false, true);
    ASSERT_TRUE(WaitPosition(200));
    Cmd(NQTCMD_PAUSE);
    ASSERT_TRUE(player_->started());
    Cmd(NQTCMD_SET_NOTIFY, 1);
    EXPECT_FALSE(player_->started());
    EXPECT_EQ(notify_.Count(NQTMSG_STOPPED), 0u);
    Cmd(NQTCMD_SET_STREAMS, 1, 0);
    Cmd(NQTCMD_PLAY, 2000, 0);
    EXPECT_TRUE(player_->started());
    ASSERT_TRUE(WaitPosition(2100));
    Cmd(NQTCMD_STOP, 0, 0);
}

TEST_F(PlaybackTest, TheStoppedNotificationWaitsABoundedTimeForTheWindow) {
    // The window's thread does not take messages while the timer thread sends the stopped
    // notification with the player's lock held: the send gives up and the stop completes.
    AttachRecording({.screenRecords = 3});
    PlayRange(0, 0, true, false, true);
    ASSERT_TRUE(player_->started());
    const std::uint32_t start = os::tickCount();
    while (player_->started() && os::tickCount() - start < 8000) {
        os::sleepMs(5);
    }
    EXPECT_FALSE(player_->started());
    EXPECT_EQ(notify_.Count(NQTMSG_STOPPED), 0u);
    // The lock is free again: a command that needs it goes through.
    Cmd(NQTCMD_SET_STREAMS, 0, 0);
    EXPECT_EQ(host_->colour(), CNqtPlayer::kBackground);
}

TEST_F(PlaybackTest, IdleScanBuildsThumbnailsAndLevels) {
    AttachRecording(
        {.screenRecords = 203, .screenPerChunk = 20, .audioRecords = 68, .audioPerChunk = 10});
    auto* media = reinterpret_cast<INrvRPMedia*>(Cmd(NQTCMD_GET_MEDIA));
    ASSERT_TRUE(notify_.PumpUntil(
        [&] {
            return player_->thumbnails().keys().size() == 3 && player_->volume().covered() >= 20250;
        },
        20000));
    EXPECT_EQ(player_->thumbnails().keys(), (std::vector<std::uint32_t>{0, 10000, 20000}));
    // Each thumbnail is the picture of its slot: the record 600 ms into it, or the last one.
    const std::pair<std::uint32_t, std::uint32_t> expected[] = {{0, 5}, {10000, 105}, {20000, 199}};
    for (const auto& [time, record] : expected) {
        std::uint32_t size = 0;
        const std::uint8_t* file = media->GetThumbnail(time, &size);
        ASSERT_NE(file, nullptr) << time;
        EXPECT_EQ(size, 14454u);
        EXPECT_EQ(os::rgb(file[56], file[55], file[54]), recordColour(record)) << time;
    }
    std::uint32_t count = 0;
    const std::uint16_t* levels = media->GetVolumeLevels(0, 20000, &count);
    ASSERT_NE(levels, nullptr);
    EXPECT_EQ(count, 160u);
    EXPECT_GT(*std::max_element(levels, levels + count), 0);
    // Nothing left to scan: the tick finds the store and the envelope complete.
    std::uint32_t from = 0, to = 0;
    EXPECT_EQ(player_->thumbnails().GetMissingRange(&from, &to), 0);
    EXPECT_EQ(player_->volume().GetMissingRange(&from, &to), 0);
}

TEST_F(PlaybackTest, CapturesAThumbnailWhilePlayingWithNotifications) {
    MessageWindow view;
    ASSERT_TRUE(os::setWindowSurface(view.handle(), 32, 24));
    Cmd(NQTCMD_SET_VIEW, view.handle(), 0);
    AttachRecording({.screenRecords = 15});
    Cmd(NQTCMD_SET_IDLE_SCAN, 0);
    Cmd(NQTCMD_CLEAR_THUMBNAILS);
    PlayRange(0, 0, true, false, true);
    ASSERT_TRUE(WaitPosition(900));
    Cmd(NQTCMD_STOP, 1, 0); // no idle scan afterwards
    EXPECT_EQ(player_->thumbnails().keys(), (std::vector<std::uint32_t>{0}));
    std::uint32_t size = 0;
    const std::uint8_t* file = player_->GetThumbnail(0, &size);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(os::rgb(file[56], file[55], file[54]), recordColour(5)); // the image at 600 ms
    // The view window got the pictures.
    bool painted = false;
    os::withWindowSurface(view.handle(),
                          [&](const os::Bitmap& b) { painted = b.pixel(0, 0) != 0; });
    EXPECT_TRUE(painted);
}

TEST_F(PlaybackTest, SwitchingTheIdleScanOnNeverWaitsForTheLock) {
    AttachRecording({.screenRecords = 20});
    Cmd(NQTCMD_SET_IDLE_SCAN, 0);
    os::RecursiveMutex& lock = PlayerProbe::LockOf(*player_);
    lock.lock(); // as a scan tick of a long recording holds it
    auto done = std::async(std::launch::async, [&] { Cmd(NQTCMD_SET_IDLE_SCAN, 1); });
    const bool returned = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    lock.unlock();
    done.wait();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(player_->idleScan());
}

} // namespace
} // namespace norvi::nqt::test
