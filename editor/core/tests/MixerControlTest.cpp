/*
 * Checks how CMixerControl picks a recording line and its microphone, and how it turns their two
 * volumes into one level from 0 to 100 and back. The table cases fill a FakeMixer with lines, move
 * it into OpenRecordMixer and compare the outcome with the row. The FileMixerControl cases go
 * through a text file named by NORVI_MIXER, so the variable has to be set before the mixer is
 * opened. There a change of the file arrives as a window message, which ReadControlChange turns
 * into the input of LevelFromChange.
 */
#include "MixerControl.h"

#include "testsupport/TempDir.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace norvi::editor {
namespace {

using os::MixerLine;
using os::MixerLineKind;

// A mixer of given record lines; each line's volume control has the line's id + 100.
class FakeMixer final : public os::Mixer {
public:
    FakeMixer() : Mixer(0) {}
    // Without a volume argument the line is at full scale; std::nullopt leaves it without a volume
    // control, so value() then finds nothing under its id + 100. Line ids must differ by other
    // than 100 only if they should not be mistaken for control ids in a reader's mind; the two are
    // looked up separately.
    void add(std::uint32_t id, MixerLineKind kind, std::string name, std::uint32_t destination,
             std::optional<std::uint32_t> volume = 65535) {
        MixerLine line{id, kind, std::move(name), destination, std::nullopt};
        if (volume) {
            line.volume = os::MixerControl{id + 100, os::MixerControlType::Volume, 0, 65535};
            values[id + 100] = *volume;
        }
        lines.push_back(line);
    }
    std::optional<os::MixerControl> speakerControl(os::MixerControlType) override {
        return std::nullopt;
    }
    std::vector<MixerLine> recordLines() override { return lines; }
    std::optional<std::uint32_t> value(std::uint32_t id) override {
        auto it = values.find(id);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    }
    bool setValue(std::uint32_t id, std::uint32_t value) override {
        auto it = values.find(id);
        if (it == values.end()) {
            return false;
        }
        // Values above the range are cut to 65535 and still count as set, so a level computed too
        // high shows up as full scale and not as a failure.
        it->second = std::min<std::uint32_t>(value, 65535);
        return true;
    }

