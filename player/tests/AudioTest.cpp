// Feeding audio records, the narration recorder, speech conversion and the envelope builder.
#include "PlayerFixture.h"
#include "PlayerProbe.h"
#include "RecordAudio.h"
#include "platform/Clock.h"
#include "speechcodec/Wave.h"
#include "testsupport/AudioPacket.h"
#include "testsupport/FileBytes.h"
#include "testsupport/Signal.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace norvi::nqt::test {
namespace {

using Item = ScriptedReader::Item;

std::vector<std::uint8_t> speech(std::size_t firstFrame, int packets = 1) {
    return norvi::test::speechPayload(norvi::test::Signal::speech(5), firstFrame, packets);
}

class FeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("NORVI_AUDIO", "null", 1);
        table_ = host_.table();
        player_ = std::make_unique<PlayerProbe>(table_);
        player_->MakeAudio();
    }
    TestHost host_;
    NqtHostTable table_{};
    std::unique_ptr<PlayerProbe> player_;
    ScriptedReader reader_;
};

TEST_F(FeedTest, ResyncCutsTheRecordToThePosition) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> payload;
        std::uint32_t version;
        std::uint32_t position;
        bool starved;
        bool resyncLeft;
    };
    std::vector<std::uint8_t> twoPackets = fakePacket(390, 300, 390);
    const auto second = fakePacket(390, 300, 390);
    twoPackets.insert(twoPackets.end(), second.begin(), second.end());
    std::vector<std::uint8_t> claimsTooMuch = fakePacket(390, 300, 390);
    const auto longer = fakePacket(2000, 300, 100); // says 2000 bytes, holds 100
    claimsTooMuch.insert(claimsTooMuch.end(), longer.begin(), longer.end());
    const Case cases[] = {
        {"cutInside", twoPackets, 0x700, 1300, false, false},
        // The position lies before the sound: the record waits for its time, whole.
        {"positionBehind", twoPackets, 0x700, 900, true, false},
        // The cut lands beyond the record's data: nothing queued, the next record is cut.
        {"cutPastTheData", claimsTooMuch, 0x700, 1600, false, true},
        // Records of the old format are passed whole and never cut.
        {"oldFormat", claimsTooMuch, 0x5FF, 1600, false, true},
    };
    for (const Case& c : cases) {
        player_ = std::make_unique<PlayerProbe>(table_);
        player_->MakeAudio();
        reader_ = ScriptedReader{};
        reader_.version = c.version;
        reader_.audio = {Item{600, c.payload, false}};
        player_->AttachReader(&reader_);
        player_->SetAudioClock(1000);
        player_->SetPosition(c.position);
        player_->SetResync(true);
        player_->FeedAudio();
        EXPECT_EQ(player_->starved(), c.starved) << c.name;
        EXPECT_EQ(player_->resync(), c.resyncLeft) << c.name;
        EXPECT_EQ(player_->audioClock(), 1600u) << c.name; // the whole delay in every case
        EXPECT_TRUE(player_->playAudio()) << c.name;
    }
}

TEST_F(FeedTest, SilenceIsNotHandedOnAndTheEndStopsTheStream) {
    reader_.audio = {Item{300, {}, false}};
    player_->AttachReader(&reader_);
    player_->SetAudioClock(0);
    player_->FeedAudio();
    EXPECT_FALSE(player_->starved()); // nothing waits
    EXPECT_EQ(player_->audioClock(), 300u);
    EXPECT_TRUE(player_->playAudio());
    player_->FeedAudio();
    EXPECT_FALSE(player_->playAudio());
    EXPECT_EQ(player_->audioClock(), 300u);
}

