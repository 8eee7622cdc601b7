// A fresh folder for one test, removed with its content when the test ends.
#pragma once

#include "platform/Path.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace norvi::os::test {

class TempDir {
public:
    TempDir() {
        // mkdtemp writes the generated name over the six X's of the buffer it is given, so the
        // template is a modifiable string and holds the real path afterwards.
        std::string templ = (std::filesystem::temp_directory_path() / "norvi-test-XXXXXX").string();
        if (::mkdtemp(templ.data()) != nullptr) {
            path_ = templ;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        // An empty path_ means that no folder was made, so there is nothing to remove.
        if (!path_.empty()) {
            // Without the owner's write and search rights on the folder its entries could not be
            // deleted, so these are added back first.
            std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string native(std::string_view name) const { return path_ + "/" + std::string(name); }
    std::u16string wide(std::string_view name) const { return fromNative(native(name)); }

private:
    std::string path_;
};

} // namespace norvi::os::test
