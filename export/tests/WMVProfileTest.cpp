// The encoding profile against the runtime stand-in, and against a runtime whose codec
// table and failing operations each case chooses.
#include "export/WMVProfile.h"

#include "platform/Module.h"
#include "platform/Path.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"
#include "wmruntime/CodecTable.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace norvi::exporter;
using norvi::wm::CodecEntry;
using norvi::wm::FormatEntry;
using norvi::wm::MediaType;
using norvi::wm::RuntimeConfig;

// Drives CWMVProfile along one path: settings are filled in and handed over with SetSettings,
// BuildInitial or ApplySettings turns them into streams, and SaveToFile writes a document into a
// temporary directory, where a test looks for it or reads it back as text. Cases on kRuntime
// expect that library's own codecs and format codes. Cases on kTestRuntime first pass in a codec
// table and the operations that must fail, and this has to happen before the profile is
// constructed. Two parameterised suites hold the tables of codec choices and of failing
// operations.
const std::u16string kTestRuntime = norvi::os::fromNative(NORVI_TEST_RUNTIME);
const std::u16string kRuntime = norvi::os::fromNative(NORVI_RUNTIME);

// Sets the table and failures of the test runtime for the profiles made after it.
class TestRuntime {
public:
    TestRuntime() : module_(norvi::os::Module::load(kTestRuntime)) {}
    void configure(const RuntimeConfig& config) {
        using Fn = void (*)(const RuntimeConfig*);
        // The lookup goes by exported name alone and checks no types, so Fn has to match the
        // signature the runtime gives this function.
        const auto fn = module_.function<Fn>("WMTestConfigure");
        // A failed ASSERT returns from configure before the null pointer is called; the calling
        // test is marked failed but its body runs on.
        ASSERT_NE(fn, nullptr) << norvi::os::lastModuleError();
        fn(&config);
    }

private:
    // Both suites declare their TestRuntime before the profile, so this handle is released after
    // the profile is gone.
    norvi::os::Module module_;
};

// All audio entries share one subtype, so the cases can tell them apart by name, position and
// format lists alone. Leaving out vbr1 gives a codec with constant bit rate formats only.
CodecEntry audioCodec(std::u16string name, std::vector<FormatEntry> cbr,
                      std::vector<FormatEntry> vbr1 = {}) {
    return {.type = MediaType::Audio,
            .name = std::move(name),
            .subtype = norvi::wm::kAudioTagWma9,
            .knowsVbr = true,
            .cbr = std::move(cbr),
            .vbr1 = std::move(vbr1),
            .vbr2 = {}};
}

// The single format gives the codec something to enumerate; its last two fields, sample rate and
// channels in kFormats, stay 0 for video.
CodecEntry videoCodec(std::u16string name, std::uint32_t subtype) {
    return {.type = MediaType::Video,
            .name = std::move(name),
            .subtype = subtype,
            .knowsVbr = true,
            .cbr = {{u"cbr", 100000, 0, 0}},
            .vbr1 = {},
            .vbr2 = {}};
}

// A format's position here is the code the cases expect, 0 or 1. The blank that starts the second
// name is deliberate: one case asks for that format without the blank and must still get code 1.
const std::vector<FormatEntry> kFormats = {{u"32 kbps, 22 kHz, mono CBR", 32000, 22050, 1},
                                           {u" 64 kbps, 44 kHz, stereo CBR", 64000, 44100, 2}};

// The profile document written to path, as text.
std::u16string readDocument(const std::string& path) {
    const std::vector<std::uint8_t> bytes = norvi::test::readFileBytes(path);
    std::u16string text;
    // Units are joined low byte first, so the bytes 3C 00 become '<'. The i + 1 bound drops an odd
    // last byte instead of reading past the end.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    }
    return text;
}

bool contains(const std::u16string& text, const char16_t* part) {
    return text.find(part) != std::u16string::npos;
}

// Member order matters: profilePath is initialised from dir, so dir has to be declared before it.
struct Fixture {
    norvi::test::TempDir dir;
    CExportSettings settings;
    std::string profilePath = dir.path("talk.prx");
    // The setting and profilePath name the same file, one as UTF-16 for the profile and one as
    // native text for the file checks.
    Fixture() { settings.SetString(kKeyProfilePath, dir.wpath("talk.prx").c_str()); }
};

