#include "recording/SegmentBlock.h"

#include "platform/Path.h"
#include "recording/Format.h"

#include <algorithm>

namespace norvi::rec {

namespace {
constexpr std::size_t kSegmentHead = 9;
constexpr std::size_t kMarkerHead = 6;
constexpr std::size_t kMaxText = 255;
} // namespace

SegmentBlockContent parseSegmentBlock(const std::uint8_t* block, std::size_t length,
                                      std::uint32_t segmentsField, std::uint32_t markersField) {
    SegmentBlockContent out;
    if (block == nullptr || length == 0) {
        return out;
    }
    std::size_t pos = 0;
    if (segmentsField >= 2) {
        bool valid = true;
        for (std::uint32_t i = 0; i < segmentsField - 1; ++i) {
            // A cut entry ends the block: what follows it is no marker.
            if (pos + kSegmentHead > length || pos + kSegmentHead + block[pos] > length) {
                return out;
            }
            const std::uint8_t n = block[pos];
            const std::uint8_t* name = block + pos + kSegmentHead;
            if (n == 0 || name[0] == 0) {
                valid = false;
            }
            if (valid) {
                out.segments.push_back({getU32(block + pos + 1), getU32(block + pos + 5),
                                        std::string(reinterpret_cast<const char*>(name), n)});
            }
            pos += kSegmentHead + n;
        }
    }
    for (std::uint32_t i = 0; i < markersField; ++i) {
        if (pos + kMarkerHead > length) {
            break;
        }
        const std::uint8_t n = block[pos];
        if (pos + kMarkerHead + n > length) {
            break;
        }
        out.markers.push_back({getU32(block + pos + 2),
                               std::string(reinterpret_cast<const char*>(block + pos + 6), n)});
        pos += kMarkerHead + n;
    }
    return out;
}

std::vector<std::uint8_t> buildSegmentBlock(const SegmentBlockContent& content) {
    std::size_t size = 0;
    for (const auto& s : content.segments) {
        size += kSegmentHead + std::min(s.name.size(), kMaxText);
    }
    for (const auto& m : content.markers) {
        size += kMarkerHead + std::min(m.text.size(), kMaxText);
    }
    std::vector<std::uint8_t> block(std::max<std::size_t>(size, kMinSegmentBlock), 0);
    std::size_t pos = 0;
    for (const auto& s : content.segments) {
        const std::size_t n = std::min(s.name.size(), kMaxText);
        block[pos] = static_cast<std::uint8_t>(n);
        putU32(&block[pos + 1], s.startCs);
        putU32(&block[pos + 5], s.endCs);
        std::copy_n(s.name.data(), n, block.data() + pos + kSegmentHead);
        pos += kSegmentHead + n;
    }
    for (const auto& m : content.markers) {
        const std::size_t n = std::min(m.text.size(), kMaxText);
        block[pos] = static_cast<std::uint8_t>(n);
        block[pos + 1] = 1;
        putU32(&block[pos + 2], m.timeCs);
        std::copy_n(m.text.data(), n, block.data() + pos + kMarkerHead);
        pos += kMarkerHead + n;
    }
    return block;
}

namespace {

// The UTF-16 text of the bytes without trailing zero units, as UTF-8; false when they are
// not well-formed text (odd length, a zero or control unit inside, a lone surrogate).
bool utf16Reading(std::string_view bytes, std::string* text) {
    if (bytes.size() < 2 || bytes.size() % 2 != 0) {
        return false;
    }
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    while (!units.empty() && units.back() == 0) {
        units.pop_back();
    }
    if (units.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        const bool high = unit >= 0xD800 && unit < 0xDC00;
        const bool lowNext =
            i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000;
        if ((unit < 0x20 && unit != u'\t') || (unit >= 0xDC00 && unit < 0xE000) ||
            (high && !lowNext)) {
            return false;
        }
        i += high ? 1 : 0;
    }
    *text = os::toNative(units);
    return true;
}

// Windows-1252 characters 0x80-0x9F; 0 where the code page assigns none.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The 8-bit text up to its first zero: UTF-8 when it is valid UTF-8, else Windows-1252 (the
// code page older recordings were written in; unassigned bytes become U+FFFD). False in
// the second case.
bool eightBitReading(std::string_view bytes, std::string* text) {
    const std::string_view narrow = bytes.substr(0, bytes.find('\0'));
    if (os::toNative(os::fromNative(narrow)) == narrow) {
        *text = std::string(narrow);
        return true;
    }
    std::u16string units;
    for (const char c : narrow) {
        const auto byte = static_cast<unsigned char>(c);
        char16_t unit = byte;
        if (byte >= 0x80 && byte < 0xA0)
            unit = kCp1252High[byte - 0x80] != 0 ? kCp1252High[byte - 0x80] : u'\uFFFD';
        units += unit;
    }
    *text = os::toNative(units);
    return false;
}

} // namespace

bool nameBytesLookUtf16(std::string_view bytes) {
    std::string wide;
    if (!utf16Reading(bytes, &wide)) {
        return false;
    }
    // 8-bit text is followed by zeros only; Latin text in UTF-16 has zero high bytes
    // between its characters, and other UTF-16 text rarely is valid 8-bit text.
    const std::size_t end = std::min(bytes.find('\0'), bytes.size());
    const std::string_view after = bytes.substr(end);
    const bool zerosAfter = after.find_first_not_of('\0') == std::string_view::npos;
    const std::string_view narrow = bytes.substr(0, end);
    const bool controls = std::any_of(narrow.begin(), narrow.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 && c != '\t';
    });
    if (!zerosAfter || controls) {
        return true;
    }
    // Valid UTF-8 reads as 8-bit text; other 8-bit text (Windows-1252) is known by the zero
    // that ends it no later than halfway, the length counting two bytes a character.
    std::string text;
    return !(eightBitReading(bytes, &text) || (end > 0 && end <= bytes.size() / 2));
}

std::string nameText(std::string_view bytes) {
    std::string text;
    if (nameBytesLookUtf16(bytes)) {
        utf16Reading(bytes, &text);
    } else {
        eightBitReading(bytes, &text);
    }
    return text;
}

} // namespace norvi::rec
