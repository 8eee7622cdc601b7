#include "CommandLine.h"

namespace norvi::editor {

namespace {

bool hasRecordingExtension(const std::u16string& path) {
    static constexpr char16_t kExtension[] = u".nrf";
    constexpr std::size_t n = 4;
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
    if (path.size() >= 2 && path.front() == u'"' && path.back() == u'"')
        path = path.substr(1, path.size() - 2);
    if (path.empty())
        return result;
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
