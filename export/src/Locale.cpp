// The locale identifiers the profile can name a stream's language with.
#include "export/WMVProfile.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace norvi::exporter {

namespace {

struct LocaleName {
    std::uint32_t lcid;
    const char* name;
};

// Both directions search this one table, so a new language needs just one entry, with its name in
// lower case and a hyphen, the form defaultLocale compares with.
constexpr LocaleName kLocales[] = {
    {0x0409, "en-us"}, {0x0809, "en-gb"}, {0x0C09, "en-au"}, {0x1009, "en-ca"}, {0x0407, "de-de"},
    {0x0807, "de-ch"}, {0x0C07, "de-at"}, {0x040C, "fr-fr"}, {0x080C, "fr-be"}, {0x0C0C, "fr-ca"},
    {0x100C, "fr-ch"}, {0x0410, "it-it"}, {0x0C0A, "es-es"}, {0x080A, "es-mx"}, {0x0416, "pt-br"},
    {0x0816, "pt-pt"}, {0x0413, "nl-nl"}, {0x0406, "da-dk"}, {0x041D, "sv-se"}, {0x0414, "nb-no"},
    {0x040B, "fi-fi"}, {0x0415, "pl-pl"}, {0x0405, "cs-cz"}, {0x040E, "hu-hu"}, {0x0419, "ru-ru"},
    {0x0422, "uk-ua"}, {0x041F, "tr-tr"}, {0x0408, "el-gr"}, {0x040D, "he-il"}, {0x0401, "ar-sa"},
    {0x0411, "ja-jp"}, {0x0412, "ko-kr"}, {0x0804, "zh-cn"}, {0x0404, "zh-tw"}, {0x0C04, "zh-hk"},
    {0x041E, "th-th"},
};

constexpr std::uint32_t kEnglishUs = 0x0409;

} // namespace

// Gives an empty string for an identifier outside the table; the profile code then refuses the
// stream.
std::u16string rfc1766FromLocale(std::uint32_t lcid) {
    for (const LocaleName& l : kLocales) {
        if (l.lcid == lcid) {
            const std::string name = l.name;
            return std::u16string(name.begin(), name.end());
        }
    }
    return {};
}

std::uint32_t defaultLocale() {
    // The first of these that is set names the user's locale, as "de_DE.UTF-8".
    std::string value;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != 0) {
            value = v;
            break;
        }
    }
    std::string name;
    // Brings the variable into the table's form: "de_DE.UTF-8" stops at the dot and becomes
    // "de-de", which gives 0x0407.
    for (const char c : value) {
        if (c == '.' || c == '@') {
            break;
        }
        name += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const LocaleName& l : kLocales) {
        if (name == l.name) {
            return l.lcid;
        }
    }
    // Reached when no variable is set or the name is not in the table, as with "C" or a language
    // without its country. The result is thus an identifier that rfc1766FromLocale can name.
    return kEnglishUs;
}

} // namespace norvi::exporter