TEST(WMVProfile, InitialProfileOfTheStandardRuntime) {
    Fixture f;
    CWMVProfile profile(kRuntime);
    ASSERT_TRUE(profile.runtimeLoaded());
    // No width or height setting is present, so the expected 1280 by 800 can come only from these
    // arguments.
    profile.SetSettings(&f.settings, 1280, 800);
    profile.BuildInitial();
    ASSERT_EQ(profile.GetStreams().size(), 2u);
    // Streams are indexed from 0 here but numbered from 1 in the document, so stream(1) is the one
    // written with streamnumber 2.
    const CStream* audio = profile.stream(0);
    const CStream* video = profile.stream(1);
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(audio->type, StreamType::Audio);
    EXPECT_EQ(audio->audioFormatCode, 0u);
    EXPECT_EQ(audio->bufferWindow, 3000u);
    EXPECT_EQ(video->type, StreamType::Video);
    EXPECT_EQ(video->codecIndex, 1u) << "the screen codec by default";
    EXPECT_EQ(video->bitRate, 1000000u);
    EXPECT_EQ(video->peakBitRate, 1000000u);
    // The document counts time in units of 100 ns: 2 seconds between key frames appear below as
    // maxkeyframespacing 20000000, and 5 frames a second as avgtimeperframe 10000000 / 5 =
    // 2000000.
    EXPECT_EQ(video->secondsPerKeyFrame, 2u);
    EXPECT_EQ(video->frameRate, 5u);
    EXPECT_EQ(video->width, 1280u);
    EXPECT_EQ(video->height, 800u);
    EXPECT_FALSE(video->variableBitRate);

    profile.SaveToFile();
    const std::u16string doc = readDocument(f.profilePath);
    ASSERT_FALSE(doc.empty());
    // With a byte-order mark the first unit would be 0xFEFF instead.
    EXPECT_EQ(doc[0], u'<') << "UTF-16 without a byte-order mark";
    for (const char16_t* part :
         {u"name=\"333\"", u"description=\"Streams: 1 audio 1 video \"",
          u"streamnumber=\"1\" streamname=\"Audio Stream\" inputname=\"Audio804\" "
          u"bitrate=\"32000\"",
          u"streamnumber=\"2\" streamname=\"Video Stream\" inputname=\"Video804\" "
          u"bitrate=\"1000000\" bufferwindow=\"3000\"",
          u"maxkeyframespacing=\"20000000\" quality=\"100\"",
          u"codec=\"Windows Media Video 9 Screen\"", u"avgtimeperframe=\"2000000\"",
          u"lwidth=\"1280\" lheight=\"800\"", u"right=\"1280\" bottom=\"800\"",
          u"name=\"_VBRQUALITY\" type=\"dword\" value=\"0\"", u"bfixedsizesamples=\"0\""}) {
        EXPECT_TRUE(contains(doc, part)) << norvi::os::toNative(part);
    }
}

TEST(WMVProfile, SettingsRebuildBothStreams) {
    Fixture f;
    CWMVProfile profile(kRuntime);
    // These sizes differ from the 1280 by 800 given to SetSettings, so the lwidth of 640 in the
    // document shows that the settings win.
    f.settings.SetInt(kKeyWidth, 640);
    f.settings.SetInt(kKeyHeight, 480);
    // The setting is in kilobits and the document in bits, so 2000 is expected as 2000000;
    // likewise the key interval of 6 seconds becomes 60000000 units of 100 ns.
    f.settings.SetInt(kKeyBitRate, 2000);
    f.settings.SetInt(kKeyKeyInterval, 6);
    f.settings.SetString(kKeyVideoCodec, u"Windows Media Video 9");
    f.settings.SetString(kKeyAudioCodec, u"Windows Media Audio 9.2");
    f.settings.SetString(kKeyAudioFormat, u"64 KBPS, 44 kHz, stereo CBR");
    profile.SetSettings(&f.settings, 1280, 800);
    profile.BuildInitial();
    // BuildInitial has already made two streams, so a count of two afterwards shows that
    // ApplySettings replaces them and does not add to them.
    profile.ApplySettings();
    ASSERT_EQ(profile.GetStreams().size(), 2u);
    EXPECT_EQ(profile.stream(0)->audioFormatCode, 3u) << "matched without regard to case";
    EXPECT_EQ(profile.stream(1)->codecIndex, 0u);
    profile.SaveToFile();
    const std::u16string doc = readDocument(f.profilePath);
    for (const char16_t* part : {u"bitrate=\"64000\"", u"nChannels=\"2\"", u"bitrate=\"2000000\"",
                                 u"maxkeyframespacing=\"60000000\"", u"lwidth=\"640\"",
                                 u"codec=\"Windows Media Video 9\"", u"subtype=\"WMV3\""}) {
        EXPECT_TRUE(contains(doc, part)) << norvi::os::toNative(part);
    }
}