TEST_F(FeedTest, SoundWaitsForItsTimeAfterSilenceAndFollowsOnAfterSound) {
    struct Case {
        const char* name;
        std::vector<Item> records;
        std::uint32_t soundAt; // where the last record's sound begins
    };
    const auto packet = [] { return fakePacket(390, 300, 390); };
    const Case cases[] = {
        // A silence record longer than the library fills, then speech.
        {"afterLongSilence", {Item{5010, {}, false}, Item{300, packet(), false}}, 5010},
        // Speech that starts late in its record: the sound lies at the end of the span.
        {"lateInItsRecord", {Item{2900, packet(), false}}, 2600},
        // A silence of 5 s kept in place by an edit, after speech.
        {"afterSpeechAndSilence",
         {Item{300, packet(), false}, Item{5000, {}, false}, Item{300, packet(), false}},
         5300},
    };
    for (const Case& c : cases) {
        player_ = std::make_unique<PlayerProbe>(table_);
        player_->MakeAudio();
        reader_ = ScriptedReader{};
        reader_.version = 0x700;
        reader_.audio = c.records;
        player_->AttachReader(&reader_);
        player_->SetPosition(0);
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            player_->FeedAudio();
        }
        ASSERT_TRUE(player_->playAudio()) << c.name;
        player_->SetPosition(c.soundAt - 1);
        player_->FeedAudio();
        EXPECT_TRUE(player_->starved()) << c.name << ": handed on before its time";
        player_->SetPosition(c.soundAt);
        player_->FeedAudio();
        EXPECT_FALSE(player_->starved()) << c.name << ": not handed on at its time";
    }
    // A record that follows the queued sound within the gap the library fills goes at once.
    player_ = std::make_unique<PlayerProbe>(table_);
    player_->MakeAudio();
    reader_ = ScriptedReader{};
    reader_.version = 0x700;
    reader_.audio = {Item{300, fakePacket(390, 300, 390), false}, Item{2000, {}, false},
                     Item{300, fakePacket(390, 300, 390), false}};
    player_->AttachReader(&reader_);
    player_->SetPosition(0);
    for (int i = 0; i < 3; ++i) {
        player_->FeedAudio();
        EXPECT_FALSE(player_->starved()) << i;
    }
}

TEST_F(FeedTest, ConvertToPcmNeedsTheAudioComponent) {
    const auto payload = speech(0);
    std::uint32_t length = 0;
    std::uint32_t value = 8000;
    std::uint32_t rate = 0;
    void* pcm = player_->ConvertToPcm(2, payload.data(), payload.size(), &length, &value, &rate);
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(length, 4800u); // 300 ms at 8 kHz, 16 bits
    EXPECT_EQ(rate, 8000u);
    std::free(pcm); // what ATReleaseMem does
    player_->ReleaseAudio();
    EXPECT_EQ(player_->ConvertToPcm(2, payload.data(), payload.size(), &length, &value, &rate),
              nullptr);
}

TEST_F(FeedTest, BuildVolumeFillsTheEnvelopeAlsoWhenTheAudioEndsEarly) {
    for (int i = 0; i < 20; ++i) {
        reader_.screen.push_back(Item{100, colourPayload(recordColour(i)), false});
    }
    // 900 ms of speech for a 2000 ms recording.
    reader_.audio = {Item{300, speech(0), false}, Item{300, speech(10), false},
                     Item{300, speech(20), false}};
    player_->AttachReader(&reader_);
    player_->SetIdleScan(true);
    EXPECT_EQ(player_->BuildVolume(0, 2000), 1);
    EXPECT_EQ(player_->volume().covered(), 2000u);
    player_->volume().SetDuration(2000);
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    EXPECT_EQ(player_->volume().GetMissingRange(&from, &to), 0); // the scan is done
    std::uint32_t count = 0;
    const std::uint16_t* levels = player_->GetVolumeLevels(0, 2000, &count);
    ASSERT_NE(levels, nullptr);
    ASSERT_EQ(count, 16u);
    int loud = 0;
    for (std::uint32_t i = 0; i < 7; ++i) {
        loud += levels[i] > 0 ? 1 : 0;
    }
    EXPECT_GT(loud, 0);
    for (std::uint32_t i = 8; i < 16; ++i) {
        EXPECT_EQ(levels[i], 0) << i; // after the speech
    }
    EXPECT_EQ(player_->BuildVolume(0, 50), 0);
    EXPECT_EQ(player_->BuildVolume(500, 500), 0);
}

