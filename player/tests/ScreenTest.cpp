// Applying screen records, clearing, painting and the thumbnail builder.
#include "PlayerProbe.h"
#include "TestHost.h"
#include "platform/Clock.h"
#include "platform/Window.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>

namespace norvi::nqt::test {
namespace {

using Item = ScriptedReader::Item;

Item screenItem(std::uint32_t delay, os::ColorRef colour, std::size_t length = 24,
                bool reset = false) {
    return Item{delay, length == 0 ? std::vector<std::uint8_t>{} : colourPayload(colour, length),
                reset};
}

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("NORVI_AUDIO", "null", 1);
        table_ = host_.table();
        player_ = std::make_unique<PlayerProbe>(table_);
        ASSERT_TRUE(os::setWindowSurface(view_.handle(), 32, 24));
    }
    void TearDown() override {
        player_.reset();
        os::processMessages();
    }
    os::ColorRef ViewPixel(int x, int y) {
        os::ColorRef c = 0;
        os::withWindowSurface(view_.handle(), [&](const os::Bitmap& b) { c = b.pixel(x, y); });
        return c;
    }

    TestHost host_;
    NqtHostTable table_{};
    std::unique_ptr<PlayerProbe> player_;
    ScriptedReader reader_;
    MessageWindow view_;
};

TEST_F(ScreenTest, ARecordDueAtThePositionIsAppliedWhenReadButWhenHeldOnlyAfterIt) {
    reader_.screen = {screenItem(100, os::rgb(1, 0, 0)), screenItem(100, os::rgb(2, 0, 0)),
                      screenItem(100, os::rgb(3, 0, 0))};
    player_->AttachReader(&reader_);
    player_->SetPlaying(true);
    player_->SetPosition(100);
    EXPECT_EQ(player_->ProcessImage(0), 1); // read now, due exactly now
    EXPECT_EQ(host_.colour(), os::rgb(1, 0, 0));
    EXPECT_EQ(player_->ProcessImage(0), 0); // due at 200: held
    EXPECT_TRUE(player_->holdsRecord());
    player_->SetPosition(200);
    EXPECT_EQ(player_->ProcessImage(0), 0); // held from before: not yet
    EXPECT_EQ(host_.colour(), os::rgb(1, 0, 0));
    player_->SetPosition(201);
    EXPECT_EQ(player_->ProcessImage(0), 1);
    EXPECT_EQ(host_.colour(), os::rgb(2, 0, 0));
    EXPECT_EQ(player_->imageClock(), 200u);
    player_->SetPosition(1000);
    EXPECT_EQ(player_->ProcessImage(0), 1);
    EXPECT_EQ(player_->ProcessImage(0), 0); // the end of the stream
    EXPECT_FALSE(player_->showImages());
    player_->SetPlaying(false);
    EXPECT_EQ(player_->ProcessImage(0), 0);
}

TEST_F(ScreenTest, EveryChangeIsPresentedOnceTheDueRecordsAreApplied) {
    struct Case {
        const char* name;
        Item item;
        bool presented;
    };
    // Small records and records without a delay change the picture as much as any other.
    const Case cases[] = {
        {"ordinary", screenItem(100, os::rgb(9, 0, 0), 21), true},
        {"noDelay", screenItem(0, os::rgb(9, 0, 0), 24), true},
        {"small", screenItem(100, os::rgb(9, 0, 0), 20), true},
        {"longStill", screenItem(1001, 0, 0), true},
        {"shortStill", screenItem(1000, 0, 0), false},
    };
    player_->SetView(view_.handle(), nullptr);
    for (const Case& c : cases) {
        reader_ = ScriptedReader{};
        reader_.screen = {c.item};
        player_->AttachReader(&reader_);
        player_->SetPlaying(true);
        player_->SetPosition(5000);
        const int presents = host_.presents;
        const int pairs = host_.withPair;
        EXPECT_EQ(player_->ProcessImage(1), 1) << c.name;
        EXPECT_EQ(host_.presents, presents) << c.name << ": presented before the rest is due";
        player_->PresentChanges();
        EXPECT_EQ(host_.presents - presents, c.presented ? 1 : 0) << c.name;
        EXPECT_EQ(host_.withPair - pairs, c.presented ? 1 : 0) << c.name;
        // Without paint nothing is presented.
        reader_ = ScriptedReader{};
        reader_.screen = {c.item};
        player_->AttachReader(&reader_);
        player_->SetPlaying(true);
        EXPECT_EQ(player_->ProcessImage(0), 1) << c.name;
        player_->PresentChanges();
        EXPECT_EQ(host_.presents - presents, c.presented ? 1 : 0) << c.name;
    }
}

