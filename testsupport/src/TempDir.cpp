/*
 * Gives a test its own new directory, removes it with its contents on destruction, and builds
 * paths inside it in UTF-8 or UTF-16. The UTF-16 form goes through a strict decoder that throws on
 * malformed input instead of substituting characters.
 */
#include "testsupport/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace norvi::test {
namespace {

// The offset is that of the sequence's first byte, even if a later byte is the bad one.
[[noreturn]] void malformed(size_t at) {
    throw std::invalid_argument("malformed UTF-8 at byte " + std::to_string(at));
}

} // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base && *base ? std::string(base) : std::string("/tmp"));
    pattern += "/norvi-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy; pattern
    // stays intact for the error message.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        throw std::runtime_error("cannot make a temporary directory from " + pattern + ": " +
                                 std::strerror(errno));
    dir_ = name.data();
}

TempDir::~TempDir() {
    std::error_code ignored; // a destructor must not throw; a leftover directory is harmless
    std::filesystem::remove_all(dir_, ignored);
}

std::string TempDir::path(std::string_view name) const {
    std::string p = dir_;
    p += '/';
    p += name;
    return p;
}

std::u16string TempDir::wpath(std::string_view name) const {
    return utf8ToUtf16(path(name));
}

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        size_t extra;
        char32_t cp;
        // The smallest code point that needs this many bytes. C0 80 decodes to 0, below 0x80, and
        // is refused as overlong.
        char32_t min;
        if (lead < 0x80) {
            extra = 0, cp = lead, min = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, min = 0x10000;
        } else {
            malformed(i);
        }
        // The sequence must end inside the text; this also keeps the loop below within bounds.
        if (i + extra >= utf8.size())
            malformed(i);
        for (size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(utf8[i + k]);
            if ((c & 0xC0) != 0x80)
                malformed(i);
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are not text.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            malformed(i);
        // Above 0xFFFF a surrogate pair is needed: 0x1F600 leaves 0xF600, which splits into 0xD83D
        // and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return out;
}

} // namespace norvi::test
