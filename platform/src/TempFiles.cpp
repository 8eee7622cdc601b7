#include "platform/TempFiles.h"

#include "platform/Path.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace norvi::os {

namespace {

bool isDirectory(const char* path) {
    struct stat st {};
    return path != nullptr && *path != '\0' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::u16string tempFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (!isDirectory(tmpdir)) {
        return u"/tmp";
    }
    std::string folder(tmpdir);
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return fromNative(folder);
}

std::u16string makeUniqueFile(std::u16string_view prefix, std::u16string_view folder) {
    std::string name = folder.empty() ? toNative(tempFolder()) : toNative(folder);
    if (name.empty() || name.back() != '/') {
        name += '/';
    }
    name += toNative(prefix);
    name += "XXXXXX.tmp";
    std::vector<char> templ(name.begin(), name.end());
    templ.push_back('\0');
    // mkostemps creates with O_EXCL, so the name is ours alone.
    const int fd = ::mkostemps(templ.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    ::close(fd);
    return fromNative(templ.data());
}

std::string runtimeFolder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    std::string folder =
        isDirectory(xdg) ? std::string(xdg) + "/norvi" : "/tmp/norvi-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    // Refuse a folder that someone else could have prepared for us: a symbolic link,
    // another owner, or write access for others.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return {};
    }
    return folder;
}

} // namespace norvi::os
