#pragma once

#include <string>
#include <string_view>

namespace norvi::test {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
public:
    TempDir(); // throws std::runtime_error when the directory cannot be made
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(std::string_view name) const;     // dir + "/" + name
    std::u16string wpath(std::string_view name) const; // the same as UTF-16

private:
    std::string dir_;
};

// Strict UTF-8 to UTF-16; throws std::invalid_argument on malformed input.
std::u16string utf8ToUtf16(std::string_view utf8);

} // namespace norvi::test
