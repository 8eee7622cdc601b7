// The runtime stand-in as a caller sees it: the library's export, its codec table, the
// enumeration settings, stream configurations and the profile document.
#include "platform/Module.h"
#include "platform/Path.h"
#include "testsupport/RunProgram.h"
#include "wmruntime/CodecTable.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace norvi::wm;

// Drops a reference at scope end.
template <typename T> struct Ref {
    // Null until a call fills it, so the destructor skips Release when the call failed or was
    // never reached.
    T* p = nullptr;
    ~Ref() {
        if (p != nullptr) {
            p->Release();
        }
    }
    // Hands out the address of p without releasing what p holds. A Ref is therefore filled once; a
    // second fill would lose the first reference.
    T** out() { return &p; }
    T* operator->() const { return p; }
};

// Asks for the length with a null buffer, then fetches the name into a buffer of that size. The
// length counts the terminating null, so "ACELP.net" with 9 characters reports 10, and the resize
// drops the null to make the result comparable with plain literals.
std::u16string codecName(IWMCodecInfo3* info, MediaType type, std::uint32_t i) {
    std::uint32_t length = 0;
    EXPECT_EQ(info->GetCodecName(type, i, nullptr, &length), kOk);
    std::u16string name(length, u'\0');
    EXPECT_EQ(info->GetCodecName(type, i, name.data(), &length), kOk);
    name.resize(length - 1);
    return name;
}

// Collects the names in index order, so comparing the result with a list checks the codecs' order
// as well as their names.
std::vector<std::u16string> codecNames(IWMCodecInfo3* info, MediaType type) {
    std::uint32_t count = 0;
    EXPECT_EQ(info->GetCodecInfoCount(type, &count), kOk);
    std::vector<std::u16string> names;
    for (std::uint32_t i = 0; i < count; ++i) {
        names.push_back(codecName(info, type, i));
    }
    return names;
}

// Passes the flag as the four bytes of a 32-bit integer, which is why the size is 4 and not
// sizeof(bool). The result is returned unchecked because some callers expect a refusal.
HResult setVbr(IWMCodecInfo3* info, MediaType type, std::uint32_t codec, std::uint32_t on) {
    return info->SetCodecEnumerationSetting(type, codec, kVbrEnabled, AttrType::Bool,
                                            reinterpret_cast<const std::uint8_t*>(&on), 4);
}

TEST(WmRuntime, LibraryListsTheCodecsWithConstantBitRateFormats) {
    const std::string bin = norvi::test::buildProgram("");
    // Declared before the interface pointers on purpose: locals are destroyed in reverse order, so
    // info and manager are released while the library object still exists.
    norvi::os::Module library = norvi::os::Module::load(norvi::os::fromNative(bin + "wmvcore.so"));
    ASSERT_TRUE(library) << norvi::os::lastModuleError();
    const auto create = library.function<CreateProfileManagerFn>(kCreateProfileManagerName);
    ASSERT_NE(create, nullptr);
    Ref<IWMProfileManager> manager;
    ASSERT_EQ(create(manager.out()), kOk);
    Ref<IWMCodecInfo3> info;
    ASSERT_EQ(
        manager->QueryInterface(InterfaceId::CodecInfo3, reinterpret_cast<void**>(info.out())),
        kOk);

    const auto audio = codecNames(info.p, MediaType::Audio);
    const auto video = codecNames(info.p, MediaType::Video);
    EXPECT_EQ(audio, std::vector<std::u16string>{u"Windows Media Audio 9.2"});
    EXPECT_EQ(video, (std::vector<std::u16string>{u"Windows Media Video 9",
                                                  u"Windows Media Video 9 Screen"}));
    for (const auto& [type, count] :
         {std::pair{MediaType::Audio, audio.size()}, std::pair{MediaType::Video, video.size()}}) {
        for (std::uint32_t c = 0; c < count; ++c) {
            // The formats listed depend on this setting, so it is set explicitly before counting;
            // the second half of the loop body turns it on and expects a different count.
            ASSERT_EQ(setVbr(info.p, type, c, 0), kOk);
            std::uint32_t formats = 0;
            ASSERT_EQ(info->GetCodecFormatCount(type, c, &formats), kOk);
            EXPECT_GE(formats, 1u);
            for (std::uint32_t f = 0; f < formats; ++f) {
                // Declared inside the loop so that each format's stream configuration is released
                // before the next one is fetched.
                Ref<IWMStreamConfig3> config;
                std::uint32_t length = 0;
                // With neither a configuration nor a text buffer, the call reports just the length
                // needed.
                ASSERT_EQ(info->GetCodecFormatDesc(type, c, f, nullptr, nullptr, &length), kOk);
                std::u16string desc(length, u'\0');
                ASSERT_EQ(info->GetCodecFormatDesc(type, c, f, config.out(), desc.data(), &length),
                          kOk);
                // The length includes the terminating null, so 1 would mean an empty description.
                EXPECT_GT(length, 1u);
                std::uint32_t bitRate = 0;
                ASSERT_EQ(config->GetBitrate(&bitRate), kOk);
                EXPECT_GT(bitRate, 0u);
            }
            // Every codec here encodes at a constant bit rate only.
            ASSERT_EQ(setVbr(info.p, type, c, 1), kOk);
            // The variable still holds the constant bit rate count, at least 1 if the check above
            // passed, so a 0 here has to come from this call.
            ASSERT_EQ(info->GetCodecFormatCount(type, c, &formats), kOk);
            EXPECT_EQ(formats, 0u);
        }
    }
}

