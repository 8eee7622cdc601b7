/*
 * Converts paths between UTF-16 in the program and UTF-8 towards the system, and offers small
 * helpers for terminated strings, fixed path buffers and folder names. Conversion never reports
 * failure: ill-formed input becomes U+FFFD, so such a name does not survive a round trip. Both
 * directions decode to a code point first and then append it in the other encoding.
 */
#include "platform/Path.h"

#include <cstdint>

namespace norvi::os {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The lead byte carries the length and the top bits, each trail byte six more: U+20AC becomes E2
// 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // The 20 bits left after the subtraction are split in halves: U+1F600 leaves 0xF600,
        // giving D83D and DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (c >> 10));
        out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

std::size_t wideLength(const char16_t* s) {
    if (s == nullptr) {
        return 0;
    }
    return std::char_traits<char16_t>::length(s);
}

std::u16string wideString(const char16_t* s) {
    return s == nullptr ? std::u16string() : std::u16string(s);
}

std::string toNative(std::u16string_view path) {
    std::string out;
    // Only a first guess, since one UTF-16 unit can need three bytes.
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char16_t c = path[i];
        if (isHighSurrogate(c) && i + 1 < path.size() && isLowSurrogate(path[i + 1])) {
            appendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (path[i + 1] - 0xDC00));
            // The low surrogate was used up with the high one; without this step it would be seen
            // again as unpaired.
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            // A surrogate without its partner has no valid UTF-8 form.
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

std::u16string fromNative(std::string_view path) {
    std::u16string out;
    out.reserve(path.size());
    std::size_t i = 0;
    while (i < path.size()) {
        const auto lead = static_cast<std::uint8_t>(path[i]);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        // Well-formed sequences only (no overlongs, surrogates or values past U+10FFFF);
        // each maximal ill-formed subpart becomes one U+FFFD.
        int trail = 0;
        std::uint8_t low = 0x80, high = 0xBF; // range of the first trail byte
        char32_t c = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            trail = 1;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2;
            c = lead & 0x0F;
            // After E0, a trail byte below A0 would encode a value under 0x800 that fits in two
            // bytes; after ED, one above 9F would encode a surrogate.
            if (lead == 0xE0) {
                low = 0xA0;
            } else if (lead == 0xED) {
                high = 0x9F;
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3;
            c = lead & 0x07;
            // The same narrowing for four bytes: F0 needs at least 90 to reach U+10000, and F4 at
            // most 8F to stay within U+10FFFF.
            if (lead == 0xF0) {
                low = 0x90;
            } else if (lead == 0xF4) {
                high = 0x8F;
            }
        } else {
            // Stray trail bytes and leads that cannot begin a valid sequence (C0, C1, F5 and up)
            // are replaced one by one.
            out += static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        ++i;
        bool complete = true;
        for (int k = 0; k < trail; ++k) {
            if (i >= path.size()) {
                complete = false;
                break;
            }
            const auto b = static_cast<std::uint8_t>(path[i]);
            if (b < low || b > high) {
                // The offending byte is not consumed, so it is decoded afresh: E2 82 41 gives
                // U+FFFD followed by "A".
                complete = false;
                break;
            }
            c = (c << 6) | (b & 0x3F);
            ++i;
            // The narrowed range holds for the first trail byte only.
            low = 0x80;
            high = 0xBF;
        }
        appendUtf16(out, complete ? c : kReplacement);
    }
    return out;
}

// Needs room for the terminator too. A path that is too long leaves dst empty rather than cut
// short, since a shortened path could name another file; a null src counts as an empty string and
// succeeds.
bool copyPath(char16_t (&dst)[kMaxPath], const char16_t* src) {
    const std::size_t length = wideLength(src);
    if (length + 1 > kMaxPath) {
        dst[0] = 0;
        return false;
    }
    std::char_traits<char16_t>::copy(dst, src == nullptr ? u"" : src, length);
    dst[length] = 0;
    return true;
}

// Gives "/a" for "/a/b" and also for "/a/", "/" for "/b", and "." for a name without a slash.
std::u16string folderOf(std::u16string_view path) {
    std::size_t slash = path.rfind(u'/');
    if (slash == std::u16string_view::npos) {
        return u".";
    }
    // "/a//b" names the folder "/a".
    while (slash > 0 && path[slash - 1] == u'/') {
        --slash;
    }
    if (slash == 0) {
        return u"/";
    }
    return std::u16string(path.substr(0, slash));
}

} // namespace norvi::os