TEST(RecordAudio, StartRefusesWhatItCannotRecordInto) {
    CRecordAudio recorder;
    MessageWindow window;
    norvi::test::TempDir dir;
    const std::u16string path = dir.wpath("n.nra");
    EXPECT_EQ(recorder.Start(0, path.c_str()), 0);
    EXPECT_EQ(recorder.Start(window.handle(), nullptr), 0);
    // A path that only fits cut would name another file.
    const std::u16string longPath = dir.wpath(std::string(300, 'a') + ".nra");
    EXPECT_EQ(recorder.Start(window.handle(), longPath.c_str()), 0);
    EXPECT_FALSE(os::fileExists(longPath.substr(0, 259)));
}

TEST(RecordAudio, WritesEachBlockAfterThirtyZeroBytesAndReportsIt) {
    // Without the library's thread: the blocks come straight in.
    setenv("NORVI_AUDIO", "null", 1);
    CRecordAudio recorder;
    MessageWindow window;
    norvi::test::TempDir dir;
    const std::u16string path = dir.wpath("n.nra");
    ASSERT_EQ(recorder.Start(window.handle(), path.c_str()), 1);
    const auto block = speech(0, 2);
    recorder.WriteAudio(block.data(), static_cast<std::uint32_t>(block.size()), 77777);
    recorder.WriteAudio(nullptr, 10, 1);
    recorder.WriteAudio(block.data(), 0, 1);
    recorder.Stop(true);
    recorder.WriteAudio(block.data(), static_cast<std::uint32_t>(block.size()), 78); // closed
    window.PumpFor(20);
    const auto data = window.Received(NQTMSG_DUB_DATA);
    // The library's own blocks may come too (a silent input); ours is the one of 600 ms.
    // The library's value is not passed on as the level.
    const auto ours =
        std::find_if(data.begin(), data.end(), [](const auto& m) { return m.wParam == 600u; });
    ASSERT_NE(ours, data.end());
    EXPECT_NE(ours->lParam, 77777);
    EXPECT_LE(ours->lParam, 32767);
    EXPECT_EQ(window.Count(NQTMSG_DUB_STOPPED), 1u);
    const auto bytes = norvi::test::readFileBytes(dir.path("n.nra"));
    ASSERT_GE(bytes.size(), 30 + block.size());
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 30),
              std::vector<std::uint8_t>(30, 0));
}

// Narration through the library's file devices: the input is a tone.
class NarrationTest : public PlayerFixture {
protected:
    const char* AudioDevice() override {
        const std::string in = dir_.path("in.wav");
        std::vector<std::int16_t> tone(8000 * 6);
        for (std::size_t i = 0; i < tone.size(); ++i) {
            tone[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / 8000.0));
        }
        EXPECT_EQ(norvi::speech::writeWave(in, tone), "");
        device_ = "wav:" + dir_.path("out.wav") + "," + in;
        return device_.c_str();
    }
    std::string device_;
};