    std::vector<MixerLine> lines;
    // Current volumes by control id. Entries are made in add() alone; setValue() refuses an id
    // that is not here.
    std::map<std::uint32_t, std::uint32_t> values;
};

// The expected waveIn and microphone are line ids, with -1 for no such line. A microphone belongs
// to a recording line when its destination equals that line's id.
struct ChoiceCase {
    const char* name;
    std::vector<MixerLine> lines; // volumes at full scale
    long waveIn;
    long microphone;
};

// GoogleTest finds PrintTo by argument lookup and prints the case name in place of the raw bytes
// of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class LineChoice : public ::testing::TestWithParam<ChoiceCase> {};

constexpr auto kRec = MixerLineKind::Recording;
constexpr auto kMic = MixerLineKind::Microphone;
constexpr auto kLine = MixerLineKind::LineIn;
constexpr auto kOther = MixerLineKind::Other;

TEST_P(LineChoice, PicksTheRecordingLineAndItsMicrophone) {
    auto mixer = std::make_unique<FakeMixer>();
    for (const MixerLine& l : GetParam().lines) {
        // The volume of the listed line is not passed on: add() gives every line here its default
        // full volume, which is why the rows can leave it as {}.
        mixer->add(l.id, l.kind, l.name, l.destination);
    }
    CMixerControl control;
    ASSERT_EQ(control.OpenRecordMixer(std::move(mixer)), 1);
    EXPECT_EQ(control.WaveInLine(), GetParam().waveIn);
    EXPECT_EQ(control.MicrophoneLine(), GetParam().microphone);
}

// The order of the lines matters. A first line already named as a record line stays chosen, but if
// the first has another name, a later record name replaces it, and the last of several wins. The
// match ignores case, as "record B" shows. Among microphones of the chosen line, "Microphone"
// beats "Mic", which beats a name with neither, and a line input serves only when there is no
// microphone.
INSTANTIATE_TEST_SUITE_P(
    Rules, LineChoice,
    ::testing::Values(
        ChoiceCase{"SecondDestinationNamedRecordWins",
                   {{1, kRec, "Wave In", 0, {}},
                    {2, kMic, "Mic", 1, {}},
                    {3, kRec, "Recording Control", 0, {}},
                    {4, kMic, "Mic", 3, {}}},
                   3,
                   4},
        ChoiceCase{
            "FirstNamedRecordStays",
            {{1, kRec, "Recording", 0, {}}, {2, kMic, "Mic", 1, {}}, {3, kRec, "Record 2", 0, {}}},
            1,
            2},
        ChoiceCase{
            "LastRecordNamedOfManyWins",
            {{1, kRec, "In", 0, {}}, {2, kRec, "Record A", 0, {}}, {3, kRec, "record B", 0, {}}},
            3,
            -1},
        ChoiceCase{"LineLevelOnly", {{1, kRec, "Capture", 0, {}}, {2, kLine, "Line", 1, {}}}, 1, 2},
        ChoiceCase{"MicrophoneBeatsLineLevel",
                   {{1, kRec, "Capture", 0, {}},
                    {2, kLine, "Line", 1, {}},
                    {3, kMic, "Mic", 1, {}},
                    {4, kLine, "Line 2", 1, {}}},
                   1,
                   3},
        ChoiceCase{"MicNamedReplacesUnnamed",
                   {{1, kRec, "Capture", 0, {}},
                    {2, kMic, "Input 1", 1, {}},
                    {3, kMic, "Front Mic", 1, {}}},
                   1,
                   3},
        ChoiceCase{"MicrophoneReplacesMic",
                   {{1, kRec, "Capture", 0, {}},
                    {2, kMic, "Mic", 1, {}},
                    {3, kMic, "Microphone", 1, {}},
                    {4, kMic, "Rear Mic", 1, {}}},
                   1,
                   3},
        // A microphone of another destination is never used with this one.
        ChoiceCase{"MicrophoneOfOtherDestinationIgnored",
                   {{1, kRec, "Wave In", 0, {}},
                    {2, kMic, "Mic", 1, {}},
                    {3, kRec, "Record", 0, {}},
                    {4, kOther, "CD", 3, {}}},
                   3,
                   -1},
        ChoiceCase{"NoRecordLines", {}, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The stored level is what GetRecordLevel falls back on when neither line has a volume; in the
// other rows it must have no influence.
struct LevelCase {
    const char* name;
    std::optional<std::uint32_t> destination; // empty: no volume control
    std::optional<std::uint32_t> microphone;
    int stored;
    int level;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.name;
}

class RecordLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(RecordLevel, IsTheProductOfBothVolumes) {
    const LevelCase& c = GetParam();
    auto mixer = std::make_unique<FakeMixer>();
    mixer->add(1, kRec, "Capture", 0, c.destination);
    mixer->add(2, kMic, "Mic", 1, c.microphone);
    CMixerControl control;
    ASSERT_EQ(control.OpenRecordMixer(std::move(mixer)), 1);
    EXPECT_EQ(control.GetRecordLevel(c.stored), c.level);
}

// HalfAndFull gives 49 while a lone microphone at 32768 gives 50, so one volume alone and a
// product with a full one are not interchangeable. HalfAndHalf opens with equal volumes and still
// reads as the product, 25. Zero shows that a level of 0 is a real reading and is not replaced by
// the stored 80.
INSTANTIATE_TEST_SUITE_P(Cases, RecordLevel,
                         ::testing::Values(LevelCase{"NeitherGivesStored", {}, {}, 37, 37},
                                           LevelCase{"MicrophoneOnly", {}, 32768, 0, 50},
                                           LevelCase{"DestinationOnly", 16384, {}, 0, 25},
                                           LevelCase{"BothFull", 65535, 65535, 0, 100},
                                           LevelCase{"HalfAndFull", 32768, 65535, 0, 49},
                                           LevelCase{"HalfAndHalf", 32768, 32768, 0, 25},
                                           LevelCase{"Zero", 0, 65535, 80, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty newDestination means that the line has no volume control, and so matches the empty
// result of FakeMixer::value().
struct SpreadCase {
    const char* name;
    std::optional<std::uint32_t> destination;
    std::uint32_t microphone;
    int percent;
    std::optional<std::uint32_t> newDestination;
    std::uint32_t newMicrophone;
};

void PrintTo(const SpreadCase& c, std::ostream* os) {
    *os << c.name;
}

class SetLevel : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(SetLevel, SpreadsTheLevelOverBothLines) {
    const SpreadCase& c = GetParam();
    auto owned = std::make_unique<FakeMixer>();
    // The pointer is taken before the move, since owned is null afterwards. It stays usable only
    // while control keeps the mixer.
    FakeMixer* mixer = owned.get();
    mixer->add(1, kRec, "Capture", 0, c.destination);
    mixer->add(2, kMic, "Mic", 1, c.microphone);
    CMixerControl control;
    ASSERT_EQ(control.OpenRecordMixer(std::move(owned)), 1);
    EXPECT_EQ(control.SetRecordLevel(c.percent), 1);
    EXPECT_EQ(mixer->value(101), c.newDestination);
    EXPECT_EQ(mixer->value(102), c.newMicrophone);
}

// The microphone gets T divided by the destination volume, rounded down: 2147483632 / 32768 gives
// 65535. With 16384 the result 131071 is beyond the range, so the microphone goes to 65535 and the
// destination to 2147483632 / 65535 = 32768. Without a destination volume the microphone takes 30
// % of 65535, which is 19660.5 cut to 19660. In the linked row the destination is left at 20000
// and the microphone gets half of full scale, 32767.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetLevel,
    ::testing::Values(
        // T = 2147483632, m = 65535: the microphone goes up, the destination stays.
        SpreadCase{"MicrophoneTakesItAll", 32768, 1000, 50, 32768, 65535},
        // m would be 131071: the destination is raised to 32768.
        SpreadCase{"DestinationRaised", 16384, 1000, 50, 32768, 65535},
        SpreadCase{"ZeroSetsBoth", 40000, 1000, 0, 0, 0},
        SpreadCase{"DestinationWithoutVolume", {}, 1000, 30, {}, 19660},
        SpreadCase{"DestinationAtZeroCountsAsOne", 0, 1000, 1, 655, 65535},
        // Equal volumes when opened: the two are one control, the microphone carries it.
        SpreadCase{"Linked", 20000, 20000, 50, 20000, 32767}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MixerControl, WithoutMicrophoneVolumeTheDestinationCarriesTheLevel) {
    auto owned = std::make_unique<FakeMixer>();
    FakeMixer* mixer = owned.get();
    mixer->add(1, kRec, "Capture", 0, 1000);
    mixer->add(2, kMic, "Mic", 1, std::nullopt);
    CMixerControl control;
    ASSERT_EQ(control.OpenRecordMixer(std::move(owned)), 1);
    EXPECT_EQ(control.SetRecordLevel(30), 1);
    EXPECT_EQ(mixer->value(101), 19661u); // MulDiv rounds
    // 30 % of 65535 is 19660.5. Rounded up to 19661 it reads back as 30; 19660 would be just below
    // 30 %.
    EXPECT_EQ(control.GetRecordLevel(0), 30);
    // Nothing to set at all.
    CMixerControl empty;
    // A mixer without record lines still opens with 1. What tells the caller that there is no
    // level is HasRecordLevel(), a 0 from SetRecordLevel() and the stored level coming back
    // unchanged.
    ASSERT_EQ(empty.OpenRecordMixer(std::make_unique<FakeMixer>()), 1);
    EXPECT_FALSE(empty.HasRecordLevel());
    EXPECT_EQ(empty.SetRecordLevel(30), 0);
    EXPECT_EQ(empty.GetRecordLevel(42), 42);
}

TEST(MixerControl, LevelFromChange) {
    using Change = CMixerControl::ControlChange;
    // Takes the changed volume r and the volume s of the other line, where -1 stands for a line
    // without one.
    const auto level = [](long r, long s, bool onWaveIn, bool linked) {
        Change c;
        c.component = onWaveIn ? kRec : kMic;
        c.onWaveIn = onWaveIn;
        c.value = r;
        c.other = s;
        return CMixerControl::LevelFromChange(c, linked);
    };
    EXPECT_EQ(level(32768, -1, false, false), 50);
    EXPECT_EQ(level(65535, 65535, false, false), 100);
    EXPECT_EQ(level(32768, 32768, true, false), 25);
    // When the lines are linked, a change of the microphone shows its own volume, 50, and not the
    // product with the other line, which would be 49.
    EXPECT_EQ(level(32768, 65535, false, true), 50);
    // A linked destination's change still shows the product, not 0.
    EXPECT_EQ(level(32768, 65535, true, true), 49);
    Change mute;
    mute.type = os::MixerControlType::Mute;
    mute.value = 1;
    // A mute change carries no volume, so the result is empty even though its value is 1.
    EXPECT_FALSE(CMixerControl::LevelFromChange(mute, false));
}

// The in-memory mixer of NORVI_MIXER, as the panel uses it.
class FileMixerControl : public ::testing::Test {
protected:
    // The file has to be there before a test opens the mixer. The last number of each line is the
    // current volume: the destination starts at half and the microphone at full, so the two differ
    // and are not linked.
    void SetUp() override {
        path_ = dir_.path("mixer.txt");
        write("volume 0 65535 100\ncapture 0 65535 32768\nmic 0 65535 65535\n");
        ::setenv("NORVI_MIXER", path_.c_str(), 1);
    }
    // The environment belongs to the whole process, so the variable is removed to keep later tests
    // from opening this file.
    void TearDown() override { ::unsetenv("NORVI_MIXER"); }
    // Replaces the whole file. The stream is a temporary that closes at the end of the statement,
    // so the text is written out before the next step reads it.
    void write(const std::string& text) { std::ofstream(path_) << text; }
    std::string read() {
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    test::TempDir dir_;
    std::string path_;
};

TEST_F(FileMixerControl, ReadsAndSpreadsTheLevel) {
    CMixerControl control;
    ASSERT_EQ(control.OpenRecordMixer(0, 0), 1);
    EXPECT_TRUE(control.HasRecordLevel());
    EXPECT_FALSE(control.IsLinked());
    EXPECT_EQ(control.GetRecordLevel(0), 49);
    ASSERT_EQ(control.SetRecordLevel(20), 1);
    // 20 % of full over a destination at half: the microphone at 26214, the destination kept.
    EXPECT_EQ(read(), "volume 0 65535 100\ncapture 0 65535 32768\nmic 0 65535 26214\n");
    // A level does not always read back as it was set: 32768 and 26214 give 19 after setting 20.
    EXPECT_EQ(control.GetRecordLevel(0), 19);
    ASSERT_EQ(control.SetRecordLevel(0), 1);
    EXPECT_EQ(read(), "volume 0 65535 100\ncapture 0 65535 0\nmic 0 65535 0\n");
}

// The lambda writes to changes by reference, so changes is declared before the window. The inner
// block ends the control's life before the window it reports to is destroyed.
TEST_F(FileMixerControl, ChangeInTheFileReachesTheWindow) {
    std::vector<std::pair<std::uintptr_t, std::uint32_t>> changes;
    const os::WindowHandle window =
        os::createWindow([&](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
            // Message 977 brings the mixer handle in wParam and the id of the changed control in
            // lParam; other messages are ignored.
            if (message == 977) {
                changes.push_back({wParam, std::uint32_t(lParam)});
            }
            return std::intptr_t{0};
        });
    {
        CMixerControl control;
        ASSERT_EQ(control.OpenRecordMixer(0, window), 1);
        write("volume 0 65535 100\ncapture 0 65535 32768\nmic 0 65535 32768\n");
        // The file change is noticed at some later moment, so messages are pumped until one
        // arrives, for five seconds at most.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (changes.empty() && std::chrono::steady_clock::now() < deadline) {
            os::waitMessages(20);
        }
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes[0].first, control.Handle());
        const auto change = control.ReadControlChange(changes[0].second);
        ASSERT_TRUE(change);
        EXPECT_FALSE(change->onWaveIn);
        EXPECT_EQ(change->component, kMic);
        EXPECT_EQ(change->value, 32768);
        EXPECT_EQ(change->other, 32768);
        // Both volumes are now 32768, but they differed when the mixer was opened, so the lines
        // are not linked and the level is the product, 25. Linked lines would give 50.
        EXPECT_EQ(CMixerControl::LevelFromChange(*change, control.IsLinked()), 25);
        // A control of neither line (the speakers) says nothing.
        EXPECT_FALSE(control.ReadControlChange(1));
    }
    os::destroyWindow(window);
}

TEST_F(FileMixerControl, WithoutMixerNothingOpens) {
    ::setenv("NORVI_MIXER", dir_.path("absent.txt").c_str(), 1);
    CMixerControl control;
    EXPECT_EQ(control.OpenRecordMixer(0, 0), 0);
    EXPECT_FALSE(control.HasRecordLevel());
    EXPECT_EQ(control.GetRecordLevel(64), 64);
    EXPECT_EQ(control.SetRecordLevel(10), 0);
    // A mixer with speakers only opens but has no level.
    ::setenv("NORVI_MIXER", path_.c_str(), 1);
    write("volume 0 65535 100\n");
    // The same control is opened again after the failed attempt, so a failure must leave it able
    // to open another mixer.
    EXPECT_EQ(control.OpenRecordMixer(0, 0), 1);
    EXPECT_FALSE(control.HasRecordLevel());
}

} // namespace
} // namespace norvi::editor
