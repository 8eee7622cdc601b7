// Choosing the device, the wav: device's files, handles and the fixed answers.

#include "AudioFixtures.h"
#include "AudioLibrary.h"
#include "speechcodec/Wave.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace norvi::audio::test {
namespace {

using namespace std::chrono_literals;

void* positionCallback() {
    return reinterpret_cast<void*>(&PositionLog::callback);
}
void* packetCallback() {
    return reinterpret_cast<void*>(&PacketLog::callback);
}

TEST(AudioExports, EveryEntryPointIsThereByName) {
    const AudioLibrary& lib = audioLibrary();
    for (const char* name : kEntryNames) {
        EXPECT_NE(lib.module.symbol(name), nullptr) << name;
    }
    EXPECT_EQ(std::size(kEntryNames), 22u);
    // Nothing else leaves the library, so nothing of it can clash with the loader's own.
    EXPECT_EQ(lib.module.symbol("_ZN5norvi6speech13SpeechDecoderC1Ev"), nullptr);
}

TEST(AudioExports, FixedAnswers) {
    const AudioLibrary& lib = audioLibrary();
    std::uint32_t rate = 0, bytes = 0, ms = 0;
    ASSERT_EQ(lib.getCodecInfo(&rate, &bytes, &ms), kAudioOk);
    EXPECT_EQ(rate, 6300u);
    EXPECT_EQ(bytes, 24u);
    EXPECT_EQ(ms, 30u);
    EXPECT_EQ(lib.getCodecInfo(nullptr, nullptr, nullptr), kAudioBadArgument);
    EXPECT_EQ(lib.setupWizard(0), kAudioNotAvailable);
    EXPECT_EQ(lib.setting(0), kAudioNotAvailable);
    EXPECT_EQ(lib.initAudio(nullptr, 1, nullptr, nullptr), kAudioBadArgument);
}

// A value that was never a handle, one that is closed, and one of the other kind.
TEST(AudioHandles, AreLookedUpForTheirKind) {
    const AudioLibrary& lib = audioLibrary();
    ScopedAudioDevice device("null");
    AudioHandle playback = 0, recording = 0, closed = 0;
    ASSERT_EQ(lib.initAudio(&playback, 1, nullptr, nullptr), kAudioOk);
    ASSERT_EQ(lib.initAudio(&recording, 0, nullptr, nullptr), kAudioOk);
    ASSERT_EQ(lib.initAudio(&closed, 1, nullptr, nullptr), kAudioOk);
    ASSERT_EQ(lib.closeAudio(closed), kAudioOk);
    EXPECT_EQ(lib.closeAudio(closed), kAudioBadHandle);

    const Record r = speechRecord(0, 1);
    std::uint32_t a = 0, b = 0;
    for (const AudioHandle bad : {AudioHandle{0}, AudioHandle{0x7FFF1234}, closed, recording}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(lib.play(bad, r.size(), r.data()), kAudioBadHandle);
        EXPECT_EQ(lib.playEx(bad, r.size(), r.data(), 0, 0), kAudioBadHandle);
        EXPECT_EQ(lib.playExEx(bad, 0, r.size(), r.data(), 0, 0), kAudioBadHandle);
        EXPECT_EQ(lib.splitPlay(bad, r.size(), r.data(), 0), kAudioBadHandle);
        EXPECT_EQ(lib.playPause(bad, 0), kAudioBadHandle);
        EXPECT_EQ(lib.playStop(bad), kAudioBadHandle);
        EXPECT_EQ(lib.adjustQueueTime(bad, 10), kAudioBadHandle);
    }
    for (const AudioHandle bad : {AudioHandle{0}, AudioHandle{0x7FFF1234}, closed, playback}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(lib.recStart(bad), kAudioBadHandle);
        EXPECT_EQ(lib.recPause(bad, 1), kAudioBadHandle);
        EXPECT_EQ(lib.recStop(bad), kAudioBadHandle);
    }
    for (const AudioHandle bad : {AudioHandle{0}, AudioHandle{0x7FFF1234}, closed}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(lib.closeAudio(bad), kAudioBadHandle);
        EXPECT_EQ(lib.getVolume(bad, &a), kAudioBadHandle);
        EXPECT_EQ(lib.getFrameSize(bad, &a, &b), kAudioBadHandle);
        EXPECT_EQ(lib.setNeedFlag(bad, 1), kAudioBadHandle);
    }
    for (const AudioHandle good : {playback, recording}) {
        ASSERT_EQ(lib.getFrameSize(good, &a, &b), kAudioOk);
        EXPECT_EQ(a, kPacketBytes);
        EXPECT_EQ(b, kPacketMs);
        EXPECT_EQ(lib.getFrameSize(good, nullptr, &b), kAudioBadArgument);
        EXPECT_EQ(lib.setNeedFlag(good, 1), kAudioOk);
        EXPECT_EQ(lib.closeAudio(good), kAudioOk);
    }
}

TEST(AudioDevices, NullDeviceRunsAtRealTimeWithoutOutputAndHearsSilence) {
    const AudioLibrary& lib = audioLibrary();
    ScopedAudioDevice device("null");
    PositionLog positions;
    AudioHandle playback = 0;
    ASSERT_EQ(lib.initAudio(&playback, 1, &positions, positionCallback()), kAudioOk);
    const Record r = speechRecord(0, 1);
    ASSERT_EQ(lib.playEx(playback, r.size(), r.data(), 2000, 0), kAudioOk);
    const auto start = Clock::now();
    ASSERT_EQ(lib.playPause(playback, 0), kAudioOk);

    PacketLog packets;
    AudioHandle recording = 0;
    ASSERT_EQ(lib.initAudio(&recording, 0, &packets, packetCallback()), kAudioOk);
    ASSERT_EQ(lib.recStart(recording), kAudioOk);

    ASSERT_TRUE(positions.waitFor(2300, 3s));
    ASSERT_EQ(lib.recStop(recording), kAudioOk);
    const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_EQ(lib.closeAudio(playback), kAudioOk);
    EXPECT_EQ(lib.closeAudio(recording), kAudioOk);

    EXPECT_GE(ran, 290ms) << "the null device plays at real-time pace, not at once";
    EXPECT_LT(positions.reports().front().ms, 2040u);
    std::uint32_t total = 0;
    speech::Pcm heard;
    for (const auto& d : packets.deliveries()) {
        total += chainMs(d.data);
        const speech::Pcm pcm = decodeRecord(d.data);
        heard.insert(heard.end(), pcm.begin(), pcm.end());
    }
    EXPECT_NEAR(total, static_cast<double>(ran.count()), 60.0);
    EXPECT_LT(*std::max_element(heard.begin(), heard.end()), 200) << "the null input is silence";
}

struct DeviceErrorCase {
    const char* name;
    int playback;
    std::string (*device)(const norvi::test::TempDir& dir); // NORVI_AUDIO
    std::int32_t result;
};

class AudioDeviceErrors : public ::testing::TestWithParam<DeviceErrorCase> {};

TEST_P(AudioDeviceErrors, FailTheOpenCleanlyAndLeaveFilesAlone) {
    const DeviceErrorCase& c = GetParam();
    const AudioLibrary& lib = audioLibrary();
    norvi::test::TempDir dir;
    const std::vector<std::uint8_t> foreign = {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'};
    norvi::test::writeFileBytes(dir.path("foreign"), foreign);
    ScopedAudioDevice device(c.device(dir));
    AudioHandle handle = 0x1234;
    std::int32_t rc = kAudioOk;
    const std::string noise =
        stderrOf([&] { rc = lib.initAudio(&handle, c.playback, nullptr, nullptr); });
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(noise, "");
    EXPECT_EQ(norvi::test::readFileBytes(dir.path("foreign")), foreign);
}

INSTANTIATE_TEST_SUITE_P(
    Open, AudioDeviceErrors,
    ::testing::Values(
        DeviceErrorCase{"UnknownOutputName", 1,
                        [](const auto&) { return std::string("No Such Device 4711"); },
                        kAudioNoDevice},
        DeviceErrorCase{"UnknownInputName", 0,
                        [](const auto&) { return std::string("No Such Device 4711"); },
                        kAudioNoDevice},
        DeviceErrorCase{"WaveWithoutOutputFile", 1, [](const auto&) { return std::string("wav:"); },
                        kAudioNoDevice},
        DeviceErrorCase{"OutputInMissingFolder", 1,
                        [](const auto& d) { return "wav:" + d.path("missing/out.wav"); },
                        kAudioDeviceFailed},
        DeviceErrorCase{"OutputIsAnotherFile", 1,
                        [](const auto& d) { return "wav:" + d.path("foreign"); },
                        kAudioDeviceFailed},
        DeviceErrorCase{"MissingInputFile", 0,
                        [](const auto& d) { return "wav:," + d.path("missing.wav"); },
                        kAudioDeviceFailed},
        DeviceErrorCase{"InputIsNoAudio", 0,
                        [](const auto& d) { return "wav:," + d.path("foreign"); },
                        kAudioDeviceFailed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioDevices, DefaultDeviceOpensOrFailsCleanly) {
    // With sound hardware the default devices open; without (as in CI) the open fails
    // with a code. Either way nothing is printed and nothing hangs.
    const AudioLibrary& lib = audioLibrary();
    ScopedAudioDevice device(std::nullopt);
    for (const int playback : {1, 0}) {
        AudioHandle handle = 0;
        std::int32_t rc = -1;
        const std::string noise =
            stderrOf([&] { rc = lib.initAudio(&handle, playback, nullptr, nullptr); });
        EXPECT_EQ(noise, "");
        if (rc == kAudioOk) {
            EXPECT_NE(handle, 0u);
            EXPECT_EQ(lib.closeAudio(handle), kAudioOk);
        } else {
            EXPECT_TRUE(rc == kAudioNoDevice || rc == kAudioDeviceFailed) << rc;
            EXPECT_EQ(handle, 0u);
        }
    }
}

TEST(AudioDevices, OutputFileIsValidWhilePlayingAndContinuedByTheNextPlayback) {
    const AudioLibrary& lib = audioLibrary();
    norvi::test::TempDir dir;
    const std::string out = dir.path("out.wav");
    ScopedAudioDevice device("wav:" + out);
    const std::vector<Record> records = {speechRecord(0, 1), speechRecord(10, 1)};
    speech::Pcm expected;
    for (const Record& r : records) {
        PositionLog positions;
        AudioHandle h = 0;
        ASSERT_EQ(lib.initAudio(&h, 1, &positions, positionCallback()), kAudioOk);
        ASSERT_EQ(lib.play(h, r.size(), r.data()), kAudioOk);
        ASSERT_EQ(lib.playPause(h, 0), kAudioOk);
        ASSERT_TRUE(positions.waitFor(150, 3s));
        // As a process that dies now would leave it: a valid file with what was heard.
        EXPECT_GE(readWaveSamples(out).size(), expected.size() + 150 * 8);
        ASSERT_TRUE(positions.waitFor(300, 3s));
        ASSERT_EQ(lib.playPause(h, 1), kAudioOk);
        ASSERT_EQ(lib.closeAudio(h), kAudioOk);
        const speech::Pcm pcm = decodeRecord(r);
        const speech::Pcm now = readWaveSamples(out);
        ASSERT_GE(now.size(), expected.size() + pcm.size());
        EXPECT_TRUE(
            std::equal(pcm.begin(), pcm.end(), now.begin() + static_cast<long>(expected.size())));
        expected = now;
    }
}

} // namespace
} // namespace norvi::audio::test

namespace norvi::audio::test {
namespace {

// The names the dubbing panel chooses its devices by: the paced device when one is
// selected, else PortAudio's (none on a machine without sound, never a failure).
TEST(AudioDevices, NamesOfTheDevicesOnOffer) {
    const AudioLibrary& lib = audioLibrary();
    const auto name = reinterpret_cast<ATGetDeviceNameFn>(lib.module.symbol(kATGetDeviceName));
    ASSERT_NE(name, nullptr);
    char text[64] = "x";
    EXPECT_EQ(name(1, 0, nullptr, 10), kAudioBadArgument);
    EXPECT_EQ(name(1, 0, text, 0), kAudioBadArgument);
    {
        ScopedAudioDevice device("wav:/nonexistent/out.wav,/nonexistent/in.wav");
        ASSERT_EQ(name(1, 0, text, sizeof text), kAudioOk);
        EXPECT_STREQ(text, "wave input");
        ASSERT_EQ(name(0, 0, text, sizeof text), kAudioOk);
        EXPECT_STREQ(text, "wave output");
        EXPECT_EQ(name(1, 1, text, sizeof text), kAudioBadArgument);
        EXPECT_STREQ(text, "");
        // A short buffer gets the name cut, terminated.
        ASSERT_EQ(name(1, 0, text, 5), kAudioOk);
        EXPECT_STREQ(text, "wave");
    }
    {
        ScopedAudioDevice device("null");
        ASSERT_EQ(name(1, 0, text, sizeof text), kAudioOk);
        EXPECT_STREQ(text, "null input");
    }
    ScopedAudioDevice device("");
    for (std::uint32_t i = 0; name(1, i, text, sizeof text) == kAudioOk; ++i) {
        EXPECT_NE(text[0], 0) << i;
        ASSERT_LT(i, 1000u);
    }
}

} // namespace
} // namespace norvi::audio::test
