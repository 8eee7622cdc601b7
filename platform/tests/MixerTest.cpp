/*
 * Tests the mixer that is described by a text file named in NORVI_MIXER. The fixture writes the
 * file, Mixer::open() reads controls from it, and setValue() writes the new value back, so the
 * tests compare both the values and the file's text. Changes reach a window as messages, which
 * Listener collects on the test thread while waitFor() pumps them. Two mixers open on one file
 * therefore see each other's changes, as they do edits made directly to the file.
 */
#include "platform/Mixer.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace norvi::os {
namespace {

using test::ScopedEnv;
using test::TempDir;

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A window of the test thread that collects mixer notifications.
class Listener {
public:
    // The callback keeps a pointer to this object, so a Listener must stay where it was built for
    // as long as its window exists.
    Listener()
        : window_(createWindow(
              [this](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
                  if (message == kMmMixmControlChange) {
                      // wParam is the handle of the mixer that reports and lParam the id of the
                      // control that changed.
                      changes.push_back({wParam, std::uint32_t(lParam)});
                  }
                  return std::intptr_t{0};
              })) {}
    ~Listener() { destroyWindow(window_); }
    WindowHandle window() const { return window_; }

    // Pumps until a change of controlId arrives; true when it did.
    bool waitFor(std::uintptr_t mixer, std::uint32_t controlId, int timeoutMs = 5000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            // Looks through all that was collected so far, so a change that came before the call
            // counts too. Tests clear the list first when they wait for a new one.
            for (const auto& c : changes) {
                if (c.first == mixer && c.second == controlId) {
                    return true;
                }
            }
            waitMessages(20);
        }
        return false;
    }

    // Declared before window_, so the list already exists when the constructor creates the window
    // that fills it.
    std::vector<std::pair<std::uintptr_t, std::uint32_t>> changes;

private:
    WindowHandle window_;
};

class FileMixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        path_ = dir_.native("mixer.txt");
        // A volume line holds minimum, maximum and current value, and a mute line just 0 or 1.
        write("# speakers\nvolume 0 65535 32768\nmute 0\n");
    }
    // The temporary stream is closed at the end of the statement, so the whole text is in the file
    // when write() returns.
    void write(const std::string& text) { std::ofstream(path_) << text; }

    TempDir dir_;
    std::string path_;
};

TEST_F(FileMixerTest, ControlsAndValuesRoundTrip) {
    ScopedEnv env("NORVI_MIXER", path_.c_str());
    EXPECT_EQ(Mixer::deviceCount(), 1u);
    std::string error;
    std::unique_ptr<Mixer> mixer = Mixer::open(0, 0, &error);
    ASSERT_TRUE(mixer) << error;
    const auto volume = mixer->speakerControl(MixerControlType::Volume);
    const auto mute = mixer->speakerControl(MixerControlType::Mute);
    ASSERT_TRUE(volume && mute);
    EXPECT_NE(volume->id, mute->id);
    EXPECT_EQ(volume->minimum, 0u);
    EXPECT_EQ(volume->maximum, 65535u);
    // The value is an optional, so a control that could not be read would fail this comparison as
    // well.
    EXPECT_EQ(mixer->value(volume->id), 32768u);
    EXPECT_EQ(mixer->value(mute->id), 0u);

    EXPECT_TRUE(mixer->setValue(volume->id, 1000));
    EXPECT_TRUE(mixer->setValue(mute->id, 1));
    EXPECT_EQ(mixer->value(volume->id), 1000u);
    EXPECT_EQ(mixer->value(mute->id), 1u);
    // Clamped to the range; the comment line survives the write-back.
    EXPECT_TRUE(mixer->setValue(volume->id, 70000));
    // 70000 lies above the maximum of 65535. The set still succeeds and stores the maximum.
    EXPECT_EQ(mixer->value(volume->id), 65535u);
    EXPECT_EQ(readAll(path_), "# speakers\nvolume 0 65535 65535\nmute 1\n");

    // No control has this id, so reading gives no value and setting fails.
    EXPECT_FALSE(mixer->value(99));
    EXPECT_FALSE(mixer->setValue(99, 1));
}