TEST(WmRuntime, EnumerationSettingsAndStringCapacity) {
    // The table is copied, because standardCodecs() returns a reference to one shared constant
    // list; the codec added below stays within this test.
    RuntimeConfig config{standardCodecs(), {}};
    config.codecs.push_back({.type = MediaType::Audio,
                             .name = u"ACELP.net",
                             .subtype = 0x130,
                             .knowsVbr = false,
                             .cbr = {{u"5 kbps, 8 kHz, mono CBR", 5000, 8000, 1}},
                             .vbr1 = {},
                             .vbr2 = {}});
    Ref<IWMProfileManager> manager;
    ASSERT_EQ(createProfileManager(config, manager.out()), kOk);
    Ref<IWMCodecInfo3> info;
    ASSERT_EQ(
        manager->QueryInterface(InterfaceId::CodecInfo3, reinterpret_cast<void**>(info.out())),
        kOk);
    // Codecs are numbered separately for each media type. The added one stands fourth in the
    // table, after one audio and two video codecs, but it is audio codec 1.
    EXPECT_EQ(setVbr(info.p, MediaType::Audio, 1, 0), kUnsupportedProperty)
        << "a codec without variable bit rate does not know the setting";
    // Codec 0 does know variable bit rate, so the refusal below is due to the unknown setting name
    // and not to the codec.
    const std::uint32_t passes = 2;
    EXPECT_EQ(info->SetCodecEnumerationSetting(MediaType::Audio, 0, u"_NOSUCH", AttrType::Dword,
                                               reinterpret_cast<const std::uint8_t*>(&passes), 4),
              kUnsupportedProperty);
    // There are two audio codecs here, so index 7 is out of range; that is reported as a bad
    // argument and not as an unsupported setting.
    EXPECT_EQ(setVbr(info.p, MediaType::Audio, 7, 0), kInvalidArg);

    // A name of 9 characters needs 10; 9 are refused and the buffer stays as it was.
    std::u16string buffer(16, u'x');
    std::uint32_t length = 9;
    EXPECT_EQ(info->GetCodecName(MediaType::Audio, 1, buffer.data(), &length), kBufferTooSmall);
    EXPECT_EQ(buffer, std::u16string(16, u'x'));
    length = 10;
    EXPECT_EQ(info->GetCodecName(MediaType::Audio, 1, buffer.data(), &length), kOk);
    // Reading through c_str() stops at the first null. As the buffer was filled with x, the
    // comparison holds only if the call wrote the terminator as well.
    EXPECT_EQ(std::u16string(buffer.c_str()), u"ACELP.net");
}

