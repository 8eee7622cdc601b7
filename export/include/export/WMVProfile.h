// The encoding profile of an export: one audio and one video stream described with codecs
// and formats chosen from those the media runtime offers, turned into the runtime's
// profile and written as the profile document that the converter follows.
//
// Contract: failures of the runtime (library missing, no codec of the wanted kind, no
// suitable format, a failing call) end the current step silently; the stream list then
// holds fewer than two streams. SaveToFile writes nothing when the profile cannot be built
// or written. Single-threaded.
#pragma once

#include "export/WMVSettingSink.h"
#include "platform/Module.h"
#include "wmruntime/WMRuntime.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norvi::exporter {

// Reference-counted base of the profile's objects; starts with one reference.
class CProfileObject {
public:
    CProfileObject() = default;
    CProfileObject(const CProfileObject&) = delete;
    CProfileObject& operator=(const CProfileObject&) = delete;

    // 0 for a plain object, 1 for a stream.
    virtual std::int32_t Kind() const { return 0; }
    virtual std::uint32_t AddRef();
    // Deletes the object when the count reaches 0.
    virtual std::uint32_t Release();
    // Objects that depend on this one; the profile never fills the list.
    virtual void AddDependent(CProfileObject* object);
    virtual void ClearDependents();

protected:
    virtual ~CProfileObject();

private:
    std::uint32_t refs_ = 1;
    std::vector<CProfileObject*> dependents_;
};

enum class StreamType : std::uint32_t { Audio = 1, Video = 2, Neither = 7 };

inline constexpr std::uint32_t kPassFormatStep = 5000; // audio format code per pass

class CStream : public CProfileObject {
public:
    CStream();
    std::int32_t Kind() const override { return 1; }
    // Field by field; the copy keeps its own reference count.
    void CopyFrom(const CStream& other);

    std::u16string name;
    StreamType type = StreamType::Neither;
    std::uint32_t audioFormatCode = 0; // format index + 5000 x passes
    std::uint32_t codecIndex = 0;
    std::uint32_t bufferWindow = 3000; // ms
    std::uint32_t bitRate = 100000;    // bits per second
    std::uint32_t width = 320;
    std::uint32_t height = 200;
    std::uint32_t frameRate = 30;
    std::uint32_t quality = 100;
    std::uint32_t secondsPerKeyFrame = 3000;
    bool variableBitRate = false;
    std::uint32_t vbrMode = 1; // 0 none, 1 quality, 2 peak-constrained, 3 two-pass
    std::uint32_t vbrQuality = 0;
    std::uint32_t peakBitRate = 10000;
    std::uint32_t peakBufferWindow = 0;
    std::uint16_t streamNumber = 0;
    std::uint32_t language; // locale identifier

protected:
    ~CStream() override = default;
};

class CWMVProfile {
public:
    // runtimePath: the runtime library to load; empty for "wmvcore" in the program's
    // folder.
    explicit CWMVProfile(std::u16string runtimePath = {});
    ~CWMVProfile();
    CWMVProfile(const CWMVProfile&) = delete;
    CWMVProfile& operator=(const CWMVProfile&) = delete;

    void SetSettings(IWMVSettingSink* settings, std::int32_t width, std::int32_t height);
    void BuildInitial();
    void ApplySettings();
    void SaveToFile();
    // With one reference for the caller; null when the runtime offers none.
    wm::IWMCodecInfo3* GetCodecInfo();
    const std::vector<CProfileObject*>& GetStreams() const { return streams_; }
    std::uint32_t CountFormats(wm::MediaType type, std::uint32_t codec, bool vbr,
                               std::uint32_t passes);

    bool runtimeLoaded() const { return static_cast<bool>(runtime_); }
    // The stream at position i when it is one, else null.
    const CStream* stream(std::size_t i) const;

private:
    bool configureAudio(CStream* stream, const char16_t* codec, const char16_t* format);
    bool configureVideo(CStream* stream, std::uint32_t width, std::uint32_t height,
                        const char16_t* codec, std::uint32_t kbps, std::uint32_t keySeconds);
    bool chooseAudioFormat(std::uint32_t codec, const char16_t* description, std::uint32_t* index);
    wm::HResult setEnumeration(wm::MediaType type, std::uint32_t codec, bool vbr,
                               std::uint32_t passes);
    std::uint32_t codecCount(wm::MediaType type);
    std::u16string codecName(wm::MediaType type, std::uint32_t codec);
    wm::IWMProfileManager* createManager();
    wm::IWMProfile3* buildRuntimeProfile(wm::IWMProfileManager* manager);
    bool addStream(wm::IWMProfile3* profile, const CStream& stream);
    bool configureRuntimeAudio(wm::IWMStreamConfig3* config, const CStream& stream);
    bool configureRuntimeVideo(wm::IWMStreamConfig3* config, const CStream& stream);
    // Configures the stream at position, or a new one appended on success. False on failure.
    bool placeStream(std::size_t position, const std::function<bool(CStream*)>& configure);

    os::Module runtime_;
    wm::IWMCodecInfo3* codecInfo_ = nullptr;
    IWMVSettingSink* settings_ = nullptr;
    std::int32_t frameWidth_ = 0;
    std::int32_t frameHeight_ = 0;
    std::vector<CProfileObject*> streams_;
};

// Codec names and format descriptions compare this way (ASCII letters without regard to
// case).
bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b);
// "Windows Media Audio 9", "9.1" or "9.2", without regard to case: the audio codecs the
// profile takes by default.
bool isAudioFamily(std::u16string_view name);

// Locale identifiers and their RFC 1766 names (the system's multi-language service).
// The user's locale from the environment, en-US when it is not one of those known.
std::uint32_t defaultLocale();
// Empty for an identifier that is not known.
std::u16string rfc1766FromLocale(std::uint32_t lcid);

} // namespace norvi::exporter
