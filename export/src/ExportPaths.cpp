/*
 * Derives the profile's path from the output path and creates folders together with their missing
 * parents.
 */
#include "export/MediaConverter.h"
#include "platform/Path.h"

#include <cerrno>
#include <sys/stat.h>

namespace norvi::exporter {

std::u16string profilePathFor(std::u16string_view output) {
    if (output.empty()) {
        return {};
    }
    const std::size_t slash = output.rfind(u'/');
    // Only a dot inside the last name counts: "a.b/film" becomes "a.b/film.prx", and "a/film.wmv"
    // becomes "a/film.prx".
    const std::size_t nameStart = slash == std::u16string_view::npos ? 0 : slash + 1;
    const std::size_t dot = output.rfind(u'.');
    // A dot that starts the name ("~/.hidden") is no extension.
    const bool hasExtension = dot != std::u16string_view::npos && dot > nameStart;
    std::u16string path(output.substr(0, hasExtension ? dot : output.size()));
    path += u".prx";
    return path;
}

bool createFolderChain(std::u16string_view folder) {
    if (folder.size() > os::kMaxPath - 1) {
        return false;
    }
    std::u16string path(folder);
    while (path.size() > 1 && path.back() == u'/') {
        path.pop_back();
    }
    if (path.empty()) {
        return false;
    }
    const std::string native = os::toNative(path);
    struct stat st {};
    if (::stat(native.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    const std::size_t slash = path.rfind(u'/');
    // Parents come first; the recursion ends at an existing folder or at a path without a parent
    // to make, such as "/a".
    if (slash != std::u16string::npos && slash > 0) {
        createFolderChain(std::u16string_view(path).substr(0, slash));
    }
    // EEXIST covers a folder that another process made after the stat above.
    return ::mkdir(native.c_str(), 0777) == 0 || errno == EEXIST;
}

} // namespace norvi::exporter