TEST(WmRuntime, ProfileDocumentDescribesEveryValue) {
    Ref<IWMProfileManager> manager;
    ASSERT_EQ(createProfileManager({standardCodecs(), {}}, manager.out()), kOk);
    Ref<IWMCodecInfo3> info;
    ASSERT_EQ(
        manager->QueryInterface(InterfaceId::CodecInfo3, reinterpret_cast<void**>(info.out())),
        kOk);
    Ref<IWMProfile3> profile;
    // The version must be one the manager accepts: 0x80000 is refused, while the accepted version
    // appears in the saved document as 589824, which is 0x90000.
    EXPECT_EQ(manager->CreateEmptyProfile(0x80000, profile.out()), kInvalidArg);
    ASSERT_EQ(manager->CreateEmptyProfile(kProfileVersion9, profile.out()), kOk);

    Ref<IWMStreamConfig3> video;
    ASSERT_EQ(profile->CreateNewStream(MediaType::Video, video.out()), kOk);
    Ref<IWMStreamConfig3> format;
    // Video codec 1 is the second video entry of the standard table, the screen codec; its name
    // and subtype are expected in the document below.
    ASSERT_EQ(info->GetCodecFormat(MediaType::Video, 1, 0, format.out()), kOk);
    Ref<IWMMediaProps> formatProps;
    ASSERT_EQ(format->QueryInterface(InterfaceId::MediaProps,
                                     reinterpret_cast<void**>(formatProps.out())),
              kOk);
    // Starts from the codec's own media type and changes just the picture size and frame time, so
    // the subtype and remaining fields stay as the codec gave them.
    WMMediaType mt;
    ASSERT_EQ(formatProps->GetMediaType(&mt), kOk);
    mt.video.bitmap.width = mt.video.source.right = 1280;
    mt.video.bitmap.height = mt.video.source.bottom = 800;
    // Windows Media counts time in units of 100 nanoseconds: 2000000 is 0.2 seconds, or 5 frames a
    // second. The key frame spacing of 20000000 below is 2 seconds, or 10 frames.
    mt.video.avgTimePerFrame = 2000000;
    // props and vault are further interfaces of the video stream, so what is set through them must
    // show up in that stream's part of the document.
    Ref<IWMVideoMediaProps> props;
    ASSERT_EQ(
        video->QueryInterface(InterfaceId::VideoMediaProps, reinterpret_cast<void**>(props.out())),
        kOk);
    ASSERT_EQ(props->SetMediaType(&mt), kOk);
    ASSERT_EQ(props->SetQuality(100), kOk);
    ASSERT_EQ(props->SetMaxKeyFrameSpacing(20000000), kOk);
    Ref<IWMPropertyVault> vault;
    ASSERT_EQ(
        video->QueryInterface(InterfaceId::PropertyVault, reinterpret_cast<void**>(vault.out())),
        kOk);
    const std::uint32_t off = 0;
    ASSERT_EQ(vault->SetProperty(kVbrEnabled, AttrType::Bool,
                                 reinterpret_cast<const std::uint8_t*>(&off), 4),
              kOk);
    ASSERT_EQ(video->SetBitrate(1000000), kOk);
    ASSERT_EQ(video->SetBufferWindow(3000), kOk);
    ASSERT_EQ(video->SetLanguage(u"en-us"), kOk);
    ASSERT_EQ(video->SetStreamName(u"Video Stream"), kOk);
    ASSERT_EQ(video->SetConnectionName(u"Video804"), kOk);
    EXPECT_EQ(profile->AddStream(video.p), kInvalidArg) << "no stream number yet";
    ASSERT_EQ(video->SetStreamNumber(2), kOk);
    ASSERT_EQ(profile->AddStream(video.p), kOk);
    EXPECT_EQ(profile->AddStream(video.p), kInvalidArg) << "stream number 2 is taken";
    Ref<IWMStreamConfig3> audio;
    ASSERT_EQ(profile->CreateNewStream(MediaType::Audio, audio.out()), kOk);
    // Number 1 is free and valid, so the refusal that follows can only come from the absent media
    // type.
    ASSERT_EQ(audio->SetStreamNumber(1), kOk);
    EXPECT_EQ(profile->AddStream(audio.p), kInvalidArg) << "no media type yet";
    ASSERT_EQ(profile->SetName(u"333"), kOk);
    // The ampersand and angle brackets are there to check the escaping: they must appear as
    // entities in the saved attribute.
    ASSERT_EQ(profile->SetDescription(u"Streams: 1 video & <more>"), kOk);

    std::uint32_t length = 0;
    ASSERT_EQ(manager->SaveProfile(profile.p, nullptr, &length), kOk);
    std::u16string text(length + 1, u'\0');
    ASSERT_EQ(manager->SaveProfile(profile.p, text.data(), &length), kOk);
    text.resize(length);
    ASSERT_EQ(text.front(), u'<');
    for (const char16_t* expected :
         {u"name=\"333\"", u"description=\"Streams: 1 video &amp; &lt;more&gt;\"",
          u"version=\"589824\"", u"streamnumber=\"2\"", u"streamname=\"Video Stream\"",
          u"inputname=\"Video804\"", u"bitrate=\"1000000\"", u"bufferwindow=\"3000\"",
          u"language=\"en-us\"", u"maxkeyframespacing=\"20000000\"", u"quality=\"100\"",
          u"codec=\"Windows Media Video 9 Screen\"", u"subtype=\"MSS2\"",
          u"avgtimeperframe=\"2000000\"", u"lwidth=\"1280\"", u"lheight=\"800\"",
          u"name=\"_VBRENABLED\" type=\"bool\" value=\"0\""}) {
        // A failed check here does not end the test, so one run names every attribute that is
        // absent from the document.
        EXPECT_NE(text.find(expected), std::u16string::npos) << norvi::os::toNative(expected);
    }
    // Too small a buffer is refused.
    std::uint32_t small = length - 1;
    // The text buffer itself is large enough; the refusal depends on the stated capacity, one less
    // than the length reported.
    EXPECT_EQ(manager->SaveProfile(profile.p, text.data(), &small), kBufferTooSmall);
}

