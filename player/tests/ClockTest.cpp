// The timer thread and the clock's corrections towards the audio output.
#include "platform/Clock.h"

#include "PlayerProbe.h"
#include "TestHost.h"
#include "TimerEx.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace norvi::nqt::test {
namespace {

class RecordingHandler : public ITimerHandler {
public:
    void OnTimer(std::uint32_t id) override {
        {
            std::lock_guard guard(mutex);
            ids.push_back(id);
        }
        inside = true;
        if (throwOnce.exchange(false)) {
            inside = false;
            throw std::runtime_error("tick failed");
        }
        if (holdMs > 0) {
            os::sleepMs(holdMs);
        }
        ++finished;
        inside = false;
    }
    std::vector<std::uint32_t> Ids() {
        std::lock_guard guard(mutex);
        return ids;
    }

    std::mutex mutex;
    std::vector<std::uint32_t> ids;
    std::atomic<bool> inside{false};
    std::atomic<bool> throwOnce{false};
    std::atomic<std::uint32_t> holdMs{0};
    std::atomic<int> finished{0};
};

void waitFor(const std::function<bool()>& pred, std::uint32_t timeoutMs = 5000) {
    const std::uint32_t start = os::tickCount();
    while (!pred() && os::tickCount() - start < timeoutMs) {
        os::sleepMs(2);
    }
}

TEST(TimerEx, FiresEachIdentifierByItsPeriodInAscendingOrder) {
    RecordingHandler h;
    CTimerEx timer(&h, 10);
    timer.Register(1001, 10);
    timer.Register(7, 10);
    ASSERT_TRUE(timer.Start());
    EXPECT_FALSE(timer.Start()); // already running
    waitFor([&] { return h.Ids().size() >= 10; });
    timer.Stop();
    const auto ids = h.Ids();
    ASSERT_GE(ids.size(), 10u);
    // A pass that fires both fires 7 first.
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
        if (ids[i] == 1001) {
            EXPECT_NE(ids[i + 1], 1001u) << "1001 fired twice in a row at " << i;
        }
    }
}

TEST(TimerEx, StopWaitsForTheTickInProgressAndNoneFollows) {
    RecordingHandler h;
    h.holdMs = 300;
    CTimerEx timer(&h, 10);
    timer.Register(1001, 10);
    timer.Start();
    waitFor([&] { return h.inside.load(); });
    ASSERT_TRUE(h.inside);
    timer.Stop();
    EXPECT_FALSE(h.inside); // the tick ran to its end, nobody cut it off
    EXPECT_EQ(h.finished, 1);
    const std::size_t calls = h.Ids().size();
    os::sleepMs(50);
    EXPECT_EQ(h.Ids().size(), calls);
    EXPECT_FALSE(timer.running());
}

TEST(TimerEx, AFailedTickLeavesTheNextOneToRun) {
    RecordingHandler h;
    h.throwOnce = true;
    CTimerEx timer(&h, 10);
    timer.Register(1001, 10);
    timer.Start();
    waitFor([&] { return h.finished >= 2; });
    timer.Stop();
    EXPECT_GE(h.finished, 2);
}

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("NORVI_AUDIO", "null", 1);
        table_ = host_.table();
        player_ = std::make_unique<PlayerProbe>(table_);
        player_->MakeAudio();
        player_->SetPlaying(true);
    }
    // Elapsed time of the clock is e ms from now.
    void Elapsed(std::uint32_t e) { player_->SetClockBase(os::tickCount() - e); }

    TestHost host_;
    NqtHostTable table_{};
    std::unique_ptr<PlayerProbe> player_;
};

TEST_F(ClockTest, UpdateClockFollowsTheWallClockOrIsPulledTowardsTheAudio) {
    struct Case {
        const char* name;
        std::uint32_t position, elapsed, heard;
        bool playAudio, starved;
        std::uint32_t stopAt;
        std::uint32_t want;
    };
    const Case cases[] = {
        {"noAudioPosition", 5000, 10000, 0, true, false, 0, 10000},
        {"audioOff", 5000, 10000, 4000, false, false, 0, 10000},
        {"starved", 5000, 10000, 4000, true, true, 0, 10000},
        {"inStep", 10000, 10000, 9900, true, false, 0, 10000},
        // The audio is ahead: the clock moves 100 ms forward.
        {"audioAhead", 10000, 10000, 12000, true, false, 0, 10100},
        // The clock is ahead of the audio: its advance is halved.
        {"audioBehind", 5000, 10000, 3000, true, false, 0, 7500},
        {"wallAheadOfAudio", 9000, 10000, 9500, true, false, 0, 9500},
        // ... except near the stop position.
        {"nearTheStop", 5000, 10000, 3000, true, false, 12000, 10000},
        {"farFromTheStop", 5000, 10000, 3000, true, false, 12200, 7500},
    };
    for (const Case& c : cases) {
        player_->SetPosition(c.position);
        player_->SetPlayAudioFlag(c.playAudio);
        player_->SetStarved(c.starved);
        player_->SetStopAt(c.stopAt);
        player_->Hear(c.heard);
        Elapsed(c.elapsed);
        player_->UpdateClock();
        // A few ms pass while the case runs.
        EXPECT_GE(player_->position(), c.want) << c.name;
        EXPECT_LE(player_->position(), c.want + 40) << c.name;
    }
}

TEST_F(ClockTest, AtPositionZeroTheClockRunsWhileNoSoundIsQueued) {
    // Speech that starts late must not hold the clock at 0: nothing has been handed to
    // the audio output, so there is nothing to wait for.
    player_->SetPosition(0);
    player_->Hear(0);
    Elapsed(500);
    player_->UpdateClock();
    EXPECT_GE(player_->position(), 500u);
    // Without the audio component the clock simply runs as well.
    player_->ReleaseAudio();
    player_->SetPosition(0);
    Elapsed(500);
    player_->UpdateClock();
    EXPECT_GE(player_->position(), 500u);
}

TEST_F(ClockTest, CatchUpJumpsTheScreenTowardsTheAudioInStepsOf1050) {
    ScriptedReader reader;
    for (int i = 0; i < 100; ++i) {
        reader.screen.push_back({100, colourPayload(recordColour(i)), false});
    }
    player_->AttachReader(&reader);
    player_->SetPosition(0);
    Elapsed(0);
    player_->Hear(5000);
    player_->CatchUpToAudio();
    // 0, 1050, 2100, 3150, 4200: then the audio is within 1050 ms.
    EXPECT_GE(player_->position(), 4200u);
    EXPECT_LE(player_->position(), 4240u);
    EXPECT_GE(player_->imageClock(), 4200u);
    EXPECT_LE(player_->imageClock(), 4400u);
    // The image shows the last record applied; a later one may wait, read but not due.
    const std::uint32_t applied = player_->imageClock() / 100 - (player_->holdsRecord() ? 2 : 1);
    EXPECT_EQ(host_.colour(), recordColour(applied));
}

} // namespace
} // namespace norvi::nqt::test