TEST_F(FileMixerTest, ChangesAreReportedToTheWindow) {
    ScopedEnv env("NORVI_MIXER", path_.c_str());
    Listener listener;
    std::unique_ptr<Mixer> mixer = Mixer::open(0, listener.window());
    ASSERT_TRUE(mixer);
    const std::uint32_t mute = mixer->speakerControl(MixerControlType::Mute)->id;
    const std::uint32_t volume = mixer->speakerControl(MixerControlType::Volume)->id;
    ASSERT_TRUE(mixer->setValue(mute, 1));
    // A mixer reports its own sets to its window, not just changes from outside.
    EXPECT_TRUE(listener.waitFor(mixer->handle(), mute));

    // A change made to the file by someone else.
    listener.changes.clear();
    // Volume goes from 32768 to 100, while mute stays at the 1 set above and so must not be
    // reported again.
    write("volume 0 65535 100\nmute 1\n");
    EXPECT_TRUE(listener.waitFor(mixer->handle(), volume));
    EXPECT_EQ(mixer->value(volume), 100u);
    // Only the control that changed.
    waitMessages(100);
    for (const auto& c : listener.changes) {
        EXPECT_EQ(c.second, volume);
    }
}

TEST_F(FileMixerTest, TwoMixersSeeEachOthersChanges) {
    ScopedEnv env("NORVI_MIXER", path_.c_str());
    Listener first;
    Listener second;
    std::unique_ptr<Mixer> a = Mixer::open(0, first.window());
    std::unique_ptr<Mixer> b = Mixer::open(0, second.window());
    ASSERT_TRUE(a && b);
    // Each open mixer needs a handle of its own, as it is what tells a window which mixer a
    // message came from.
    EXPECT_NE(a->handle(), b->handle());
    const std::uint32_t volume = a->speakerControl(MixerControlType::Volume)->id;
    const std::uint32_t mute = a->speakerControl(MixerControlType::Mute)->id;
    ASSERT_TRUE(a->setValue(volume, 4242));
    // No messages have been pumped yet, so the new value must be readable without waiting for the
    // notification. The id taken from the first mixer has to mean the same control in the second.
    EXPECT_EQ(b->value(volume), 4242u);
    EXPECT_TRUE(second.waitFor(b->handle(), volume));
    ASSERT_TRUE(b->setValue(mute, 1));
    EXPECT_EQ(a->value(mute), 1u);
    EXPECT_TRUE(first.waitFor(a->handle(), mute));
    // Neither change was lost by the other's write.
    EXPECT_EQ(a->value(volume), 4242u);
}

TEST_F(FileMixerTest, DamagedDescriptionIsRefusedAndLeftAlone) {
    ScopedEnv env("NORVI_MIXER", path_.c_str());
    // In turn: a missing value, a minimum above the maximum, a value out of range, a mute other
    // than 0 or 1, a control given twice, an unknown name, a negative number and a number with a
    // letter in it.
    for (const char* text :
         {"volume 0 65535\n", "volume 10 5 7\n", "volume 0 10 11\n", "mute 2\n", "mute 0\nmute 1\n",
          "balance 3\n", "volume -1 10 0\n", "volume 0 1x 0\n"}) {
        write(text);
        std::string error;
        EXPECT_FALSE(Mixer::open(0, 0, &error)) << text;
        // The message has to point to a line of the description.
        EXPECT_NE(error.find("line"), std::string::npos) << error;
        EXPECT_EQ(readAll(path_), text);
    }
    // A mixer without a mute control.
    write("volume 0 100 50\n");
    std::unique_ptr<Mixer> mixer = Mixer::open(0, 0);
    ASSERT_TRUE(mixer);
    EXPECT_FALSE(mixer->speakerControl(MixerControlType::Mute));
    EXPECT_EQ(mixer->speakerControl(MixerControlType::Volume)->maximum, 100u);
    // Damaged after opening: a set fails and changes nothing.
    write("volume 0 100\n");
    // The id is still known from opening, so the failure comes from reading the file again, where
    // the volume line now lacks its value.
    EXPECT_FALSE(mixer->setValue(mixer->speakerControl(MixerControlType::Volume)->id, 10));
    EXPECT_EQ(readAll(path_), "volume 0 100\n");
}

