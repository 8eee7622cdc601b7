// The export settings under their numbered keys, and the store that keeps them.
//
// Integer keys hold 32-bit values, string keys UTF-16 strings of at most 255 characters.
// Other keys read as 0 or unset, and writes to them are ignored.
#pragma once

#include <cstdint>
#include <string>

namespace norvi::exporter {

enum SettingKey : std::int32_t {
    kKeyOutputPath = 17,
    kKeyWidth = 18,
    kKeyHeight = 19,
    kKeyVideoCodec = 20,
    kKeyAudioCodec = 21,
    kKeyVideoSelector = 22, // passed along with the video codec, never set by the plug-in
    kKeyAudioFormat = 23,
    kKeyBitRate = 24,     // video, kilobits per second
    kKeyKeyInterval = 25, // seconds between video key frames
    kKeyProfilePath = 26,
};

inline constexpr std::size_t kMaxSettingText = 255;

class IWMVSettingSink {
public:
    virtual ~IWMVSettingSink() = default;
    // Keys 18, 19, 24, 25; 0 for any other.
    virtual std::int32_t GetInt(std::int32_t key) = 0;
    virtual void SetInt(std::int32_t key, std::int32_t value) = 0;
    // 1 when key is a string key whose value is set and fits capacity characters with its
    // terminator; 0 otherwise (null buffer and capacity 0 too), the buffer left untouched.
    virtual std::int32_t GetString(std::int32_t key, char16_t* buffer, std::int32_t capacity) = 0;
    // A null value is ignored; the copy is cut to 255 characters.
    virtual void SetString(std::int32_t key, const char16_t* value) = 0;
    virtual void SetProfileChanged(std::int32_t changed) = 0;
};

// The settings as the export instance keeps them.
class CExportSettings : public IWMVSettingSink {
public:
    std::int32_t GetInt(std::int32_t key) override;
    void SetInt(std::int32_t key, std::int32_t value) override;
    std::int32_t GetString(std::int32_t key, char16_t* buffer, std::int32_t capacity) override;
    void SetString(std::int32_t key, const char16_t* value) override;
    void SetProfileChanged(std::int32_t changed) override { profileChanged_ = changed != 0; }

    bool profileChanged() const { return profileChanged_; }
    // What a video format report sets: the frame size while either side is still 0, the
    // key-frame interval 4 always, the bit rate 1000 while it is 0.
    void ApplyVideoFormat(std::int32_t width, std::int32_t height);
    // The value of a string key; empty when unset.
    std::u16string text(std::int32_t key) const;

private:
    std::int32_t* intSlot(std::int32_t key);
    struct Text {
        bool set = false;
        std::u16string value;
    };
    Text* textSlot(std::int32_t key);
    const Text* textSlot(std::int32_t key) const;

    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t bitRate_ = 0;
    std::int32_t keyInterval_ = 0;
    Text output_, videoCodec_, audioCodec_, videoSelector_, audioFormat_, profilePath_;
    bool profileChanged_ = false;
};

} // namespace norvi::exporter