struct ChoiceCase {
    const char* name;
    std::vector<CodecEntry> codecs;
    const char16_t* audioCodec; // key 21; null: BuildInitial only
    const char16_t* audioFormat;
    const char16_t* videoCodec;
    std::size_t streams;
    std::uint32_t audioIndex;
    // Codes 0 and 1 are positions in the constant bit rate list; 5000 is expected where only the
    // one-pass variable list has entries. When streams is 0, neither this nor audioIndex is
    // compared.
    std::uint32_t formatCode;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside
// ChoiceCase. It puts the readable case name into failure messages, as the test names carry just
// an index.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class CodecChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(CodecChoice, PicksCodecAndFormat) {
    const ChoiceCase& c = GetParam();
    TestRuntime runtime;
    // An empty second list means that no operation fails.
    runtime.configure({c.codecs, {}});
    Fixture f;
    CWMVProfile profile(kTestRuntime);
    f.settings.SetInt(kKeyWidth, 320);
    f.settings.SetInt(kKeyHeight, 200);
    f.settings.SetInt(kKeyBitRate, 1000);
    f.settings.SetInt(kKeyKeyInterval, 4);
    profile.SetSettings(&f.settings, 320, 200);
    // A null audio codec runs the defaults through BuildInitial; otherwise ApplySettings runs
    // alone, which shows that it can build streams without BuildInitial before it.
    if (c.audioCodec == nullptr) {
        profile.BuildInitial();
    } else {
        // These strings are set after SetSettings and still have to take effect, so the profile
        // must read the settings through the pointer it was given, and f must outlive that use.
        f.settings.SetString(kKeyAudioCodec, c.audioCodec);
        f.settings.SetString(kKeyAudioFormat, c.audioFormat);
        f.settings.SetString(kKeyVideoCodec, c.videoCodec);
        profile.ApplySettings();
    }
    // Has to be an ASSERT: with no streams, the stream(0) calls below would have nothing to point
    // at.
    ASSERT_EQ(profile.GetStreams().size(), c.streams);
    if (c.streams > 0) {
        EXPECT_EQ(profile.stream(0)->codecIndex, c.audioIndex);
        EXPECT_EQ(profile.stream(0)->audioFormatCode, c.formatCode);
    }
}

// This is the only video codec in each case's table, so once an audio codec is chosen, the stream
// count tells whether the video name matched.
const CodecEntry kScreen = videoCodec(u"Windows Media Video 9 Screen", norvi::wm::kVideoWmv9Screen);