TEST_F(ScreenTest, ADelayZeroRecordShowsAtItsTimeNotWithTheNextDelay) {
    // A key picture of delay 0 followed by small updates: the picture of 0 ms shows while
    // the clock is still before the next record.
    reader_.screen = {screenItem(0, os::rgb(70, 0, 0), 200), screenItem(500, os::rgb(80, 0, 0), 8)};
    player_->AttachReader(&reader_);
    player_->SetView(view_.handle(), nullptr);
    player_->SetPlaying(true);
    // The loop reads the position from the clock.
    player_->SetClockBase(os::tickCount() - 10);
    player_->SetPosition(10);
    player_->AdvanceImages();
    EXPECT_EQ(ViewPixel(5, 5), os::rgb(70, 0, 0));
    player_->SetClockBase(os::tickCount() - 510);
    player_->SetPosition(510);
    player_->AdvanceImages();
    EXPECT_EQ(ViewPixel(5, 5), os::rgb(80, 0, 0));
}

TEST_F(ScreenTest, PaintingGoesToTheViewUnlessExcludedOrEmpty) {
    player_->SetView(view_.handle(), nullptr);
    const auto playOne = [&](os::ColorRef colour) {
        reader_ = ScriptedReader{};
        reader_.screen = {screenItem(100, colour)};
        player_->AttachReader(&reader_);
        player_->SetPlaying(true);
        player_->SetPosition(5000);
        player_->ProcessImage(1);
        player_->PresentChanges();
    };
    playOne(os::rgb(200, 10, 10));
    EXPECT_EQ(ViewPixel(5, 5), os::rgb(200, 10, 10));

    player_->SetExcludedWindow(view_.handle());
    playOne(os::rgb(10, 200, 10));
    EXPECT_EQ(host_.colour(), os::rgb(10, 200, 10));
    EXPECT_EQ(ViewPixel(5, 5), os::rgb(200, 10, 10)); // untouched
    player_->SetExcludedWindow(0);

    MessageWindow bare; // no surface: an empty client area
    player_->SetView(bare.handle(), nullptr);
    const int gets = host_.withPair;
    playOne(os::rgb(10, 10, 200));
    EXPECT_EQ(host_.withPair, gets);
}

TEST_F(ScreenTest, ScreenResetClearsBeforeTheRecordIsApplied) {
    reader_.screen = {screenItem(100, os::rgb(5, 5, 5)), screenItem(100, 0, 0, true)};
    player_->AttachReader(&reader_);
    player_->SetPlaying(true);
    player_->SetPosition(1000);
    EXPECT_EQ(player_->ProcessImage(0), 1);
    EXPECT_EQ(host_.colour(), os::rgb(5, 5, 5));
    player_->SetScreenCleared(true); // a stale mark must not stop the reset
    EXPECT_EQ(player_->ProcessImage(0), 1);
    EXPECT_EQ(host_.colour(), CNqtPlayer::kBackground);
}

TEST_F(ScreenTest, ClearScreenFillsOnceUntilMarkedAgain) {
    host_.image.fill({0, 0, 64, 48}, os::rgb(1, 2, 3));
    player_->ClearScreen();
    EXPECT_EQ(host_.colour(), os::rgb(0, 128, 128));
    EXPECT_EQ(host_.image.pixel(63, 47), os::rgb(0, 128, 128));
    EXPECT_TRUE(player_->screenCleared());
    host_.image.fill({0, 0, 64, 48}, os::rgb(1, 2, 3));
    player_->ClearScreen();
    EXPECT_EQ(host_.colour(), os::rgb(1, 2, 3));
    player_->SetScreenCleared(false);
    // With another bitmap selected in the host's context the image is still what is filled,
    // and the context gets its bitmap back.
    os::Bitmap other(8, 8);
    host_.dc.select(&other);
    player_->ClearScreen();
    EXPECT_EQ(host_.colour(), os::rgb(0, 128, 128));
    EXPECT_EQ(host_.dc.selected(), &other);
    EXPECT_EQ(other.pixel(0, 0), 0u);
    host_.dc.select(&host_.image);
}

TEST_F(ScreenTest, RepaintPassesThePairForFlagZeroOnly) {
    player_->SetView(view_.handle(), nullptr);
    player_->SetIdleScan(false);
    host_.image.fill({0, 0, 64, 48}, os::rgb(7, 8, 9));
    player_->Repaint(0);
    EXPECT_EQ(host_.withPair, 1);
    EXPECT_EQ(ViewPixel(31, 23), os::rgb(7, 8, 9));
    player_->Repaint(1);
    EXPECT_EQ(host_.withoutPair, 1);
    EXPECT_EQ(host_.presents, 2);
    // While the idle scan runs nothing is painted, but the image is still finished.
    player_->SetIdleScan(true);
    player_->Repaint(0);
    EXPECT_EQ(host_.withPair, 1);
    EXPECT_EQ(host_.presents, 3);
}

