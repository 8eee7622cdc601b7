/*
 * Decides from texts and numbers alone how a request is handled, and keeps no state between calls.
 * The panel window relies on it when it stores a request and when it chooses between the author
 * program and the player frame; the frame relies on it for its placement and for how playback
 * starts.
 */
#include "PanelRules.h"

#include "platform/Path.h"

namespace norvi::panel {
namespace {

// Changes only a to z, so matching does not depend on the locale.
char16_t upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
}

// Copy at most maxChars characters, backing off from a cut surrogate pair.
std::u16string cut(std::u16string_view text, std::size_t maxChars) {
    if (text.size() <= maxChars) {
        return std::u16string(text);
    }
    std::size_t n = maxChars;
    // With maxChars 3, two letters followed by a surrogate pair would be cut between its halves,
    // so only the two letters are kept.
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) {
        --n;
    }
    return std::u16string(text.substr(0, n));
}

} // namespace

std::u16string itemToPlay(std::u16string_view requested) {
    return requested.size() > 2 ? std::u16string(requested) : std::u16string();
}

PlaybackPlan planPlayback(std::u16string_view item) {
    if (item.size() <= 4) {
        return {0, false};
    }
    // Compared on a copy of at most 1299 characters, as a path buffer of the host holds.
    const std::u16string head = cut(item, 1299);
    static constexpr char16_t kScheme[] = u"HTTP";
    bool url = head.size() >= 4;
    for (std::size_t i = 0; url && i < 4; ++i) {
        url = upper(head[i]) == kScheme[i];
    }
    return url ? PlaybackPlan{1, false} : PlaybackPlan{0, true};
}

bool handsRequestsOn(std::u16string_view programPath) {
    const std::size_t slash = programPath.find_last_of(u'/');
    // Only the part after the last slash counts, so a matching folder name has no effect; without
    // a slash the whole text is the name.
    std::u16string name(slash == std::u16string_view::npos ? programPath
                                                           : programPath.substr(slash + 1));
    for (char16_t& c : name) {
        c = upper(c);
    }
    return name.find(kHandOnHostName) != std::u16string::npos;
}

FrameRect playerFrameRect(int screenWidth, int screenHeight) {
    // A 1366 by 768 screen gives 1092 by 614 at (137, 77).
    const int width = static_cast<int>(screenWidth * 0.8);
    const int height = static_cast<int>(screenHeight * 0.8);
    return {(screenWidth - width) / 2, (screenHeight - height) / 2, width, height};
}

std::int32_t takeText(std::u16string& field, const char16_t* text, std::size_t maxChars) {
    if (text == nullptr) {
        field.clear();
        return kParamMissing;
    }
    const std::u16string whole = os::wideString(text);
    field = cut(whole, maxChars);
    // Cutting can only shorten the text, so equal lengths mean nothing was lost.
    return field.size() == whole.size() ? 0 : kParamCut;
}

} // namespace norvi::panel