// In the first case ACELP.net at index 0 is passed over, and the lower-case 9.1 entry at index 1
// beats 9.2 at index 2, so the audio family is matched without regard to case and by table order.
// Video names need exact case: the last case ends with one stream, the audio. Without an audio
// family member there is no video stream either. Case names contain blanks, which GoogleTest does
// not allow in test names, so the generator uses the index.
INSTANTIATE_TEST_SUITE_P(
    Table, CodecChoice,
    ::testing::Values(
        ChoiceCase{.name = "first of the family wins",
                   .codecs = {audioCodec(u"ACELP.net", kFormats),
                              audioCodec(u"windows media audio 9.1", kFormats),
                              audioCodec(u"Windows Media Audio 9.2", kFormats), kScreen},
                   .audioCodec = nullptr,
                   .audioFormat = nullptr,
                   .videoCodec = nullptr,
                   .streams = 2,
                   .audioIndex = 1,
                   .formatCode = 0},
        ChoiceCase{.name = "variable bit rate one pass only gives 5000",
                   .codecs = {audioCodec(u"Windows Media Audio 9", {}, kFormats), kScreen},
                   .audioCodec = nullptr,
                   .audioFormat = nullptr,
                   .videoCodec = nullptr,
                   .streams = 2,
                   .audioIndex = 0,
                   .formatCode = 5000},
        ChoiceCase{.name = "no family member, no streams",
                   .codecs = {audioCodec(u"ACELP.net", kFormats), kScreen},
                   .audioCodec = nullptr,
                   .audioFormat = nullptr,
                   .videoCodec = nullptr,
                   .streams = 0,
                   .audioIndex = 0,
                   .formatCode = 0},
        ChoiceCase{.name = "named codec exactly, format with a leading blank",
                   .codecs = {audioCodec(u"Windows Media Audio 9.2", kFormats),
                              audioCodec(u"ACELP.net", kFormats), kScreen},
                   .audioCodec = u"ACELP.net",
                   .audioFormat = u"64 kbps, 44 kHz, stereo CBR",
                   .videoCodec = u"default",
                   .streams = 2,
                   .audioIndex = 1,
                   .formatCode = 1},
        ChoiceCase{.name = "a format the codec lacks selects format 0",
                   .codecs = {audioCodec(u"Windows Media Audio 9.2", kFormats), kScreen},
                   .audioCodec = u"DEFAULT",
                   .audioFormat = u"5 kbps, 8 kHz, mono CBR",
                   .videoCodec = u"Windows Media Video 9 Screen",
                   .streams = 2,
                   .audioIndex = 0,
                   .formatCode = 0},
        ChoiceCase{.name = "video codec names compare with exact case",
                   .codecs = {audioCodec(u"Windows Media Audio 9.2", kFormats), kScreen},
                   .audioCodec = u"default",
                   .audioFormat = u"default",
                   .videoCodec = u"windows media video 9 screen",
                   .streams = 1,
                   .audioIndex = 0,
                   .formatCode = 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

struct FaultCase {
    // Operation name as the runtime spells it; failed interface requests take the form
    // QueryInterface: followed by the interface.
    const char* failing;
    bool streamsBuilt; // BuildInitial still gets both streams
    bool written;      // SaveToFile still writes the profile
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.failing;
}

class RuntimeFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(RuntimeFault, FailingCallsLeaveNoProfile) {
    const FaultCase& c = GetParam();
    TestRuntime runtime;
    // The standard codec table keeps everything else working, so the outcome depends on the one
    // named operation.
    runtime.configure({norvi::wm::standardCodecs(), {c.failing}});
    Fixture f;
    CWMVProfile profile(kTestRuntime);
    profile.SetSettings(&f.settings, 320, 200);
    profile.BuildInitial();
    EXPECT_EQ(profile.GetStreams().size(), c.streamsBuilt ? 2u : 0u);
    // Called even when no streams were built, since the GetCodecFormatCount case still expects a
    // document then.
    profile.SaveToFile();
    EXPECT_EQ(std::filesystem::exists(f.profilePath), c.written);
    if (c.written) {
        EXPECT_TRUE(contains(readDocument(f.profilePath), u"name=\"333\""));
    }
}

// The two flags show which stage needs an operation. From CreateEmptyProfile to SaveProfile the
// streams are built and only saving fails, and then no file may remain, not even a partial one.
// GetCodecFormat belongs to that group, so a failure there must not stop BuildInitial.
INSTANTIATE_TEST_SUITE_P(Table, RuntimeFault,
                         ::testing::Values(FaultCase{"WMCreateProfileManager", false, false},
                                           FaultCase{"QueryInterface:CodecInfo3", false, false},
                                           // No formats, no streams: the profile names none (the
                                           // converter refuses it).
                                           FaultCase{"GetCodecFormatCount", false, true},
                                           FaultCase{"CreateEmptyProfile", true, false},
                                           FaultCase{"QueryInterface:Profile3", true, false},
                                           FaultCase{"GetCodecFormat", true, false},
                                           FaultCase{"SetMediaType", true, false},
                                           FaultCase{"SetLanguage", true, false},
                                           FaultCase{"SetMaxKeyFrameSpacing", true, false},
                                           FaultCase{"AddStream", true, false},
                                           FaultCase{"SetName", true, false},
                                           FaultCase{"SaveProfile", true, false},
                                           // The property vault is optional.
                                           FaultCase{"QueryInterface:PropertyVault", true, true}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(WMVProfile, MissingRuntimeBuildsNothing) {
    Fixture f;
    // The temporary directory holds no such library, so loading fails, and each later call must
    // cope without a runtime.
    CWMVProfile profile(f.dir.wpath("wmvcore.so"));
    EXPECT_FALSE(profile.runtimeLoaded());
    profile.SetSettings(&f.settings, 320, 200);
    profile.BuildInitial();
    profile.ApplySettings();
    EXPECT_TRUE(profile.GetStreams().empty());
    EXPECT_EQ(profile.GetCodecInfo(), nullptr);
    profile.SaveToFile();
    EXPECT_FALSE(std::filesystem::exists(f.profilePath));
}

TEST(WMVProfile, UnwritableProfilePathLeavesNothing) {
    Fixture f;
    f.settings.SetString(kKeyProfilePath, f.dir.wpath("missing/talk.prx").c_str());
    CWMVProfile profile(kRuntime);
    profile.SetSettings(&f.settings, 320, 200);
    profile.BuildInitial();
    profile.SaveToFile();
    // Checks the directory and not just the file: saving must not create the parents of its path.
    EXPECT_FALSE(std::filesystem::exists(f.dir.path("missing")));
}

TEST(WMVProfile, AProfileOutlivesAnotherOnTheSameRuntime) {
    Fixture f;
    // Held by pointer so that it can be destroyed in the middle of the test, while second lives
    // on.
    auto first = std::make_unique<CWMVProfile>(kRuntime);
    CWMVProfile second(kRuntime);
    norvi::wm::IWMCodecInfo3* info = second.GetCodecInfo();
    ASSERT_NE(info, nullptr);
    first.reset();
    // The codec information lives in the runtime's code: it must still be callable.
    std::uint32_t count = 0;
    EXPECT_EQ(info->GetCodecInfoCount(MediaType::Video, &count), norvi::wm::kOk);
    // The two are the plain Windows Media Video 9 codec and the screen codec, at the indexes 0 and
    // 1 seen in the tests above.
    EXPECT_EQ(count, 2u);
    // The caller owns the reference GetCodecInfo returned and gives it back here, while second is
    // still alive.
    info->Release();
    second.SetSettings(&f.settings, 320, 200);
    second.BuildInitial();
    second.SaveToFile();
    EXPECT_TRUE(std::filesystem::exists(f.profilePath));
}

TEST(WMVProfile, StreamLanguageFollowsTheLocale) {
    EXPECT_EQ(rfc1766FromLocale(0x0409), u"en-us");
    EXPECT_EQ(rfc1766FromLocale(0x0804), u"zh-cn");
    // An unknown locale yields an empty string, which the save below has to treat as an error.
    EXPECT_EQ(rfc1766FromLocale(0x7777), u"");
    Fixture f;
    CWMVProfile profile(kRuntime);
    profile.SetSettings(&f.settings, 320, 200);
    profile.BuildInitial();
    ASSERT_EQ(profile.GetStreams().size(), 2u);
    // A stream whose language has no name fails the whole profile.
    const_cast<CStream*>(profile.stream(1))->language = 0x7777;
    profile.SaveToFile();
    EXPECT_FALSE(std::filesystem::exists(f.profilePath));
    // Correcting the field is enough: the same profile saves after a failed attempt, with no
    // rebuilding of its streams.
    const_cast<CStream*>(profile.stream(1))->language = 0x0407;
    profile.SaveToFile();
    EXPECT_TRUE(contains(readDocument(f.profilePath), u"language=\"de-de\""));
}

} // namespace
