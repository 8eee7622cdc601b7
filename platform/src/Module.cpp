/*
 * Wraps the dynamic loader: a Module owns one dlopen handle, finds symbols through it and releases
 * it on destruction. Link maps, the loader's own records, tie handles and addresses to files,
 * which is how symbols are checked for their owner and paths are found. The text of a failed load
 * is kept per thread until the next load on that thread. Paths are UTF-16 outside and UTF-8
 * towards the system.
 */
#include "platform/Module.h"

#include "platform/Path.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace norvi::os {

namespace {

thread_local std::string tLastError;

const link_map* linkMapOf(void* handle) {
    link_map* map = nullptr;
    if (handle == nullptr || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) {
        return nullptr;
    }
    return map;
}

// Finds the loaded object whose memory contains the address; null when the address belongs to
// none.
const link_map* linkMapHolding(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (address == nullptr ||
        ::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
        return nullptr;
    }
    return map;
}

// The main program's link map has an empty name; the file then comes from /proc.
std::u16string pathOfLinkMap(const link_map* map) {
    if (map == nullptr) {
        return {};
    }
    if (map->l_name == nullptr || map->l_name[0] == '\0') {
        return programPath();
    }
    return fromNative(map->l_name);
}

} // namespace

Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      program_(std::exchange(other.program_, false)) {}

Module& Module::operator=(Module&& other) noexcept {
    if (this != &other) {
        // The handle held so far is closed before the new one is taken over, otherwise its dlopen
        // reference would leak.
        reset();
        handle_ = std::exchange(other.handle_, nullptr);
        program_ = std::exchange(other.program_, false);
    }
    return *this;
}

Module::~Module() {
    reset();
}

Module Module::load(std::u16string_view fullPath) {
    // Cleared first, so that after a successful load lastModuleError() is empty; self() and
    // symbol() leave the text alone.
    tLastError.clear();
    const std::string native = toNative(fullPath);
    // A NUL inside the name would silently load a different, shorter path.
    if (native.find('\0') != std::string::npos) {
        tLastError = "library path contains a NUL character";
        return {};
    }
    // Given a name without a slash, dlopen would search the library directories; requiring an
    // absolute path keeps the caller's choice of file.
    if (native.empty() || native.front() != '/') {
        tLastError = "library path is not absolute: \"" + native + "\"";
        return {};
    }
    Module module;
    // RTLD_NOW makes unresolved functions fail here rather than at their first call, and
    // RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded later.
    module.handle_ = ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module.handle_ == nullptr) {
        const char* why = ::dlerror();
        tLastError = why != nullptr ? why : ("cannot load \"" + native + "\"");
    }
    return module;
}

Module Module::self() {
    Module module;
    // A null name yields a handle for the main program, which reset() closes like any other.
    module.handle_ = ::dlopen(nullptr, RTLD_NOW);
    module.program_ = module.handle_ != nullptr;
    return module;
}

void* Module::symbol(const char* name) const {
    if (handle_ == nullptr || name == nullptr) {
        return nullptr;
    }
    void* address = ::dlsym(handle_, name);
    // dlsym also searches the libraries this one depends on (for the program: every
    // library loaded at start); an export of another module is not this module's.
    if (address == nullptr || linkMapHolding(address) != linkMapOf(handle_)) {
        return nullptr;
    }
    return address;
}

std::u16string Module::path() const {
    if (handle_ == nullptr) {
        return {};
    }
    if (program_) {
        return programPath();
    }
    return pathOfLinkMap(linkMapOf(handle_));
}

void Module::reset() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
    program_ = false;
}

std::string lastModuleError() {
    return tLastError;
}

std::u16string programPath() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        // readlink neither terminates the text nor reports truncation. A completely filled buffer
        // may therefore hold a cut path, so the call is repeated with twice the room.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return fromNative(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::u16string programFolder() {
    const std::u16string path = programPath();
    // An empty path must stay empty here, as folderOf() would turn it into ".".
    return path.empty() ? std::u16string() : folderOf(path);
}

std::u16string modulePathOf(const void* address) {
    return pathOfLinkMap(linkMapHolding(address));
}

std::u16string moduleFolderOf(const void* address) {
    const std::u16string path = modulePathOf(address);
    return path.empty() ? std::u16string() : folderOf(path);
}

// Turns a Windows library name into the one used here: "Codec.DLL" and "codec" both give
// "codec.so", while "codec.so" stays as it is. Only ASCII letters are lowered.
std::u16string libraryFileName(std::u16string_view name) {
    std::u16string lower;
    lower.reserve(name.size() + 3);
    for (const char16_t c : name) {
        lower += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
    }
    constexpr std::u16string_view kDll = u".dll";
    constexpr std::u16string_view kSo = u".so";
    if (lower.ends_with(kDll)) {
        lower.resize(lower.size() - kDll.size());
    } else if (lower.ends_with(kSo)) {
        return lower;
    }
    return lower + std::u16string(kSo);
}

} // namespace norvi::os