TEST_F(FileMixerTest, RecordLinesReadSetAndReportChanges) {
    write("volume 0 65535 100\ncapture 0 65535 30000\nmic 0 100 40\n");
    ScopedEnv env("NORVI_MIXER", path_.c_str());
    Listener listener;
    std::unique_ptr<Mixer> mixer = Mixer::open(0, listener.window());
    ASSERT_TRUE(mixer);
    const std::vector<MixerLine> lines = mixer->recordLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].kind, MixerLineKind::Recording);
    EXPECT_EQ(lines[0].destination, 0u);
    EXPECT_EQ(lines[1].kind, MixerLineKind::Microphone);
    // The microphone feeds the recording line and names that line's id as its destination. The
    // recording line itself has destination 0.
    EXPECT_EQ(lines[1].destination, lines[0].id);
    ASSERT_TRUE(lines[0].volume && lines[1].volume);
    const std::uint32_t capture = lines[0].volume->id;
    const std::uint32_t mic = lines[1].volume->id;
    EXPECT_EQ(lines[1].volume->maximum, 100u);
    EXPECT_EQ(mixer->value(capture), 30000u);
    EXPECT_EQ(mixer->value(mic), 40u);

    // Each control is clamped to its own range, so 500 becomes 100 here although capture goes up
    // to 65535.
    EXPECT_TRUE(mixer->setValue(mic, 500)); // clamped
    EXPECT_EQ(readAll(path_), "volume 0 65535 100\ncapture 0 65535 30000\nmic 0 100 100\n");
    EXPECT_TRUE(listener.waitFor(mixer->handle(), mic));

    listener.changes.clear();
    write("volume 0 65535 100\ncapture 0 65535 111\nmic 0 100 100\n");
    EXPECT_TRUE(listener.waitFor(mixer->handle(), capture));
    EXPECT_EQ(mixer->value(capture), 111u);

    // The speakers alone offer no record lines; a microphone alone gives a destination
    // without volume.
    write("volume 0 65535 100\n");
    EXPECT_TRUE(Mixer::open(0, 0)->recordLines().empty());
    write("mic 0 65535 7\n");
    const std::vector<MixerLine> micOnly = Mixer::open(0, 0)->recordLines();
    // The file describes only the microphone, but it needs a line to lead to, so a recording line
    // comes first even without a volume.
    ASSERT_EQ(micOnly.size(), 2u);
    EXPECT_FALSE(micOnly[0].volume);
    // A missing value, a range whose minimum equals its maximum, and a control given twice. In the
    // second the value 5 is within the range, so it is the empty range that is refused.
    for (const char* text : {"capture 0 10\n", "mic 5 5 5\n", "capture 0 1 0\ncapture 0 1 0\n"}) {
        write(text);
        EXPECT_FALSE(Mixer::open(0, 0)) << text;
    }
}

TEST_F(FileMixerTest, MissingDevicesFailCleanly) {
    {
        ScopedEnv env("NORVI_MIXER", path_.c_str());
        std::string error;
        // The file provides one device, so index 1 is the first that does not exist.
        EXPECT_FALSE(Mixer::open(1, 0, &error));
        EXPECT_FALSE(error.empty());
    }
    {
        ScopedEnv env("NORVI_MIXER", dir_.native("absent.txt").c_str());
        std::string error;
        EXPECT_FALSE(Mixer::open(0, 0, &error));
        EXPECT_NE(error.find("absent.txt"), std::string::npos) << error;
    }
    ScopedEnv env("NORVI_MIXER", nullptr);
    // Without the variable the count depends on the machine, so the message is checked only where
    // there is no device.
    if (Mixer::deviceCount() == 0) {
        std::string error;
        EXPECT_FALSE(Mixer::open(0, 0, &error));
        EXPECT_EQ(error, "no mixer devices");
    }
}

} // namespace
} // namespace norvi::os
