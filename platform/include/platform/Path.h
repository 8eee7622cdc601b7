// Wide path strings at interfaces and their conversion for the operating system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvi::os {

// Longest path an interface accepts, terminator included (MAX_PATH).
inline constexpr std::size_t kMaxPath = 260;

// Length of a zero-terminated wide string (lstrlenW); 0 for null.
std::size_t wideLength(const char16_t* s);

// Wide string from a zero-terminated pointer; empty for null.
std::u16string wideString(const char16_t* s);

// UTF-16 -> UTF-8 for the OS. Unpaired surrogates become U+FFFD.
std::string toNative(std::u16string_view path);

// UTF-8 -> UTF-16. Invalid sequences become U+FFFD.
std::u16string fromNative(std::string_view path);

// Copies src into a fixed kMaxPath buffer. Fails (dst left empty) when src needs more
// than kMaxPath characters with its terminator.
bool copyPath(char16_t (&dst)[kMaxPath], const char16_t* src);

// Folder part of a path ("/a/b/c.nrf" -> "/a/b"); "." when there is none.
std::u16string folderOf(std::u16string_view path);

} // namespace norvi::os
