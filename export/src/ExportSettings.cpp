/*
 * Stores the export's numbers and texts by key. The setters and getters go through intSlot and
 * textSlot, which map a key to its field or to null; an unknown key is ignored on writing and
 * reads as 0 or as no text. ApplyVideoFormat fills in what is still 0.
 */
#include "export/WMVSettingSink.h"

#include <cstring>

namespace norvi::exporter {

std::int32_t* CExportSettings::intSlot(std::int32_t key) {
    switch (key) {
    case kKeyWidth:
        return &width_;
    case kKeyHeight:
        return &height_;
    case kKeyBitRate:
        return &bitRate_;
    case kKeyKeyInterval:
        return &keyInterval_;
    default:
        return nullptr;
    }
}

CExportSettings::Text* CExportSettings::textSlot(std::int32_t key) {
    // The cast is sound because this overload runs on a non-const object; the key table stays in
    // one place.
    return const_cast<Text*>(static_cast<const CExportSettings*>(this)->textSlot(key));
}

const CExportSettings::Text* CExportSettings::textSlot(std::int32_t key) const {
    switch (key) {
    case kKeyOutputPath:
        return &output_;
    case kKeyVideoCodec:
        return &videoCodec_;
    case kKeyAudioCodec:
        return &audioCodec_;
    case kKeyVideoSelector:
        return &videoSelector_;
    case kKeyAudioFormat:
        return &audioFormat_;
    case kKeyProfilePath:
        return &profilePath_;
    default:
        return nullptr;
    }
}

std::int32_t CExportSettings::GetInt(std::int32_t key) {
    const std::int32_t* slot = intSlot(key);
    return slot != nullptr ? *slot : 0;
}

void CExportSettings::SetInt(std::int32_t key, std::int32_t value) {
    if (std::int32_t* slot = intSlot(key)) {
        *slot = value;
    }
}

std::int32_t CExportSettings::GetString(std::int32_t key, char16_t* buffer, std::int32_t capacity) {
    const Text* slot = textSlot(key);
    // All or nothing: the text must fit with its terminator, so "abc" needs a capacity of 4. On 0
    // the buffer is left untouched.
    if (slot == nullptr || !slot->set || buffer == nullptr || capacity <= 0 ||
        slot->value.size() + 1 > static_cast<std::size_t>(capacity)) {
        return 0;
    }
    std::memcpy(buffer, slot->value.c_str(), (slot->value.size() + 1) * sizeof(char16_t));
    return 1;
}

void CExportSettings::SetString(std::int32_t key, const char16_t* value) {
    Text* slot = textSlot(key);
    if (slot == nullptr || value == nullptr) {
        return;
    }
    // Copied before the slot changes, so value may point into the slot's own text.
    std::u16string copy(value);
    if (copy.size() > kMaxSettingText) {
        copy.resize(kMaxSettingText);
    }
    slot->set = true;
    slot->value = std::move(copy);
}

void CExportSettings::ApplyVideoFormat(std::int32_t width, std::int32_t height) {
    // Width and height are replaced as a pair: a stored 640 by 0 with 1280 by 720 given becomes
    // 1280 by 720.
    if (width_ == 0 || height_ == 0) {
        width_ = width;
        height_ = height;
    }
    keyInterval_ = 4;
    if (bitRate_ == 0) {
        bitRate_ = 1000;
    }
}

std::u16string CExportSettings::text(std::int32_t key) const {
    const Text* slot = textSlot(key);
    return slot != nullptr ? slot->value : std::u16string();
}

} // namespace norvi::exporter
