// The runtime's objects over a codec table: profile manager, codec information, profiles
// and stream configurations, and the profile document.
#include "ProfileDocument.h"
#include "wmruntime/CodecTable.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

namespace norvi::wm {

namespace {

using Config = std::shared_ptr<const RuntimeConfig>;

// Looks up an operation in the configuration's set of names that must fail. The match is on the
// exact string, so a name spelled differently here and in a test's set simply has no effect.
bool fails(const Config& config, const char* operation) {
    return config->failing.count(operation) != 0;
}

// Constructing a string from a null pointer is undefined, so null is turned into an empty string
// first.
std::u16string textOf(const char16_t* s) {
    return s != nullptr ? std::u16string(s) : std::u16string();
}

// A value handed out through the caller's pointer.
template <typename T, typename U> HResult valueOut(const T& value, U* out) {
    if (out == nullptr) {
        return kPointer;
    }
    *out = static_cast<U>(value);
    return kOk;
}

// Implements the string getter contract for every text field. The text "abc" needs 4 characters: a
// null buffer reports 4, a buffer of 3 yields kBufferTooSmall with *length set to 4, and a buffer
// of 4 or more is filled, with *length again set to 4.
HResult copyOut(const std::u16string& value, char16_t* buffer, std::uint32_t* length) {
    if (length == nullptr) {
        return kPointer;
    }
    // c_str() ends in a terminator, so copying size() + 1 characters below stays inside the
    // string.
    const auto needed = static_cast<std::uint32_t>(value.size() + 1);
    if (buffer == nullptr) {
        *length = needed;
        return kOk;
    }
    if (*length < needed) {
        *length = needed;
        return kBufferTooSmall;
    }
    std::memcpy(buffer, value.c_str(), needed * sizeof(char16_t));
    *length = needed;
    return kOk;
}

// The reference count every object shares.
class RefCount {
public:
    std::uint32_t add() { return ++count_; }
    // Returns the value produced by the atomic decrement itself, so of several threads dropping
    // references just one sees 0 and deletes the object.
    std::uint32_t drop() { return --count_; }

private:
    // Starts at 1, which is the reference of whoever creates the object. Code that hands out a
    // newly made object therefore must not call AddRef as well, or the object would outlive its
    // last user.
    std::atomic<std::uint32_t> count_{1};
};

// The index counts only entries of the given type. In a table of audio, video, audio, index 1 for
// audio is the third entry. Returns null past the end; the pointer stays valid as long as the
// configuration does, since the table is not changed after it is shared.
const CodecEntry* codecAt(const RuntimeConfig& config, MediaType type, std::uint32_t index) {
    std::uint32_t seen = 0;
    for (const CodecEntry& c : config.codecs) {
        if (c.type == type) {
            if (seen == index) {
                return &c;
            }
            ++seen;
        }
    }
    return nullptr;
}

// One object behind three interfaces, all working on the same state_ and the same reference count.
// A change made through one interface, such as a property or media type, is what AddStream later
// copies through another.
class StreamConfig final : public IWMStreamConfig3,
                           public IWMVideoMediaProps,
                           public IWMPropertyVault {
public:
    StreamConfig(Config config, MediaType type) : config_(std::move(config)) { state_.type = type; }
    // Copies the state, so the new object is independent of the profile or stream it came from.
    StreamConfig(Config config, const StreamState& state)
        : config_(std::move(config)), state_(state) {}

    const StreamState& state() const { return state_; }
    StreamState& state() { return state_; }

    // Cleared first, *out stays null on every refusal. Each case notes the name under which a test
    // may refuse the interface and the pointer to hand out; the reference is added only once both
    // checks have passed.
    HResult QueryInterface(InterfaceId id, void** out) override {
        if (out == nullptr) {
            return kPointer;
        }
        *out = nullptr;
        const char* name = nullptr;
        void* found = nullptr;
        switch (id) {
        case InterfaceId::Unknown:
        case InterfaceId::StreamConfig3:
            name = "QueryInterface:StreamConfig3";
            // The cast matters because out is a void pointer: each interface base sits at its own
            // address in the object, and the caller will treat the result as exactly the interface
            // asked for.
            found = static_cast<IWMStreamConfig3*>(this);
            break;
        case InterfaceId::MediaProps:
            name = "QueryInterface:MediaProps";
            // IWMMediaProps is a base of IWMVideoMediaProps here, so the pointer is reached
            // through that class.
            found = static_cast<IWMMediaProps*>(static_cast<IWMVideoMediaProps*>(this));
            break;
        case InterfaceId::VideoMediaProps:
            name = "QueryInterface:VideoMediaProps";
            // An audio stream leaves found null and so answers kNoInterface, which lets a caller
            // tell the two kinds apart.
            if (state_.type == MediaType::Video) {
                found = static_cast<IWMVideoMediaProps*>(this);
            }
            break;
        case InterfaceId::PropertyVault:
            name = "QueryInterface:PropertyVault";
            found = static_cast<IWMPropertyVault*>(this);
            break;
        default:
            break;
        }
        if (found == nullptr || (name != nullptr && fails(config_, name))) {
            return kNoInterface;
        }
        AddRef();
        *out = found;
        return kOk;
    }
    std::uint32_t AddRef() override { return refs_.add(); }
    std::uint32_t Release() override {
        // The count is kept in a local because the object, with its counter, may be gone by the
        // return. The class is final and deletes itself as its full type, since the interfaces'
        // destructors are protected and not virtual.
        const std::uint32_t left = refs_.drop();
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // IWMStreamConfig3
    HResult GetStreamType(MediaType* type) override { return valueOut(state_.type, type); }
    HResult GetStreamNumber(std::uint16_t* number) override {
        return valueOut(state_.number, number);
    }
    HResult SetStreamNumber(std::uint16_t number) override {
        // The range test is evaluated here and passed on as a flag. Numbers 0 and 64 are refused
        // and leave the old number in place; 0 thus remains the mark of a stream not yet numbered,
        // which AddStream refuses.
        return write("SetStreamNumber", state_.number, number, number >= 1 && number <= 63);
    }
    HResult GetStreamName(char16_t* name, std::uint32_t* length) override {
        return copyOut(state_.name, name, length);
    }
    HResult SetStreamName(const char16_t* name) override {
        return setText(name, "SetStreamName", &state_.name);
    }
    HResult GetConnectionName(char16_t* name, std::uint32_t* length) override {
        return copyOut(state_.connection, name, length);
    }
    HResult SetConnectionName(const char16_t* name) override {
        return setText(name, "SetConnectionName", &state_.connection);
    }
    HResult GetBitrate(std::uint32_t* bitsPerSecond) override {
        return valueOut(state_.bitRate, bitsPerSecond);
    }
    HResult SetBitrate(std::uint32_t bitsPerSecond) override {
        return write("SetBitrate", state_.bitRate, bitsPerSecond, true);
    }
    HResult GetBufferWindow(std::uint32_t* milliseconds) override {
        return valueOut(state_.bufferWindow, milliseconds);
    }
    HResult SetBufferWindow(std::uint32_t milliseconds) override {
        return write("SetBufferWindow", state_.bufferWindow, milliseconds, true);
    }
    HResult GetLanguage(char16_t* language, std::uint32_t* length) override {
        return copyOut(state_.language, language, length);
    }
    HResult SetLanguage(const char16_t* language) override {
        // Tested before setText, so null or empty text gives kInvalidArg even in a runtime told to
        // fail SetLanguage, and a language once set cannot be cleared.
        if (language == nullptr || *language == 0) {
            return kInvalidArg;
        }
        return setText(language, "SetLanguage", &state_.language);
    }

    // IWMMediaProps, IWMVideoMediaProps
    HResult GetType(MediaType* type) override { return GetStreamType(type); }
    HResult GetMediaType(WMMediaType* type) override {
        if (type == nullptr) {
            return kPointer;
        }
        // A configuration from CreateNewStream has no media type until SetMediaType succeeds,
        // whereas one from GetCodecFormat starts with one.
        if (!state_.hasMediaType) {
            return kFail;
        }
        *type = state_.mediaType;
        return kOk;
    }
    HResult SetMediaType(const WMMediaType* type) override {
        if (fails(config_, "SetMediaType")) {
            return kFail;
        }
        if (type == nullptr) {
            return kPointer;
        }
        // The stream's type is fixed when the object is made. Letting the two differ would make
        // the document describe the stream as one kind and its format as the other.
        if (type->majorType != state_.type) {
            return kInvalidArg;
        }
        // Stored whole; the subtype, sizes and rates inside are not compared with the codec table
        // or with the stream's own bit rate.
        state_.mediaType = *type;
        state_.hasMediaType = true;
        return kOk;
    }
    HResult GetMaxKeyFrameSpacing(std::int64_t* spacing) override {
        return valueOut(state_.keyFrameSpacing, spacing);
    }
    HResult SetMaxKeyFrameSpacing(std::int64_t spacing) override {
        return write("SetMaxKeyFrameSpacing", state_.keyFrameSpacing, spacing, spacing >= 0);
    }
    HResult GetQuality(std::uint32_t* quality) override {
        return valueOut(state_.quality, quality);
    }
    HResult SetQuality(std::uint32_t quality) override {
        return write("SetQuality", state_.quality, quality, quality <= 100);
    }

    // IWMPropertyVault
    HResult GetPropertyCount(std::uint32_t* count) override {
        return valueOut(static_cast<std::uint32_t>(state_.properties.size()), count);
    }
    HResult GetPropertyByName(const char16_t* name, AttrType* type, std::uint8_t* value,
                              std::uint32_t* size) override {
        // value may be null, which asks for the type and size alone.
        if (name == nullptr || type == nullptr || size == nullptr) {
            return kPointer;
        }
        const auto it = state_.properties.find(name);
        if (it == state_.properties.end()) {
            return kUnsupportedProperty;
        }
        const auto bytes = static_cast<std::uint32_t>(it->second.value.size());
        *type = it->second.type;
        // The type is already reported at this point, so a caller whose buffer is too small learns
        // both the type and the size needed.
        if (value != nullptr) {
            if (*size < bytes) {
                *size = bytes;
                return kBufferTooSmall;
            }
            std::memcpy(value, it->second.value.data(), bytes);
        }
        *size = bytes;
        return kOk;
    }
    HResult SetProperty(const char16_t* name, AttrType type, const std::uint8_t* value,
                        std::uint32_t size) override {
        if (fails(config_, "SetProperty")) {
            return kFail;
        }
        // A null value is accepted with size 0, which stores an empty property. The size test
        // below limits that to types without a fixed size.
        if (name == nullptr || *name == 0 || (value == nullptr && size != 0)) {
            return kPointer;
        }
        // Dword and Bool take exactly 4 bytes and Qword exactly 8. The profile document relies on
        // these sizes to print such values as numbers.
        const bool fixed4 = type == AttrType::Dword || type == AttrType::Bool;
        if ((fixed4 && size != 4) || (type == AttrType::Qword && size != 8)) {
            return kInvalidArg;
        }
        // Creates the property or replaces the one of that name, type included. It comes after all
        // the checks so that a refused call leaves no empty entry behind.
        Property& p = state_.properties[name];
        p.type = type;
        p.value.assign(value, value + size);
        return kOk;
    }

private:
    // A value set by `operation` (which a test runtime may make fail), if it is valid.
    template <typename T> HResult write(const char* operation, T& field, T value, bool valid) {
        if (fails(config_, operation)) {
            return kFail;
        }
        if (!valid) {
            return kInvalidArg;
        }
        field = value;
        return kOk;
    }
    // Text counterpart of write: null is refused with kPointer, while an empty string is stored.
    HResult setText(const char16_t* text, const char* operation, std::u16string* field) {
        if (fails(config_, operation)) {
            return kFail;
        }
        if (text == nullptr) {
            return kPointer;
        }
        *field = text;
        return kOk;
    }

    Config config_;
    RefCount refs_;
    StreamState state_;
};

// Gets from the interface back to the object, so that AddStream can copy the whole state at once
// instead of calling every getter.
StreamConfig* implOf(IWMStreamConfig3* config) {
    // Only this library's configurations reach here: callers get them from its objects.
    return static_cast<StreamConfig*>(config);
}

// Owns its streams as plain state, not as references to configuration objects. Configurations
// going in and coming out are copies, so the only way a stream enters the profile is AddStream,
// which is where the rules on stream numbers and media types are kept.
class Profile final : public IWMProfile3 {
public:
    Profile(Config config, std::uint32_t version) : config_(std::move(config)) {
        state_.version = version;
    }

    const ProfileState& state() const { return state_; }

    HResult QueryInterface(InterfaceId id, void** out) override {
        if (out == nullptr) {
            return kPointer;
        }
        *out = nullptr;
        if ((id != InterfaceId::Unknown && id != InterfaceId::Profile3) ||
            fails(config_, "QueryInterface:Profile3")) {
            return kNoInterface;
        }
        AddRef();
        *out = static_cast<IWMProfile3*>(this);
        return kOk;
    }
    std::uint32_t AddRef() override { return refs_.add(); }
    std::uint32_t Release() override {
        const std::uint32_t left = refs_.drop();
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HResult GetVersion(std::uint32_t* version) override {
        return valueOut(state_.version, version);
    }
    HResult GetName(char16_t* name, std::uint32_t* length) override {
        return copyOut(state_.name, name, length);
    }
    HResult SetName(const char16_t* name) override {
        if (fails(config_, "SetName")) {
            return kFail;
        }
        state_.name = textOf(name);
        return name != nullptr ? kOk : kPointer;
    }
    HResult GetDescription(char16_t* description, std::uint32_t* length) override {
        return copyOut(state_.description, description, length);
    }
    HResult SetDescription(const char16_t* description) override {
        if (fails(config_, "SetDescription")) {
            return kFail;
        }
        state_.description = textOf(description);
        return description != nullptr ? kOk : kPointer;
    }
    HResult GetStreamCount(std::uint32_t* count) override {
        return valueOut(static_cast<std::uint32_t>(state_.streams.size()), count);
    }
    // Makes a new object over a copy of the stream. Changes made through it do not reach the
    // profile, and two calls with the same index give two separate objects. The index starts at 0
    // and follows the order of adding; it is unrelated to the stream number.
    HResult GetStream(std::uint32_t index, IWMStreamConfig3** config) override {
        if (config == nullptr) {
            return kPointer;
        }
        *config = nullptr;
        if (index >= state_.streams.size()) {
            return kInvalidArg;
        }
        *config = new (std::nothrow) StreamConfig(config_, state_.streams[index]);
        return *config != nullptr ? kOk : kOutOfMemory;
    }
    HResult CreateNewStream(MediaType type, IWMStreamConfig3** config) override {
        if (config == nullptr) {
            return kPointer;
        }
        *config = nullptr;
        if (fails(config_, "CreateNewStream")) {
            return kFail;
        }
        if (type != MediaType::Audio && type != MediaType::Video) {
            return kInvalidArg;
        }
        *config = new (std::nothrow) StreamConfig(config_, type);
        return *config != nullptr ? kOk : kOutOfMemory;
    }
    HResult AddStream(IWMStreamConfig3* config) override {
        if (fails(config_, "AddStream")) {
            return kFail;
        }
        if (config == nullptr) {
            return kPointer;
        }
        // Only a reference to the state; the copy is made by push_back once the checks have
        // passed.
        const StreamState& s = implOf(config)->state();
        if (!s.hasMediaType || s.number == 0) {
            return kInvalidArg;
        }
        // Stream numbers are unique within a profile: with streams 1 and 2 present, adding another
        // 2 is refused and the list is unchanged.
        for (const StreamState& other : state_.streams) {
            if (other.number == s.number) {
                return kInvalidArg;
            }
        }
        state_.streams.push_back(s);
        return kOk;
    }

private:
    Config config_;
    RefCount refs_;
    ProfileState state_;
};

// What a caller has chosen for one codec. The defaults mean constant bit rate. The pass count is
// kept while vbr is off and takes effect once it is on.
struct EnumerationSetting {
    bool vbr = false;
    std::uint32_t passes = 1;
};

// One object serves both as profile factory and as codec catalogue. The enumeration settings live
// here, so a setting made through one pointer changes which formats every other holder of this
// manager sees, and format indexes are meaningful only under the settings in force when they were
// counted.
class ProfileManager final : public IWMProfileManager, public IWMCodecInfo3 {
public:
    explicit ProfileManager(Config config) : config_(std::move(config)) {}

    HResult QueryInterface(InterfaceId id, void** out) override {
        if (out == nullptr) {
            return kPointer;
        }
        *out = nullptr;
        void* found = nullptr;
        if (id == InterfaceId::Unknown || id == InterfaceId::ProfileManager) {
            // As in StreamConfig, the cast picks the address of the interface asked for; the two
            // bases of this class lie at different addresses.
            found = static_cast<IWMProfileManager*>(this);
        } else if (id == InterfaceId::CodecInfo3 && !fails(config_, "QueryInterface:CodecInfo3")) {
            found = static_cast<IWMCodecInfo3*>(this);
        }
        if (found == nullptr) {
            return kNoInterface;
        }
        AddRef();
        *out = found;
        return kOk;
    }
    std::uint32_t AddRef() override { return refs_.add(); }
    std::uint32_t Release() override {
        const std::uint32_t left = refs_.drop();
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HResult CreateEmptyProfile(std::uint32_t version, IWMProfile3** profile) override {
        if (profile == nullptr) {
            return kPointer;
        }
        *profile = nullptr;
        if (fails(config_, "CreateEmptyProfile")) {
            return kFail;
        }
        if (version != kProfileVersion9) {
            return kInvalidArg;
        }
        *profile = new (std::nothrow) Profile(config_, version);
        return *profile != nullptr ? kOk : kOutOfMemory;
    }
    HResult SaveProfile(IWMProfile3* profile, char16_t* buffer, std::uint32_t* length) override {
        if (fails(config_, "SaveProfile")) {
            return kFail;
        }
        if (profile == nullptr || length == nullptr) {
            return kPointer;
        }
        // The text is built anew on every call, the length query included. A profile changed
        // between the two calls can therefore need a different length the second time.
        const std::u16string text =
            profileDocument(static_cast<Profile*>(profile)->state(), *config_);
        if (buffer != nullptr) {
            // Here *length leaves out the terminator, unlike in copyOut. For a text of 500
            // characters the call passes with *length at 500 and writes 501 characters. When it is
            // refused, *length keeps the caller's value.
            if (*length < text.size()) {
                return kBufferTooSmall;
            }
            std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        }
        *length = static_cast<std::uint32_t>(text.size());
        return kOk;
    }

    // Valid codec indexes for this type run from 0 to one less than this count, matching how
    // codecAt numbers them.
    HResult GetCodecInfoCount(MediaType type, std::uint32_t* count) override {
        if (count == nullptr) {
            return kPointer;
        }
        if (fails(config_, "GetCodecInfoCount")) {
            return kFail;
        }
        *count = 0;
        for (const CodecEntry& c : config_->codecs) {
            *count += c.type == type ? 1 : 0;
        }
        return kOk;
    }
    HResult GetCodecFormatCount(MediaType type, std::uint32_t codec,
                                std::uint32_t* count) override {
        if (count == nullptr) {
            return kPointer;
        }
        if (fails(config_, "GetCodecFormatCount")) {
            return kFail;
        }
        const std::vector<FormatEntry>* formats = formatsOf(type, codec);
        // Null means there is no such codec. A codec without formats under the current settings is
        // different: it reports a count of 0 and kOk.
        if (formats == nullptr) {
            return kInvalidArg;
        }
        *count = static_cast<std::uint32_t>(formats->size());
        return kOk;
    }
    HResult GetCodecFormat(MediaType type, std::uint32_t codec, std::uint32_t format,
                           IWMStreamConfig3** config) override {
        if (config == nullptr) {
            return kPointer;
        }
        *config = nullptr;
        if (fails(config_, "GetCodecFormat")) {
            return kFail;
        }
        return makeFormat(type, codec, format, config);
    }
    HResult GetCodecName(MediaType type, std::uint32_t codec, char16_t* name,
                         std::uint32_t* length) override {
        if (fails(config_, "GetCodecName")) {
            return kFail;
        }
        const CodecEntry* entry = codecAt(*config_, type, codec);
        if (entry == nullptr) {
            return kInvalidArg;
        }
        return copyOut(entry->name, name, length);
    }
    HResult GetCodecFormatDesc(MediaType type, std::uint32_t codec, std::uint32_t format,
                               IWMStreamConfig3** config, char16_t* description,
                               std::uint32_t* length) override {
        // Cleared before anything can fail, so a caller may test the pointer after any outcome.
        if (config != nullptr) {
            *config = nullptr;
        }
        if (fails(config_, "GetCodecFormatDesc")) {
            return kFail;
        }
        const std::vector<FormatEntry>* formats = formatsOf(type, codec);
        if (formats == nullptr || format >= formats->size()) {
            return kInvalidArg;
        }
        // The description is copied before the configuration is made, so a buffer that is too
        // small returns without leaving an object the caller would have to release.
        const HResult hr = copyOut((*formats)[format].description, description, length);
        // A null description with valid length counts as success, so a length query that also
        // passes config receives a configuration. A caller who queries first and fetches second
        // with config both times owns two objects.
        if (failed(hr) || config == nullptr) {
            return hr;
        }
        return makeFormat(type, codec, format, config);
    }
    // Changes which format list the count, format and description calls use for this codec.
    // Configurations already handed out keep the properties they were made with.
    HResult SetCodecEnumerationSetting(MediaType type, std::uint32_t codec, const char16_t* name,
                                       AttrType attrType, const std::uint8_t* value,
                                       std::uint32_t size) override {
        if (fails(config_, "SetCodecEnumerationSetting")) {
            return kFail;
        }
        const CodecEntry* entry = codecAt(*config_, type, codec);
        if (entry == nullptr) {
            return kInvalidArg;
        }
        if (name == nullptr || value == nullptr) {
            return kPointer;
        }
        const std::u16string n = name;
        // A codec that does not know the setting answers as for an unknown name, so callers can
        // probe for variable bit rate support with this result.
        if (!entry->knowsVbr || (n != kVbrEnabled && n != kPassesUsed)) {
            return kUnsupportedProperty;
        }
        const AttrType wanted = n == kVbrEnabled ? AttrType::Bool : AttrType::Dword;
        // Both settings take 4 bytes, the flag too, which is why the value can be read below as
        // one 32-bit number.
        if (attrType != wanted || size != 4) {
            return kInvalidArg;
        }
        std::uint32_t v = 0;
        std::memcpy(&v, value, 4);
        // Creates the entry on first use. If the pass count is then refused, a new entry still
        // holds the defaults, which reads the same as having no entry.
        EnumerationSetting& s = settings_[{type, codec}];
        if (n == kVbrEnabled) {
            s.vbr = v != 0;
        } else if (v < 1 || v > 2) {
            return kInvalidArg;
        } else {
            s.passes = v;
        }
        return kOk;
    }
    HResult GetCodecEnumerationSetting(MediaType type, std::uint32_t codec, const char16_t* name,
                                       AttrType* attrType, std::uint8_t* value,
                                       std::uint32_t* size) override {
        const CodecEntry* entry = codecAt(*config_, type, codec);
        if (entry == nullptr) {
            return kInvalidArg;
        }
        if (name == nullptr || attrType == nullptr || size == nullptr) {
            return kPointer;
        }
        const std::u16string n = name;
        if (!entry->knowsVbr || (n != kVbrEnabled && n != kPassesUsed)) {
            return kUnsupportedProperty;
        }
        // A codec that was never configured reports the defaults: 0 for kVbrEnabled and 1 for
        // kPassesUsed.
        const EnumerationSetting s = setting(type, codec);
        const std::uint32_t v = n == kVbrEnabled ? (s.vbr ? 1 : 0) : s.passes;
        *attrType = n == kVbrEnabled ? AttrType::Bool : AttrType::Dword;
        // As with properties, a null value asks for the type and size alone.
        if (value != nullptr) {
            if (*size < 4) {
                *size = 4;
                return kBufferTooSmall;
            }
            std::memcpy(value, &v, 4);
        }
        *size = 4;
        return kOk;
    }

private:
    // Uses find rather than the index operator so that reading does not add entries, which also
    // lets it be const.
    EnumerationSetting setting(MediaType type, std::uint32_t codec) const {
        const auto it = settings_.find({type, codec});
        return it != settings_.end() ? it->second : EnumerationSetting{};
    }

    // Picks the list that the codec's settings select. With vbr off it is cbr whatever the pass
    // count says; with vbr on, 2 passes give vbr2 and 1 gives vbr1. The pointer refers into the
    // shared configuration, so it must not be kept beyond it.
    const std::vector<FormatEntry>* formatsOf(MediaType type, std::uint32_t codec) const {
        const CodecEntry* entry = codecAt(*config_, type, codec);
        if (entry == nullptr) {
            return nullptr;
        }
        const EnumerationSetting s = setting(type, codec);
        return !s.vbr ? &entry->cbr : s.passes == 2 ? &entry->vbr2 : &entry->vbr1;
    }

    // Builds a configuration from a table entry, for both GetCodecFormat and GetCodecFormatDesc.
    // It checks the indexes itself and sets *out only at the end, so the callers clear it first.
    // Name, connection, language and stream number stay unset, and a number has to be set before
    // AddStream accepts the result.
    HResult makeFormat(MediaType type, std::uint32_t codec, std::uint32_t format,
                       IWMStreamConfig3** out) {
        const CodecEntry* entry = codecAt(*config_, type, codec);
        const std::vector<FormatEntry>* formats = formatsOf(type, codec);
        if (entry == nullptr || formats == nullptr || format >= formats->size()) {
            return kInvalidArg;
        }
        const FormatEntry& f = (*formats)[format];
        const EnumerationSetting s = setting(type, codec);
        auto* config = new (std::nothrow) StreamConfig(config_, type);
        if (config == nullptr) {
            return kOutOfMemory;
        }
        // Writes the state directly instead of through the setters, so a test that makes
        // SetBitrate or SetMediaType fail still receives a complete format from here.
        StreamState& st = config->state();
        st.bitRate = f.bitRate;
        st.hasMediaType = true;
        WMMediaType& mt = st.mediaType;
        mt.majorType = type;
        mt.subtype = entry->subtype;
        if (type == MediaType::Audio) {
            // Audio samples are whole blocks of the coder.
            mt.fixedSizeSamples = 1;
            mt.temporalCompression = 0;
            mt.wave.formatTag = static_cast<std::uint16_t>(entry->subtype);
            mt.wave.channels = f.channels;
            mt.wave.samplesPerSec = f.sampleRate;
            // The table gives bits per second and the wave format wants bytes: 128000 bits per
            // second become 16000 bytes.
            mt.wave.avgBytesPerSec = f.bitRate / 8;
            // One sixteenth of a second's bytes, rounded down: 128000 / 8 / 16 is 1000. The field
            // has 16 bits, which holds the result for bit rates below 8388608.
            mt.wave.blockAlign = static_cast<std::uint16_t>(f.bitRate / 8 / 16);
            mt.wave.bitsPerSample = 16;
            // Needs blockAlign, so it must follow the line that sets it.
            mt.sampleSize = mt.wave.blockAlign;
        } else {
            mt.fixedSizeSamples = 0;
            mt.temporalCompression = 1;
            WMVideoInfoHeader& v = mt.video;
            // Table entries carry no picture size, so each video format starts at 320 by 240. A
            // caller wanting another size has to change both rectangles and the bitmap's width and
            // height, then pass the type to SetMediaType.
            v.source = v.target = WMRect{0, 0, 320, 240};
            v.bitRate = f.bitRate;
            // Thirty frames per second in 100-nanosecond units; the whole-number division gives
            // 333333.
            v.avgTimePerFrame = 10000000 / 30;
            v.bitmap.width = 320;
            v.bitmap.height = 240;
            v.bitmap.compression = entry->subtype;
        }
        // Held in 32 bits because SetProperty accepts a Bool only with 4 bytes.
        const std::uint32_t vbr = s.vbr ? 1 : 0;
        // Written for constant bit rate as well, with the value 0, so the property itself does not
        // show that the rate is variable; its value does.
        config->SetProperty(kVbrEnabled, AttrType::Bool,
                            reinterpret_cast<const std::uint8_t*>(&vbr), 4);
        // The pass count is recorded only with variable bit rate, so a constant-rate configuration
        // does not carry kPassesUsed.
        if (s.vbr) {
            config->SetProperty(kPassesUsed, AttrType::Dword,
                                reinterpret_cast<const std::uint8_t*>(&s.passes), 4);
        }
        *out = config;
        return kOk;
    }

    // Shared with every profile and configuration made from this manager, which keeps the table
    // alive until the last of them is released.
    Config config_;
    RefCount refs_;
    // Keyed by type as well as index because indexes restart at 0 for each type: audio codec 0 and
    // video codec 0 have separate settings.
    std::map<std::pair<MediaType, std::uint32_t>, EnumerationSetting> settings_;
};

} // namespace

HResult createProfileManager(const RuntimeConfig& config, IWMProfileManager** manager) {
    if (manager == nullptr) {
        return kPointer;
    }
    *manager = nullptr;
    // Looked up directly because fails expects the shared configuration, which has not been made
    // yet.
    if (config.failing.count("WMCreateProfileManager") != 0) {
        return kFail;
    }
    // The copy is taken once and is constant from then on. A caller may change or destroy its own
    // table afterwards, and the pointers that codecAt and formatsOf return into the copy are not
    // disturbed.
    auto shared = std::make_shared<const RuntimeConfig>(config);
    *manager = new (std::nothrow) ProfileManager(std::move(shared));
    return *manager != nullptr ? kOk : kOutOfMemory;
}

} // namespace norvi::wm
