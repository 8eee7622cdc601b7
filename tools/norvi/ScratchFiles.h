// Temporary files of one command run, deleted when the run ends however it ends.
#pragma once

#include <string>
#include <vector>

namespace norvi::tool {

class ScratchFiles {
public:
    ScratchFiles() = default;
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;
    ~ScratchFiles();

    // A new empty file "~U" + unique part + extension in the temporary folder, created
    // exclusively; empty on failure (errno says why). Files derived from it by another
    // extension are free to use: the unique part is held by a reserved ".tmp" name.
    std::u16string create(const std::u16string& extension);
    // Deletes path too at the end (a file that someone else makes from our name).
    void add(std::u16string path);

private:
    std::vector<std::u16string> paths_;
};

} // namespace norvi::tool
