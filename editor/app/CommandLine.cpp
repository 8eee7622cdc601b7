/*
 * Turns the arguments after the program name into either a recording path or the reason for
 * refusing it. ParseCommandLine takes off a pair of quotes, has pathOfFileUri turn a file URI into
 * a path, and only then checks length and extension, so both checks see the decoded path. A
 * refusal leaves the path unset, and an empty command line leaves both fields empty.
 */
#include "CommandLine.h"

#include "platform/Path.h"

namespace norvi::editor {

namespace {

char16_t lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Only the text is folded to lower case, so the prefix must be given in lower case.
bool startsWithNoCase(const std::u16string& text, std::u16string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != prefix[i])
            return false;
    }
    return true;
}

// "scheme://...": a URI, not a path.
bool looksLikeUri(const std::u16string& text) {
    // A scheme is a letter followed by letters, digits, '+', '-' or '.'. In "C:\a.nrf" the scan
    // stops at 1, and without "://" there the text stays a path.
    std::size_t i = 0;
    while (i < text.size() && ((lower(text[i]) >= u'a' && lower(text[i]) <= u'z') ||
                               (i > 0 && ((text[i] >= u'0' && text[i] <= u'9') || text[i] == u'+' ||
                                          text[i] == u'-' || text[i] == u'.'))))
        ++i;
    return i > 0 && text.compare(i, 3, u"://") == 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A file URI as desktop entries pass it (file:///path or file://localhost/path), its
// escapes decoded as UTF-8. Empty with *refused set when it names no local file exactly.
std::u16string pathOfFileUri(const std::u16string& uri, std::string* refused) {
    std::u16string rest = uri.substr(5); // after "file:"
    if (rest.starts_with(u"//")) {
        const std::size_t slash = rest.find(u'/', 2);
        // For "//localhost/a.nrf" the slash is at 11, so the host is the 9 characters from 2 on;
        // "///a.nrf" gives an empty host, which also means this machine.
        const std::u16string host =
            rest.substr(2, slash == std::u16string::npos ? slash : slash - 2);
        if (!host.empty() && !(host.size() == 9 && startsWithNoCase(host, u"localhost"))) {
            *refused = "file URIs of another machine cannot be opened";
            return {};
        }
        rest = slash == std::u16string::npos ? std::u16string() : rest.substr(slash);
    }
    if (rest.empty() || rest.front() != u'/' || rest.find_first_of(u"?#") != std::u16string::npos) {
        *refused = "the URI names no file path";
        return {};
    }
    // Escapes stand for single bytes, so decoding works on bytes and converts back only at the
    // end: "%C3%A9" is two bytes but one character.
    const std::string escaped = os::toNative(rest);
    std::string bytes;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '%') {
            bytes += escaped[i];
            continue;
        }
        const int high = i + 2 < escaped.size() ? hexValue(escaped[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(escaped[i + 2]) : -1;
        // A zero byte is refused like a malformed escape, since it would end the path early in a C
        // string.
        if (low < 0 || (high == 0 && low == 0)) {
            *refused = "the URI holds a malformed escape";
            return {};
        }
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return os::fromNative(bytes);
}

bool hasRecordingExtension(const std::u16string& path) {
    static constexpr char16_t kExtension[] = u".nrf";
    constexpr std::size_t n = 4;
    // A bare ".nrf" has no name before the extension and is refused.
    if (path.size() <= n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char16_t c = path[path.size() - n + i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != kExtension[i])
            return false;
    }
    return true;
}

} // namespace

CommandLineResult ParseCommandLine(const std::vector<std::u16string>& arguments) {
    CommandLineResult result;
    if (arguments.empty())
        return result;
    if (arguments.size() > 1) {
        result.refused = "the command line takes one recording path";
        return result;
    }
    std::u16string path = arguments.front();
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (path.size() >= 2 && path.front() == u'"' && path.back() == u'"')
        path = path.substr(1, path.size() - 2);
    if (path.empty())
        return result;
    // Desktop entries pass URIs (%U).
    if (startsWithNoCase(path, u"file:/")) {
        path = pathOfFileUri(path, &result.refused);
        if (path.empty())
            return result;
    } else if (looksLikeUri(path)) {
        result.refused = "only file:// URIs can be opened";
        return result;
    }
    // Cutting would name another file: refuse instead.
    if (path.size() > kCommandLinePathMax) {
        result.refused = "the recording path is longer than 1024 characters";
        return result;
    }
    if (!hasRecordingExtension(path)) {
        result.refused = "only recordings (.nrf) can be opened from the command line";
        return result;
    }
    result.path = std::move(path);
    return result;
}

} // namespace norvi::editor
