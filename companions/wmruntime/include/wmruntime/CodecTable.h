// The codecs a runtime offers, as data: the library's own table (standardCodecs) and tables
// that tests build. A runtime made from a table can also be told to fail named operations,
// so that callers' failure paths run against the real objects.
#pragma once

#include "wmruntime/WMRuntime.h"

#include <set>
#include <string>
#include <vector>

namespace norvi::wm {

constexpr std::uint32_t fourCC(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24);
}

// Subtypes of the standard table, which the converter maps to its encoders.
inline constexpr std::uint32_t kAudioTagWma9 = 0x0161;
inline constexpr std::uint32_t kVideoWmv9 = fourCC('W', 'M', 'V', '3');
inline constexpr std::uint32_t kVideoWmv9Screen = fourCC('M', 'S', 'S', '2');

struct FormatEntry {
    std::u16string description;
    std::uint32_t bitRate = 0;    // bits per second
    std::uint32_t sampleRate = 0; // audio
    std::uint16_t channels = 0;   // audio
};

struct CodecEntry {
    MediaType type = MediaType::None;
    std::u16string name;
    std::uint32_t subtype = 0;
    // Whether the codec knows the variable-bit-rate enumeration setting at all.
    bool knowsVbr = true;
    std::vector<FormatEntry> cbr;  // constant bit rate
    std::vector<FormatEntry> vbr1; // variable bit rate, one pass
    std::vector<FormatEntry> vbr2; // variable bit rate, two passes
};

struct RuntimeConfig {
    std::vector<CodecEntry> codecs;
    // Operation names (as in WMRuntime.h, "WMCreateProfileManager" included) that fail
    // with kFail; "QueryInterface:PropertyVault" and the like refuse one interface.
    std::set<std::string> failing;
};

// The codecs of the library "wmvcore".
const std::vector<CodecEntry>& standardCodecs();

// A profile manager over config (copied). kOk and a manager with one reference.
HResult createProfileManager(const RuntimeConfig& config, IWMProfileManager** manager);

} // namespace norvi::wm
