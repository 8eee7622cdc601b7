// What a profile holds, and the profile document that describes it.
#pragma once

#include "wmruntime/CodecTable.h"

#include <map>
#include <string>
#include <vector>

namespace norvi::wm {

struct Property {
    AttrType type = AttrType::Dword;
    std::vector<std::uint8_t> value;
};

struct StreamState {
    MediaType type = MediaType::None;
    std::uint16_t number = 0;
    std::u16string name;
    std::u16string connection;
    std::u16string language;
    std::uint32_t bitRate = 0;
    std::uint32_t bufferWindow = 0;
    bool hasMediaType = false;
    WMMediaType mediaType;
    std::int64_t keyFrameSpacing = 0; // video, 100-ns units
    std::uint32_t quality = 0;        // video
    std::map<std::u16string, Property> properties;
};

struct ProfileState {
    std::uint32_t version = 0;
    std::u16string name;
    std::u16string description;
    std::vector<StreamState> streams;
};

// The XML text of a profile: a "profile" element with a "streamconfig" element per
// stream, in the order they were added (format in this folder's README).
std::u16string profileDocument(const ProfileState& profile, const RuntimeConfig& config);

} // namespace norvi::wm
