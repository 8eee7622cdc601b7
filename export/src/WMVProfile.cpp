/*
 * Keeps a list of streams in memory and turns it into a Windows Media profile text on disk.
 * BuildInitial places audio at position 0 and video at 1 with default choices; ApplySettings
 * configures the same positions from the settings, so SetSettings comes first. The configure
 * methods store indexes into the runtime's codec and format lists, and SaveToFile replays them
 * into a runtime profile, serializes it and writes the text. The methods share one cached codec
 * info, whose enumeration setting decides which formats an index counts.
 */
#include "export/WMVProfile.h"

#include "platform/File.h"
#include "platform/Path.h"

#include <cstdio>
#include <cstring>

namespace norvi::exporter {

using namespace norvi::wm;

namespace {

// Drops the reference it holds at scope end.
template <typename T> class Ref {
public:
    Ref() = default;
    // Adopts the reference p already carries and adds none, so p must come with a reference to
    // give away, as from createManager and GetCodecInfo.
    explicit Ref(T* p) : p_(p) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }
    void reset() {
        if (p_ != nullptr) {
            p_->Release();
            p_ = nullptr;
        }
    }
    // For calls that fill in a new reference. The old one is dropped first, or overwriting the
    // pointer would leak it.
    T** out() {
        reset();
        return &p_;
    }
    void** outVoid() { return reinterpret_cast<void**>(out()); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Hands the reference to the caller; clearing p_ keeps the destructor from dropping it too.
    T* release() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T* p_ = nullptr;
};

// Each byte becomes one UTF-16 unit, so s must be plain ASCII.
std::u16string widen(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

const std::uint8_t* bytesOf(const std::uint32_t* v) {
    return reinterpret_cast<const std::uint8_t*>(v);
}

// The settings key's text; empty when it is not set.
std::u16string settingText(IWMVSettingSink* settings, std::int32_t key) {
    char16_t buffer[os::kMaxPath] = {};
    // CExportSettings answers 0 for an unset key and also for a text too long for the buffer; both
    // come back empty.
    if (settings->GetString(key, buffer, static_cast<std::int32_t>(os::kMaxPath)) == 0) {
        return {};
    }
    return buffer;
}

// Negative settings become 0 instead of wrapping: -1 gives 0, not 4294967295.
std::uint32_t positive(std::int32_t v) {
    return v > 0 ? static_cast<std::uint32_t>(v) : 0;
}

} // namespace

// Folds only A to Z, by adding 32 ('A' is 65, 'a' is 97), whatever the locale; other letters must
// be identical.
bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char16_t c) {
            return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The whole name must match, so "Windows Media Audio 9 Voice" is not taken as the default audio
// codec.
bool isAudioFamily(std::u16string_view name) {
    return equalsIgnoringCase(name, u"Windows Media Audio 9") ||
           equalsIgnoringCase(name, u"Windows Media Audio 9.1") ||
           equalsIgnoringCase(name, u"Windows Media Audio 9.2");
}

// CProfileObject -------------------------------------------------------------------------

CProfileObject::~CProfileObject() = default;

std::uint32_t CProfileObject::AddRef() {
    return ++refs_;
}

// Deletes the object with its last reference, so it must have been made with new. The count is
// copied first because refs_ is gone after the delete.
std::uint32_t CProfileObject::Release() {
    const std::uint32_t left = --refs_;
    if (left == 0) {
        delete this;
    }
    return left;
}

// The list takes its own reference and holds it until ClearDependents; an object added twice is
// also released twice.
void CProfileObject::AddDependent(CProfileObject* object) {
    if (object != nullptr) {
        object->AddRef();
        dependents_.push_back(object);
    }
}

void CProfileObject::ClearDependents() {
    for (CProfileObject* o : dependents_) {
        o->Release();
    }
    dependents_.clear();
}

// The default language comes from the locale table, so rfc1766FromLocale finds a name for it when
// the profile is saved.
CStream::CStream() : language(defaultLocale()) {}

// Copies the settings only; the reference count and the dependents stay this object's own. A field
// added to the stream's settings must be added here too.
void CStream::CopyFrom(const CStream& o) {
    name = o.name;
    type = o.type;
    audioFormatCode = o.audioFormatCode;
    codecIndex = o.codecIndex;
    bufferWindow = o.bufferWindow;
    bitRate = o.bitRate;
    width = o.width;
    height = o.height;
    frameRate = o.frameRate;
    quality = o.quality;
    secondsPerKeyFrame = o.secondsPerKeyFrame;
    variableBitRate = o.variableBitRate;
    vbrMode = o.vbrMode;
    vbrQuality = o.vbrQuality;
    peakBitRate = o.peakBitRate;
    peakBufferWindow = o.peakBufferWindow;
    streamNumber = o.streamNumber;
    language = o.language;
}

// CWMVProfile ----------------------------------------------------------------------------

CWMVProfile::CWMVProfile(std::u16string runtimePath) {
    // A failed load is not reported here. runtime_ then tests false, and createManager returns
    // null.
    if (runtimePath.empty()) {
        runtimePath = os::programFolder() + u"/" + os::libraryFileName(u"wmvcore.dll");
    }
    // Each profile holds its own reference, so that destroying one never unloads the
    // runtime under another.
    runtime_ = os::Module::load(runtimePath);
}

CWMVProfile::~CWMVProfile() {
    // This body runs before the members are destroyed, so the codec info is released while
    // runtime_ still holds the library that made it.
    if (codecInfo_ != nullptr) {
        codecInfo_->Release();
    }
    for (CProfileObject* s : streams_) {
        s->Release();
    }
}

// The sink is kept as a plain pointer without ownership and must stay valid through ApplySettings
// and SaveToFile. The frame size given here serves BuildInitial; ApplySettings reads its size from
// the sink.
void CWMVProfile::SetSettings(IWMVSettingSink* settings, std::int32_t width, std::int32_t height) {
    settings_ = settings;
    frameWidth_ = width;
    frameHeight_ = height;
}

const CStream* CWMVProfile::stream(std::size_t i) const {
    // The kind is checked first because the static_cast below checks nothing.
    if (i >= streams_.size() || streams_[i]->Kind() != 1) {
        return nullptr;
    }
    return static_cast<const CStream*>(streams_[i]);
}

// Returns a reference the caller must release, or null when the runtime is not loaded, lacks the
// entry point or reports a failure.
IWMProfileManager* CWMVProfile::createManager() {
    if (!runtime_) {
        return nullptr;
    }
    const auto create = runtime_.function<CreateProfileManagerFn>(kCreateProfileManagerName);
    IWMProfileManager* manager = nullptr;
    if (create == nullptr || failed(create(&manager))) {
        return nullptr;
    }
    return manager;
}

// Fills the cache on the first success and returns it with a further reference for the caller;
// after a failure the next call tries again. setEnumeration and codecName use codecInfo_ without a
// null check, so this must have succeeded before them.
IWMCodecInfo3* CWMVProfile::GetCodecInfo() {
    if (codecInfo_ == nullptr) {
        Ref<IWMProfileManager> manager(createManager());
        if (!manager) {
            return nullptr;
        }
        void* info = nullptr;
        if (failed(manager->QueryInterface(InterfaceId::CodecInfo3, &info)) || info == nullptr) {
            return nullptr;
        }
        codecInfo_ = static_cast<IWMCodecInfo3*>(info);
    }
    codecInfo_->AddRef();
    return codecInfo_;
}

// Selects which formats the codec lists: constant bit rate, or variable bit rate with the given
// passes. The setting stays in the codec info, and a format index means something only under the
// setting it was counted with, so this must precede each count or format lookup.
HResult CWMVProfile::setEnumeration(MediaType type, std::uint32_t codec, bool vbr,
                                    std::uint32_t passes) {
    const std::uint32_t flag = vbr ? 1 : 0;
    HResult hr = codecInfo_->SetCodecEnumerationSetting(type, codec, kVbrEnabled, AttrType::Bool,
                                                        bytesOf(&flag), 4);
    // A codec that does not know the property has nothing to switch off, so a request for constant
    // bit rate counts as done.
    if (hr == kUnsupportedProperty && !vbr) {
        hr = kOk;
    }
    if (failed(hr) || !vbr) {
        return hr;
    }
    return codecInfo_->SetCodecEnumerationSetting(type, codec, kPassesUsed, AttrType::Dword,
                                                  bytesOf(&passes), 4);
}

// Leaves the codec info set to this combination, which chooseAudioFormat relies on when it reads
// the descriptions afterwards. A failure counts as 0 formats, so an unsupported combination looks
// like an empty one.
std::uint32_t CWMVProfile::CountFormats(MediaType type, std::uint32_t codec, bool vbr,
                                        std::uint32_t passes) {
    Ref<IWMCodecInfo3> info(GetCodecInfo());
    std::uint32_t count = 0;
    if (!info || failed(setEnumeration(type, codec, vbr, passes)) ||
        failed(info->GetCodecFormatCount(type, codec, &count))) {
        return 0;
    }
    return count;
}

std::uint32_t CWMVProfile::codecCount(MediaType type) {
    std::uint32_t count = 0;
    if (codecInfo_ == nullptr || failed(codecInfo_->GetCodecInfoCount(type, &count))) {
        return 0;
    }
    return count;
}

std::u16string CWMVProfile::codecName(MediaType type, std::uint32_t codec) {
    // Asked without a buffer first, to learn the length, and then with one of that size.
    std::uint32_t length = 0;
    if (failed(codecInfo_->GetCodecName(type, codec, nullptr, &length)) || length == 0) {
        return {};
    }
    std::u16string name(length, u'\0');
    if (failed(codecInfo_->GetCodecName(type, codec, name.data(), &length))) {
        return {};
    }
    // Cuts at the first null. A terminator left inside the string would make the comparison with a
    // requested name fail.
    name.resize(std::char_traits<char16_t>::length(name.c_str()));
    return name;
}

// Looks for the constant bit rate format with the wanted description. The index starts at 0, so a
// null, default or unmatched description selects the first format, and the result is true in these
// cases too.
bool CWMVProfile::chooseAudioFormat(std::uint32_t codec, const char16_t* description,
                                    std::uint32_t* index) {
    *index = 0;
    const std::u16string wanted = description != nullptr ? description : u"";
    if (description == nullptr || wanted == u"DEFAULT" || wanted == u"default") {
        return true;
    }
    const std::uint32_t count = CountFormats(MediaType::Audio, codec, false, 1);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = 0;
        if (failed(codecInfo_->GetCodecFormatDesc(MediaType::Audio, codec, i, nullptr, nullptr,
                                                  &length)) ||
            length == 0) {
            continue;
        }
        std::u16string desc(length, u'\0');
        if (failed(codecInfo_->GetCodecFormatDesc(MediaType::Audio, codec, i, nullptr, desc.data(),
                                                  &length))) {
            continue;
        }
        desc.resize(std::char_traits<char16_t>::length(desc.c_str()));
        // One leading space of the runtime's description is dropped; wanted is compared as given.
        if (desc.size() > 1 && desc[0] == u' ') {
            desc.erase(0, 1);
        }
        if (equalsIgnoringCase(desc, wanted)) {
            *index = i;
            return true;
        }
    }
    return true;
}

// Chooses the codec, then a format the codec really lists. On false the name and type are already
// set, but the buffer window is not.
bool CWMVProfile::configureAudio(CStream* stream, const char16_t* codec, const char16_t* format) {
    stream->name = u"Audio Stream";
    stream->type = StreamType::Audio;
    const std::u16string requested = codec != nullptr ? codec : u"";
    const bool byDefault = codec == nullptr || requested == u"default" || requested == u"DEFAULT";
    const std::uint32_t count = codecCount(MediaType::Audio);
    // The value count means "not found", as valid indexes end at count - 1; it also keeps the loop
    // going until the first match.
    std::uint32_t chosen = count;
    for (std::uint32_t i = 0; i < count && chosen == count; ++i) {
        const std::u16string name = codecName(MediaType::Audio, i);
        // The default accepts a family of names in any case; a requested codec must match exactly,
        // case included.
        if (byDefault ? isAudioFamily(name) : name == requested) {
            chosen = i;
        }
    }
    if (chosen == count) {
        return false;
    }
    stream->codecIndex = chosen;
    // Constant bit rate is preferred, then one variable pass, then two. The stored code is passes
    // * kPassFormatStep + index: constant format 3 is stored as 3, and the two-pass choice as 2 *
    // kPassFormatStep with index 0. configureRuntimeAudio splits it again.
    if (CountFormats(MediaType::Audio, chosen, false, 1) > 0) {
        std::uint32_t index = 0;
        chooseAudioFormat(chosen, format, &index);
        stream->audioFormatCode = index;
    } else if (CountFormats(MediaType::Audio, chosen, true, 1) > 0) {
        stream->audioFormatCode = kPassFormatStep;
    } else if (CountFormats(MediaType::Audio, chosen, true, 2) > 0) {
        stream->audioFormatCode = 2 * kPassFormatStep;
    } else {
        return false;
    }
    stream->bufferWindow = 3000;
    return true;
}

bool CWMVProfile::configureVideo(CStream* stream, std::uint32_t width, std::uint32_t height,
                                 const char16_t* codec, std::uint32_t kbps,
                                 std::uint32_t keySeconds) {
    stream->name = u"Video Stream";
    stream->type = StreamType::Video;
    std::u16string wanted = codec != nullptr ? codec : u"";
    if (codec == nullptr || wanted == u"default") {
        wanted = u"Windows Media Video 9 Screen";
    }
    const std::uint32_t count = codecCount(MediaType::Video);
    std::uint32_t chosen = count;
    for (std::uint32_t i = 0; i < count && chosen == count; ++i) {
        if (codecName(MediaType::Video, i) == wanted) {
            chosen = i;
        }
    }
    if (chosen == count) {
        return false;
    }
    stream->codecIndex = chosen;
    // The first combination with formats decides the mode. Mode 3 stands for two passes, which
    // configureRuntimeVideo turns back into passes = 2; a codec with no formats in the three
    // combinations is refused.
    if (CountFormats(MediaType::Video, chosen, false, 1) > 0) {
        stream->variableBitRate = false;
        stream->vbrMode = 1;
    } else if (CountFormats(MediaType::Video, chosen, true, 1) > 0) {
        stream->variableBitRate = true;
        stream->vbrMode = 1;
    } else if (CountFormats(MediaType::Video, chosen, true, 2) > 0) {
        stream->variableBitRate = true;
        stream->vbrMode = 3;
    } else {
        return false;
    }
    // Kilobits become bits per second: 1000 gives 1000000. The peak equals the average.
    stream->bitRate = stream->peakBitRate = kbps * 1000;
    stream->bufferWindow = 3000;
    stream->width = width;
    stream->height = height;
    stream->frameRate = 5;
    stream->secondsPerKeyFrame = keySeconds;
    stream->quality = 100;
    stream->peakBufferWindow = 0;
    return true;
}

// Configures the stream at position in place, or appends a new one when position is the next free
// place; video at 1 therefore needs audio at 0. When configure fails on an existing stream, the
// stream stays listed with what had been set by then.
bool CWMVProfile::placeStream(std::size_t position,
                              const std::function<bool(CStream*)>& configure) {
    if (position < streams_.size()) {
        return streams_[position]->Kind() == 1 &&
               configure(static_cast<CStream*>(streams_[position]));
    }
    if (position != streams_.size()) {
        return false; // the stream before it is missing
    }
    auto* created = new CStream();
    // Configured before it is listed, so a failed new stream never shows up in streams_; Release
    // drops the creating reference.
    if (!configure(created)) {
        created->Release();
        return false;
    }
    // The reference from new passes to the list, and the destructor releases it.
    streams_.push_back(created);
    return true;
}

// Gives a usable pair of streams before the settings are applied: video gets the frame size from
// SetSettings, 1000 kilobits per second and a key frame every 2 seconds. Without an audio stream
// no video stream is tried.
void CWMVProfile::BuildInitial() {
    // Needed even though info is only tested: it fills codecInfo_, which codecCount and the
    // configure methods read.
    Ref<IWMCodecInfo3> info(GetCodecInfo());
    if (!info || codecCount(MediaType::Audio) == 0) {
        return;
    }
    if (!placeStream(0, [this](CStream* s) { return configureAudio(s, nullptr, nullptr); })) {
        return;
    }
    if (codecCount(MediaType::Video) == 0) {
        return;
    }
    placeStream(1, [this](CStream* s) {
        return configureVideo(s, positive(frameWidth_), positive(frameHeight_), nullptr, 1000, 2);
    });
}

void CWMVProfile::ApplySettings() {
    if (settings_ == nullptr) {
        return;
    }
    Ref<IWMCodecInfo3> info(GetCodecInfo());
    if (!info || codecCount(MediaType::Audio) == 0) {
        return;
    }
    const std::u16string audioCodec = settingText(settings_, kKeyAudioCodec);
    const std::u16string audioFormat = settingText(settings_, kKeyAudioFormat);
    // The lambda may capture the local strings by reference because placeStream calls it before
    // returning.
    placeStream(
        0, [&](CStream* s) { return configureAudio(s, audioCodec.c_str(), audioFormat.c_str()); });
    if (codecCount(MediaType::Video) == 0) {
        return;
    }
    const std::u16string videoCodec = settingText(settings_, kKeyVideoCodec);
    const std::uint32_t keySeconds = positive(settings_->GetInt(kKeyKeyInterval));
    const std::uint32_t kbps = positive(settings_->GetInt(kKeyBitRate));
    const std::uint32_t height = positive(settings_->GetInt(kKeyHeight));
    const std::uint32_t width = positive(settings_->GetInt(kKeyWidth));
    placeStream(1, [&](CStream* s) {
        return configureVideo(s, width, height, videoCodec.c_str(), kbps, keySeconds);
    });
}

bool CWMVProfile::configureRuntimeAudio(IWMStreamConfig3* config, const CStream& s) {
    // Undoes the packing of configureAudio: 2 * kPassFormatStep gives 2 passes and index 0, while
    // a plain 3 gives 0 passes, that is constant bit rate, and index 3.
    const std::uint32_t passes = s.audioFormatCode / kPassFormatStep;
    const std::uint32_t index = s.audioFormatCode % kPassFormatStep;
    const bool vbr = passes != 0;
    // Must select the same enumeration the index was chosen under, or GetCodecFormat would return
    // another format.
    if (failed(setEnumeration(MediaType::Audio, s.codecIndex, vbr, passes))) {
        return false;
    }
    Ref<IWMStreamConfig3> format;
    if (failed(codecInfo_->GetCodecFormat(MediaType::Audio, s.codecIndex, index, format.out()))) {
        return false;
    }
    Ref<IWMMediaProps> formatProps;
    WMMediaType mediaType;
    std::uint32_t bitRate = 0;
    // The audio bit rate comes from the chosen format, not from the stream's own bitRate field.
    if (failed(format->QueryInterface(InterfaceId::MediaProps, formatProps.outVoid())) ||
        failed(formatProps->GetMediaType(&mediaType)) || failed(format->GetBitrate(&bitRate)) ||
        failed(config->SetBitrate(bitRate)) || failed(config->SetBufferWindow(s.bufferWindow))) {
        return false;
    }
    mediaType.fixedSizeSamples = 0;
    mediaType.temporalCompression = 0;
    mediaType.sampleSize = 0;
    Ref<IWMMediaProps> props;
    if (failed(config->QueryInterface(InterfaceId::MediaProps, props.outVoid())) ||
        failed(props->SetMediaType(&mediaType))) {
        return false;
    }
    Ref<IWMPropertyVault> vault;
    if (!failed(config->QueryInterface(InterfaceId::PropertyVault, vault.outVoid()))) {
        const std::uint32_t flag = vbr ? 1 : 0;
        vault->SetProperty(kVbrEnabled, AttrType::Bool, bytesOf(&flag), 4); // may fail
    }
    // A language outside the locale table has no name here, and the stream is refused.
    const std::u16string language = rfc1766FromLocale(s.language);
    return !language.empty() && !failed(config->SetLanguage(language.c_str()));
}

bool CWMVProfile::configureRuntimeVideo(IWMStreamConfig3* config, const CStream& s) {
    std::uint32_t passes = 0;
    switch (s.vbrMode) {
    case 0:
        passes = 0;
        break;
    case 1:
        passes = 1;
        break;
    case 2:
    case 3:
        passes = 2;
        break;
    default:
        return false;
    }
    if (failed(config->SetBitrate(s.bitRate)) || failed(config->SetBufferWindow(s.bufferWindow)) ||
        failed(setEnumeration(MediaType::Video, s.codecIndex, s.variableBitRate, passes))) {
        return false;
    }
    Ref<IWMStreamConfig3> format;
    Ref<IWMMediaProps> formatProps;
    WMMediaType mediaType;
    // The codec's first format serves as a template; size, bit rate and frame time are replaced
    // below. A frame rate of 0 is refused here because it is the divisor further down.
    if (failed(codecInfo_->GetCodecFormat(MediaType::Video, s.codecIndex, 0, format.out())) ||
        failed(format->QueryInterface(InterfaceId::MediaProps, formatProps.outVoid())) ||
        failed(formatProps->GetMediaType(&mediaType)) || s.frameRate == 0) {
        return false;
    }
    WMVideoInfoHeader& v = mediaType.video;
    v.source.right = v.target.right = static_cast<std::int32_t>(s.width);
    v.source.bottom = v.target.bottom = static_cast<std::int32_t>(s.height);
    v.bitRate = s.bitRate;
    // Time per frame in units of 100 nanoseconds: 5 frames per second give 10000000 / 5 = 2000000,
    // or 200 milliseconds.
    v.avgTimePerFrame = 10000000 / s.frameRate;
    v.bitmap.width = static_cast<std::int32_t>(s.width);
    v.bitmap.height = static_cast<std::int32_t>(s.height);
    Ref<IWMVideoMediaProps> props;
    // The key frame spacing uses the same unit, so 4 seconds give 40000000. It is widened to 64
    // bits before multiplying, since a 32-bit product would overflow after some hundred seconds.
    if (failed(config->QueryInterface(InterfaceId::VideoMediaProps, props.outVoid())) ||
        failed(props->SetMediaType(&mediaType)) || failed(props->SetQuality(s.quality)) ||
        failed(props->SetMaxKeyFrameSpacing(std::int64_t{s.secondsPerKeyFrame} * 10000000))) {
        return false;
    }
    Ref<IWMPropertyVault> vault;
    if (!failed(config->QueryInterface(InterfaceId::PropertyVault, vault.outVoid()))) {
        const std::uint32_t flag = s.variableBitRate ? 1 : 0;
        // Once a property is refused the rest are skipped and the stream fails, unlike for audio;
        // a configuration without a property vault is accepted as it is.
        bool ok = !failed(vault->SetProperty(kVbrEnabled, AttrType::Bool, bytesOf(&flag), 4));
        if (s.vbrMode == 1) {
            ok = ok && !failed(vault->SetProperty(kVbrQuality, AttrType::Dword,
                                                  bytesOf(&s.vbrQuality), 4));
        } else if (s.vbrMode == 2) {
            ok = ok &&
                 !failed(vault->SetProperty(kRMax, AttrType::Dword, bytesOf(&s.peakBitRate), 4));
            // 0, as configureVideo sets it, means no peak window is passed on.
            if (s.peakBufferWindow != 0) {
                ok = ok && !failed(vault->SetProperty(kBMax, AttrType::Dword,
                                                      bytesOf(&s.peakBufferWindow), 4));
            }
        }
        if (!ok) {
            return false;
        }
    }
    const std::u16string language = rfc1766FromLocale(s.language);
    return !language.empty() && !failed(config->SetLanguage(language.c_str()));
}

// The configuration is completed before AddStream, so a stream that fails on the way is not added;
// buildRuntimeProfile then gives up the whole profile.
bool CWMVProfile::addStream(IWMProfile3* profile, const CStream& s) {
    const bool audio = s.type == StreamType::Audio;
    if (!audio && s.type != StreamType::Video) {
        return false;
    }
    Ref<IWMStreamConfig3> config;
    if (failed(
            profile->CreateNewStream(audio ? MediaType::Audio : MediaType::Video, config.out()))) {
        return false;
    }
    if (!(audio ? configureRuntimeAudio(config.get(), s)
                : configureRuntimeVideo(config.get(), s))) {
        return false;
    }
    const std::u16string kind = audio ? u"Audio" : u"Video";
    const std::u16string streamName = kind + u" Stream";
    const std::u16string connection = kind + u"804";
    return !failed(config->SetStreamNumber(s.streamNumber)) &&
           !failed(config->SetStreamName(streamName.c_str())) &&
           !failed(config->SetConnectionName(connection.c_str())) &&
           !failed(profile->AddStream(config.get()));
}

// Returns a profile the caller must release, or null if one stream fails, so no profile with
// missing streams gets saved.
IWMProfile3* CWMVProfile::buildRuntimeProfile(IWMProfileManager* manager) {
    if (!runtime_) {
        return nullptr;
    }
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        if (streams_[i]->Kind() != 1) {
            return nullptr;
        }
        // Stream numbers start at 1 and follow the list: audio gets 1 and video 2.
        static_cast<CStream*>(streams_[i])->streamNumber = static_cast<std::uint16_t>(i + 1);
    }
    Ref<IWMCodecInfo3> info(GetCodecInfo());
    Ref<IWMProfile3> empty;
    Ref<IWMProfile3> profile;
    if (!info || failed(manager->CreateEmptyProfile(kProfileVersion9, empty.out())) ||
        failed(empty->QueryInterface(InterfaceId::Profile3, profile.outVoid()))) {
        return nullptr;
    }
    int audio = 0, video = 0;
    for (CProfileObject* o : streams_) {
        const auto& s = *static_cast<CStream*>(o);
        if (!addStream(profile.get(), s)) {
            return nullptr;
        }
        (s.type == StreamType::Audio ? audio : video) += 1;
    }
    // One stream of each type gives "Streams: 1 audio 1 video ", with the space at the end.
    std::string description = "Streams: ";
    if (audio > 0) {
        description += std::to_string(audio) + " audio ";
    }
    if (video > 0) {
        description += std::to_string(video) + " video ";
    }
    if (failed(profile->SetName(u"333")) ||
        failed(profile->SetDescription(widen(description).c_str()))) {
        return nullptr;
    }
    return profile.release();
}