TEST_F(ScreenTest, WithABackBufferTheImageIsScaledTwice) {
    setenv("NORVI_SCREEN_SIZE", "128x96", 1);
    // Left half red, right half blue.
    host_.image.fill({0, 0, 32, 48}, os::rgb(255, 0, 0));
    host_.image.fill({32, 0, 64, 48}, os::rgb(0, 0, 255));
    os::Bitmap backBitmap(128, 96);
    backBitmap.fill({0, 0, 128, 96}, os::rgb(0, 255, 0));
    os::DeviceContext back;
    back.select(&backBitmap);
    player_->SetIdleScan(false);

    player_->SetView(view_.handle(), nullptr);
    player_->Repaint(0);
    EXPECT_EQ(backBitmap.pixel(10, 10), os::rgb(0, 255, 0)); // not used without being set
    EXPECT_EQ(ViewPixel(2, 2), os::rgb(255, 0, 0));
    EXPECT_EQ(ViewPixel(29, 21), os::rgb(0, 0, 255));

    view_.PumpFor(0);
    os::setWindowSurface(view_.handle(), 32, 24); // black again
    player_->SetView(view_.handle(), &back);
    player_->Repaint(0);
    // First to the screen's size in the back buffer, then from there to the window.
    EXPECT_EQ(backBitmap.pixel(10, 10), os::rgb(255, 0, 0));
    EXPECT_EQ(backBitmap.pixel(120, 90), os::rgb(0, 0, 255));
    EXPECT_EQ(ViewPixel(2, 2), os::rgb(255, 0, 0));
    EXPECT_EQ(ViewPixel(29, 21), os::rgb(0, 0, 255));
    unsetenv("NORVI_SCREEN_SIZE");
}

TEST_F(ScreenTest, EachThumbnailIsTheLastPicturePaintedForItsSlot) {
    const os::ColorRef a = os::rgb(10, 0, 0), b = os::rgb(20, 0, 0), small = os::rgb(30, 0, 0),
                       late = os::rgb(40, 0, 0), end = os::rgb(50, 0, 0);
    // A small record changes the image without being painted; a long pause passes two
    // slots, which keep the picture before it; the last slot lies within 600 ms of the end.
    reader_.screen = {screenItem(100, a), screenItem(400, b), screenItem(100, small, 10),
                      screenItem(25000, late), screenItem(4500, end)};
    player_->AttachReader(&reader_);
    player_->SetDuration(30100);
    player_->thumbnails().Reset();
    player_->thumbnails().SetDuration(30100);
    EXPECT_EQ(player_->BuildThumbnails(0, 30100), 1);
    EXPECT_EQ(player_->thumbnails().keys(), (std::vector<std::uint32_t>{0, 10000, 20000, 30000}));
    const auto thumbnail = [&](std::uint32_t time) {
        std::uint32_t size = 0;
        const std::uint8_t* f = player_->GetThumbnail(time, &size);
        return f != nullptr ? os::rgb(f[56], f[55], f[54]) : os::ColorRef(0xFFFFFFFF);
    };
    EXPECT_EQ(thumbnail(0), b);
    EXPECT_EQ(thumbnail(10000), b);
    EXPECT_EQ(thumbnail(20000), late);
    EXPECT_EQ(thumbnail(30000), end);
}

TEST_F(ScreenTest, BuildThumbnailsWithoutAStoreFileEnds) {
    // Forty seconds of records; the store has no file, so no slot ever fills.
    for (int i = 0; i < 400; ++i) {
        reader_.screen.push_back(screenItem(100, recordColour(i)));
    }
    player_->AttachReader(&reader_);
    player_->SetDuration(40000);
    player_->thumbnails().SetDuration(40000);
    auto done = std::async(std::launch::async, [&] { return player_->BuildThumbnails(0, 40000); });
    const bool ended = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) {
        player_->SetIdleScan(false); // let it go before failing
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(done.get(), 1);
    EXPECT_TRUE(player_->thumbnails().keys().empty());
}

TEST_F(ScreenTest, TheScanLetsTheLockGoWhileItPauses) {
    // 400 s of records: forty thumbnails, each followed by a pause.
    for (int i = 0; i < 4000; ++i) {
        reader_.screen.push_back(screenItem(100, recordColour(i)));
    }
    player_->AttachReader(&reader_);
    player_->SetDuration(400000);
    player_->SetIdleScan(true);
    player_->thumbnails().Reset();
    player_->thumbnails().SetDuration(400000);
    auto build =
        std::async(std::launch::async, [&] { return player_->BuildThumbnails(0, 400000); });
    // Another thread gets the lock while the build is still under way.
    bool taken = false;
    while (!taken && build.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        if (player_->Lock().try_lock()) {
            taken = build.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
            // Switched off while the lock is ours: the build ends at its next pause.
            player_->SetIdleScan(false);
            player_->Lock().unlock();
        }
    }
    EXPECT_TRUE(taken);
    ASSERT_EQ(build.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(build.get(), 1);
    EXPECT_LT(player_->thumbnails().keys().size(), 40u);
}

TEST_F(ScreenTest, BuildThumbnailsRefusals) {
    EXPECT_EQ(player_->BuildThumbnails(0, 10000), 0); // no reader
    reader_.screen = {screenItem(100, 1)};
    player_->AttachReader(&reader_);
    EXPECT_EQ(player_->BuildThumbnails(5000, 5000), 0);
    EXPECT_EQ(player_->BuildThumbnails(0, 599), 0);
}

} // namespace
} // namespace norvi::nqt::test