TEST(WmRuntime, OperationsFailOnPurpose) {
    // A failing operation is given by its method name, or for QueryInterface with the interface
    // after a colon, which makes the request for that one interface fail.
    RuntimeConfig config{standardCodecs(), {"SetLanguage", "QueryInterface:PropertyVault"}};
    Ref<IWMProfileManager> manager;
    ASSERT_EQ(createProfileManager(config, manager.out()), kOk);
    Ref<IWMProfile3> profile;
    ASSERT_EQ(manager->CreateEmptyProfile(kProfileVersion9, profile.out()), kOk);
    Ref<IWMStreamConfig3> audio;
    ASSERT_EQ(profile->CreateNewStream(MediaType::Audio, audio.out()), kOk);
    EXPECT_EQ(audio->SetLanguage(u"en-us"), kFail);
    Ref<IWMPropertyVault> vault;
    EXPECT_EQ(
        audio->QueryInterface(InterfaceId::PropertyVault, reinterpret_cast<void**>(vault.out())),
        kNoInterface);
    EXPECT_EQ(vault.p, nullptr);

    config.failing = {"WMCreateProfileManager"};
    // Starts as a non-null dummy so that the null check proves the failing call cleared it. It is
    // a raw pointer because a Ref would call Release on the dummy if it were left in place.
    IWMProfileManager* none = reinterpret_cast<IWMProfileManager*>(1);
    EXPECT_EQ(createProfileManager(config, &none), kFail);
    EXPECT_EQ(none, nullptr);
}

} // namespace
