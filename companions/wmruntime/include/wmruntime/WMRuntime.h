// The media runtime's profile interfaces: a profile manager that hands out codec
// information and empty profiles, stream configurations with their media type and
// properties, and the profile document.
//
// Contract: every operation reports with an HResult (kOk, or a negative failure code) and
// never throws. Objects are reference counted; an object handed out through an out
// pointer carries one reference for the caller, who drops it with Release(). Interfaces
// of one object are reached with QueryInterface. String getters take (buffer, length):
// with a null buffer *length receives the characters needed, terminator included; a
// buffer of fewer characters yields kBufferTooSmall and is left untouched.
//
// The library exports one function, "WMCreateProfileManager" (CreateProfileManagerFn).
#pragma once

#include <cstdint>

namespace norvi::wm {

using HResult = std::int32_t;

inline constexpr HResult kOk = 0;
inline constexpr HResult kFail = static_cast<HResult>(0x80004005);
inline constexpr HResult kNoInterface = static_cast<HResult>(0x80004002);
inline constexpr HResult kPointer = static_cast<HResult>(0x80004003);
inline constexpr HResult kInvalidArg = static_cast<HResult>(0x80070057);
inline constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000E);
inline constexpr HResult kBufferTooSmall = static_cast<HResult>(0x8007007A);
// The property is not one this codec or object knows.
inline constexpr HResult kUnsupportedProperty = static_cast<HResult>(0xC00D0BCD);

inline bool failed(HResult hr) {
    return hr < 0;
}

// Profile version of the format 9 runtime.
inline constexpr std::uint32_t kProfileVersion9 = 0x90000;

enum class MediaType : std::uint32_t { None = 0, Audio = 1, Video = 2 };

enum class InterfaceId : std::uint32_t {
    Unknown,
    ProfileManager,
    CodecInfo3,
    Profile3,
    StreamConfig3,
    MediaProps,
    VideoMediaProps,
    PropertyVault,
};

// Value types of properties and enumeration settings.
enum class AttrType : std::uint32_t { Dword = 0, String = 1, Binary = 2, Bool = 3, Qword = 4 };

// Property and enumeration setting names.
inline constexpr char16_t kVbrEnabled[] = u"_VBRENABLED";
inline constexpr char16_t kPassesUsed[] = u"_PASSESUSED";
inline constexpr char16_t kVbrQuality[] = u"_VBRQUALITY";
inline constexpr char16_t kRMax[] = u"_RMAX";
inline constexpr char16_t kBMax[] = u"_BMAX";

struct WMRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct WMBitmapInfoHeader {
    std::uint32_t size = 40;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0; // the codec's four-character code
    std::uint32_t sizeImage = 0;
};

struct WMVideoInfoHeader {
    WMRect source;
    WMRect target;
    std::uint32_t bitRate = 0;
    std::uint32_t bitErrorRate = 0;
    std::int64_t avgTimePerFrame = 0; // 100-nanosecond units
    WMBitmapInfoHeader bitmap;
};

struct WMWaveFormat {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
};

// A stream's media type: the major type picks which of the two format blocks is used.
struct WMMediaType {
    MediaType majorType = MediaType::None;
    std::uint32_t subtype = 0; // format tag (audio) or four-character code (video)
    std::int32_t fixedSizeSamples = 0;
    std::int32_t temporalCompression = 0;
    std::uint32_t sampleSize = 0;
    WMWaveFormat wave;
    WMVideoInfoHeader video;
};