TEST_F(NarrationTest, RecordsWhileTheStretchPlaysAndStopsWithIt) {
    AttachRecording({.screenRecords = 20});
    Cmd(NQTCMD_SET_IDLE_SCAN, 0);
    MessageWindow panel;
    const std::u16string path = dir_.wpath("narration.nra");
    const std::uint32_t start = os::tickCount();
    Cmd(NQTCMD_DUB_START, panel.handle(), reinterpret_cast<std::uintptr_t>(path.c_str()));
    EXPECT_TRUE(player_->dubbing());
    EXPECT_FALSE(player_->hasAudio()); // audio playback is released while dubbing
    PlayRange(0, 1500, true, false, true);
    EXPECT_EQ(notify_.Count(NQTMSG_STARTED), 0u); // no start notice for a narration
    ASSERT_TRUE(WaitStopped());
    ASSERT_TRUE(panel.PumpUntil([&] { return panel.Count(NQTMSG_DUB_STOPPED) == 1; }, 3000));
    const std::uint32_t recordedMs = os::tickCount() - start;
    EXPECT_FALSE(player_->dubbing());
    Cmd(NQTCMD_DUB_STOP);
    panel.PumpFor(50);
    EXPECT_EQ(panel.Count(NQTMSG_DUB_STOPPED), 1u); // DUB_STOP itself sends none

    const auto bytes = norvi::test::readFileBytes(dir_.path("narration.nra"));
    ASSERT_GT(bytes.size(), 30u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 30),
              std::vector<std::uint8_t>(30, 0));
    const std::span<const std::uint8_t> packets(bytes.data() + 30, bytes.size() - 30);
    const auto frames = norvi::test::audioPayloadFrames(packets);
    const std::uint32_t fileMs = static_cast<std::uint32_t>(frames.size()) * 30;
    std::uint32_t reportedMs = 0;
    for (const auto& m : panel.Received(NQTMSG_DUB_DATA)) {
        reportedMs += static_cast<std::uint32_t>(m.wParam);
    }
    EXPECT_EQ(reportedMs, fileMs);
    // Each report carries the input's level: the tone's peak of about 8000, not the time
    // recorded so far.
    int loud = 0;
    for (const auto& m : panel.Received(NQTMSG_DUB_DATA)) {
        EXPECT_LE(m.lParam, 32767);
        loud += m.lParam > 4000 && m.lParam < 12000 ? 1 : 0;
    }
    EXPECT_GT(loud, 2);
    EXPECT_GE(fileMs, 1200u);
    EXPECT_LE(fileMs, recordedMs + 300);
    // What was recorded is the tone.
    const auto pcm = norvi::test::decodeAudioPayload(packets);
    double energy = 0;
    for (const std::int16_t s : pcm) {
        energy += double(s) * s;
    }
    EXPECT_GT(std::sqrt(energy / double(pcm.size())), 1000.0);
    // Playback can start again without dubbing: the audio component comes back.
    PlayRange(0, 300, true, true, true);
    EXPECT_TRUE(player_->hasAudio());
    ASSERT_TRUE(WaitStopped());
}

TEST_F(NarrationTest, DubStopEndsTheNarrationWithoutItsNotification) {
    AttachRecording({.screenRecords = 30});
    MessageWindow panel;
    const std::u16string path = dir_.wpath("narration.nra");
    Cmd(NQTCMD_DUB_START, panel.handle(), reinterpret_cast<std::uintptr_t>(path.c_str()));
    PlayRange(0, 3000, true, false, true);
    ASSERT_TRUE(panel.PumpUntil([&] { return panel.Count(NQTMSG_DUB_DATA) >= 2; }, 4000));
    Cmd(NQTCMD_DUB_PAUSE);
    EXPECT_FALSE(player_->playing());
    Cmd(NQTCMD_DUB_RESUME);
    EXPECT_TRUE(player_->playing());
    Cmd(NQTCMD_DUB_STOP);
    EXPECT_FALSE(player_->dubbing());
    EXPECT_FALSE(player_->playing());
    ASSERT_TRUE(notify_.PumpUntil([&] { return notify_.Count(NQTMSG_STOPPED) == 1; }, 1000));
    panel.PumpFor(100);
    EXPECT_EQ(panel.Count(NQTMSG_DUB_STOPPED), 0u);
    const auto bytes = norvi::test::readFileBytes(dir_.path("narration.nra"));
    ASSERT_GT(bytes.size(), 30u);
    EXPECT_NO_THROW(norvi::test::audioPayloadFrames(
        std::span<const std::uint8_t>(bytes.data() + 30, bytes.size() - 30)));
}

} // namespace
} // namespace norvi::nqt::test
