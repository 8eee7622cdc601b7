// The profile document as the runtime writes it reads back to the values set; damaged
// documents are refused with a reason.
#include "ProfileReader.h"

#include "export/WMVProfile.h"
#include "platform/Path.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"
#include "wmruntime/CodecTable.h"

#include <gtest/gtest.h>

namespace {

using namespace norvi::media;
using namespace norvi::exporter;

// Both tests depend on these values: the first compares them after reading, the second searches
// the text for lwidth="1000" and similar strings, so a change here has to be made there too.
std::vector<std::uint8_t> savedProfile(const norvi::test::TempDir& dir) {
    CExportSettings settings;
    settings.SetString(kKeyProfilePath, dir.wpath("p.prx").c_str());
    settings.SetInt(kKeyWidth, 1000);
    settings.SetInt(kKeyHeight, 700);
    settings.SetInt(kKeyBitRate, 2500);
    settings.SetInt(kKeyKeyInterval, 6);
    settings.SetString(kKeyVideoCodec, u"Windows Media Video 9");
    settings.SetString(kKeyAudioCodec, u"default");
    settings.SetString(kKeyAudioFormat, u"64 kbps, 44 kHz, stereo CBR");
    CWMVProfile profile(norvi::os::fromNative(NORVI_RUNTIME));
    profile.SetSettings(&settings, 1000, 700);
    profile.ApplySettings();
    profile.SaveToFile();
    return norvi::test::readFileBytes(dir.path("p.prx"));
}

// Each character becomes its byte and a zero, the low byte first, so 'p' gives 0x70 0x00. This is
// right only for ASCII text. No byte order mark is added.
std::vector<std::uint8_t> utf16(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (const char c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

// The reverse of utf16: it keeps each low byte and drops the high one, so that the damage can be
// done with plain string searches.
std::string toText(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        text += static_cast<char>(bytes[i]);
    }
    return text;
}

TEST(ProfileReader, ReadsWhatTheRuntimeWrote) {
    norvi::test::TempDir dir;
    const std::vector<std::uint8_t> bytes = savedProfile(dir);
    ProfileSettings s;
    ASSERT_EQ(readProfileDocument(bytes.data(), bytes.size(), &s), "");
    EXPECT_EQ(s.video.subtype, norvi::wm::kVideoWmv9);
    EXPECT_EQ(s.video.codec, "Windows Media Video 9");
    EXPECT_EQ(s.video.width, 1000u);
    EXPECT_EQ(s.video.height, 700u);
    // Times are in units of 100 ns: 2000000 of them are 0.2 s a frame.
    EXPECT_EQ(s.video.frameTime, 2000000) << "5 frames a second";
    // The setting is in kilobits and the document in bits a second: 2500 becomes 2500000.
    EXPECT_EQ(s.video.bitRate, 2500000u);
    // The key interval of 6 seconds, again in 100 ns units.
    EXPECT_EQ(s.video.keySpacing, 60000000);
    EXPECT_EQ(s.video.bufferWindow, 3000u);
    EXPECT_EQ(s.video.quality, 100u);
    EXPECT_EQ(s.audio.formatTag, norvi::wm::kAudioTagWma9);
    // The format's name rounds the rate to 44 kHz; the document holds the exact one.
    EXPECT_EQ(s.audio.sampleRate, 44100u);
    EXPECT_EQ(s.audio.channels, 2u);
    EXPECT_EQ(s.audio.bitRate, 64000u);
}

TEST(ProfileReader, RefusesDamagedDocuments) {
    norvi::test::TempDir dir;
    const std::string good = toText(savedProfile(dir));
    // Changes the first match only. A search text that is not found fails the test, as the case
    // would otherwise run on an undamaged document.
    const auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string text = good;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // Each case does one kind of damage and expects the exact reason. In "no video" the former
    // video stream is read as audio, hence a complaint about audio; "1000x" shows that digits
    // followed by other characters are no number.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* problem;
    } cases[] = {
        {"empty", {}, "is not a profile document"},
        {"odd length", {'<', 0, 'p'}, "is not a profile document"},
        {"not XML", utf16("hello"), "is not a profile document"},
        {"cut short", utf16(good.substr(0, good.size() / 2)), "is not a profile document"},
        {"UTF-8", std::vector<std::uint8_t>(good.begin(), good.end()), "is not a profile document"},
        {"no video", utf16(replaced("majortype=\"video\"", "majortype=\"audio\"")),
         "its audio stream has no media type"},
        {"width too large", utf16(replaced("lwidth=\"1000\"", "lwidth=\"99999\"")),
         "its video frame size is missing or out of range"},
        {"width not a number", utf16(replaced("lwidth=\"1000\"", "lwidth=\"1000x\"")),
         "its video frame size is missing or out of range"},
        {"no frame time", utf16(replaced("avgtimeperframe=\"2000000\"", "")),
         "its video frame rate is missing or out of range"},
        {"three channels", utf16(replaced("nChannels=\"2\"", "nChannels=\"3\"")),
         "its audio format is missing or out of range"},
        {"unknown stream", utf16(replaced("majortype=\"video\"", "majortype=\"text\"")),
         "it names a stream of unknown type"},
    };
    for (const Case& c : cases) {
        // New for each case, so that no value read from an earlier document remains.
        ProfileSettings s;
        EXPECT_EQ(readProfileDocument(c.bytes.data(), c.bytes.size(), &s), c.problem) << c.name;
    }
}

} // namespace