class IWMUnknown {
public:
    virtual HResult QueryInterface(InterfaceId id, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IWMUnknown() = default;
};

class IWMPropertyVault : public IWMUnknown {
public:
    virtual HResult GetPropertyCount(std::uint32_t* count) = 0;
    // size: in the capacity of value in bytes, out the bytes of the value. Unknown name:
    // kUnsupportedProperty.
    virtual HResult GetPropertyByName(const char16_t* name, AttrType* type, std::uint8_t* value,
                                      std::uint32_t* size) = 0;
    virtual HResult SetProperty(const char16_t* name, AttrType type, const std::uint8_t* value,
                                std::uint32_t size) = 0;

protected:
    ~IWMPropertyVault() = default;
};

class IWMMediaProps : public IWMUnknown {
public:
    virtual HResult GetType(MediaType* type) = 0;
    virtual HResult GetMediaType(WMMediaType* type) = 0;
    // A media type of another major type than the stream's is refused.
    virtual HResult SetMediaType(const WMMediaType* type) = 0;

protected:
    ~IWMMediaProps() = default;
};

class IWMVideoMediaProps : public IWMMediaProps {
public:
    virtual HResult GetMaxKeyFrameSpacing(std::int64_t* spacing) = 0;
    // 100-nanosecond units.
    virtual HResult SetMaxKeyFrameSpacing(std::int64_t spacing) = 0;
    virtual HResult GetQuality(std::uint32_t* quality) = 0;
    // 0 to 100.
    virtual HResult SetQuality(std::uint32_t quality) = 0;

protected:
    ~IWMVideoMediaProps() = default;
};

class IWMStreamConfig3 : public IWMUnknown {
public:
    virtual HResult GetStreamType(MediaType* type) = 0;
    virtual HResult GetStreamNumber(std::uint16_t* number) = 0;
    // 1 to 63.
    virtual HResult SetStreamNumber(std::uint16_t number) = 0;
    virtual HResult GetStreamName(char16_t* name, std::uint32_t* length) = 0;
    virtual HResult SetStreamName(const char16_t* name) = 0;
    virtual HResult GetConnectionName(char16_t* name, std::uint32_t* length) = 0;
    virtual HResult SetConnectionName(const char16_t* name) = 0;
    virtual HResult GetBitrate(std::uint32_t* bitsPerSecond) = 0;
    virtual HResult SetBitrate(std::uint32_t bitsPerSecond) = 0;
    virtual HResult GetBufferWindow(std::uint32_t* milliseconds) = 0;
    virtual HResult SetBufferWindow(std::uint32_t milliseconds) = 0;
    virtual HResult GetLanguage(char16_t* language, std::uint32_t* length) = 0;
    // An RFC 1766 name such as "en-us".
    virtual HResult SetLanguage(const char16_t* language) = 0;

protected:
    ~IWMStreamConfig3() = default;
};

class IWMProfile3 : public IWMUnknown {
public:
    virtual HResult GetVersion(std::uint32_t* version) = 0;
    virtual HResult GetName(char16_t* name, std::uint32_t* length) = 0;
    virtual HResult SetName(const char16_t* name) = 0;
    virtual HResult GetDescription(char16_t* description, std::uint32_t* length) = 0;
    virtual HResult SetDescription(const char16_t* description) = 0;
    virtual HResult GetStreamCount(std::uint32_t* count) = 0;
    virtual HResult GetStream(std::uint32_t index, IWMStreamConfig3** config) = 0;
    // A configuration of the media type with no codec chosen yet; not part of the profile
    // until AddStream.
    virtual HResult CreateNewStream(MediaType type, IWMStreamConfig3** config) = 0;
    // Adds a copy. Refused without a media type, with stream number 0 or one in use.
    virtual HResult AddStream(IWMStreamConfig3* config) = 0;

protected:
    ~IWMProfile3() = default;
};

class IWMCodecInfo3 : public IWMUnknown {
public:
    virtual HResult GetCodecInfoCount(MediaType type, std::uint32_t* count) = 0;
    // The formats under the codec's current enumeration settings.
    virtual HResult GetCodecFormatCount(MediaType type, std::uint32_t codec,
                                        std::uint32_t* count) = 0;
    // A stream configuration of that format: media type, bit rate, and its variable bit
    // rate settings as properties.
    virtual HResult GetCodecFormat(MediaType type, std::uint32_t codec, std::uint32_t format,
                                   IWMStreamConfig3** config) = 0;
    virtual HResult GetCodecName(MediaType type, std::uint32_t codec, char16_t* name,
                                 std::uint32_t* length) = 0;
    // config may be null.
    virtual HResult GetCodecFormatDesc(MediaType type, std::uint32_t codec, std::uint32_t format,
                                       IWMStreamConfig3** config, char16_t* description,
                                       std::uint32_t* length) = 0;
    // kVbrEnabled (Bool, 4 bytes) and kPassesUsed (Dword, 4 bytes); kUnsupportedProperty
    // for a codec that has no variable bit rate or an unknown name.
    virtual HResult SetCodecEnumerationSetting(MediaType type, std::uint32_t codec,
                                               const char16_t* name, AttrType attrType,
                                               const std::uint8_t* value, std::uint32_t size) = 0;
    virtual HResult GetCodecEnumerationSetting(MediaType type, std::uint32_t codec,
                                               const char16_t* name, AttrType* attrType,
                                               std::uint8_t* value, std::uint32_t* size) = 0;

protected:
    ~IWMCodecInfo3() = default;
};

class IWMProfileManager : public IWMUnknown {
public:
    virtual HResult CreateEmptyProfile(std::uint32_t version, IWMProfile3** profile) = 0;
    // The profile document as UTF-16 XML text. *length receives its length in characters
    // without terminator; with a buffer, the buffer must hold *length + 1 characters (as
    // the caller learned from a first call with a null buffer) and receives the text and a
    // terminator.
    virtual HResult SaveProfile(IWMProfile3* profile, char16_t* buffer, std::uint32_t* length) = 0;

protected:
    ~IWMProfileManager() = default;
};

// "WMCreateProfileManager"
using CreateProfileManagerFn = HResult (*)(IWMProfileManager** manager);
inline constexpr char kCreateProfileManagerName[] = "WMCreateProfileManager";

} // namespace norvi::wm
