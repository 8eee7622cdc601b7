/*
 * Collects the paths of temporary files and deletes them when the object is destroyed.
 */
#include "ScratchFiles.h"

#include "platform/File.h"
#include "platform/TempFiles.h"

#include <cerrno>

namespace norvi::tool {

ScratchFiles::~ScratchFiles() {
    // Newest first, so a derived file goes before the reserved name that holds its unique part.
    for (auto it = paths_.rbegin(); it != paths_.rend(); ++it) {
        os::deleteFile(*it);
    }
}

std::u16string ScratchFiles::create(const std::u16string& extension) {
    const std::u16string reserved = os::makeUniqueFile(u"~U");
    if (reserved.empty()) {
        return {};
    }
    // Listed before the second file is tried, so the reserved name is still deleted if that fails.
    paths_.push_back(reserved);
    if (extension == u".tmp") {
        return reserved;
    }
    // Drops the four characters of ".tmp": "~U1.tmp" with ".wav" gives "~U1.wav".
    std::u16string path = reserved.substr(0, reserved.size() - 4) + extension;
    os::OpenOptions options;
    options.access = os::Access::ReadWrite;
    options.share = os::ShareRead;
    options.disposition = os::Disposition::CreateNew;
    const os::FileHandle file = os::openFile(path, options);
    if (file == os::kInvalidFile) {
        return {};
    }
    os::closeFile(file);
    paths_.push_back(path);
    return path;
}

void ScratchFiles::add(std::u16string path) {
    paths_.push_back(std::move(path));
}

} // namespace norvi::tool