// Failures end it silently. The text is complete before the file is opened, so a failure up to
// that point leaves an earlier profile file as it was.
void CWMVProfile::SaveToFile() {
    Ref<IWMProfileManager> manager(createManager());
    if (!manager) {
        return;
    }
    Ref<IWMProfile3> profile(buildRuntimeProfile(manager.get()));
    std::uint32_t length = 0;
    if (!profile || failed(manager->SaveProfile(profile.get(), nullptr, &length))) {
        return;
    }
    // One unit more than reported keeps the text terminated and lets the check below notice a
    // length that grew between the two calls: for 10 the buffer holds 11, and 11 or more is
    // refused.
    std::u16string text(std::size_t{length} + 1, u'\0');
    if (failed(manager->SaveProfile(profile.get(), text.data(), &length)) ||
        length >= text.size() || settings_ == nullptr) {
        return;
    }
    const std::u16string path = settingText(settings_, kKeyProfilePath);
    if (path.empty()) {
        return;
    }
    // UTF-16 little-endian, no byte-order mark.
    std::string bytes(std::size_t{length} * 2, '\0');
    // Split by hand so that the byte order does not depend on the machine: 0x0041 is written as 41
    // 00.
    for (std::uint32_t i = 0; i < length; ++i) {
        bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    const os::FileHandle file = os::openFile(path, {.access = os::Access::ReadWrite,
                                                    .share = os::ShareNone,
                                                    .disposition = os::Disposition::CreateAlways});
    if (file == os::kInvalidFile) {
        return;
    }
    std::size_t written = 0;
    const bool ok =
        os::writeAt(file, 0, bytes.data(), bytes.size(), &written) && written == bytes.size();
    // Closed before the deletion below, because the handle was opened without sharing.
    os::closeFile(file);
    if (!ok) {
        // A half profile would be read as a whole one.
        os::deleteFile(path);
    }
}

} // namespace norvi::exporter
