// Loaded shared libraries and the files they came from (LoadLibraryW, GetProcAddress,
// FreeLibrary, GetModuleFileNameW).
#pragma once

#include <string>
#include <string_view>

namespace norvi::os {

// One reference to a loaded shared library, or to the running program itself. Moving
// passes the reference on; destruction drops it (FreeLibrary).
class Module {
public:
    Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;
    ~Module();

    // LoadLibraryW by full path. Only an absolute path is accepted: a bare name or a
    // relative path would depend on a search path or the working folder. Symbols stay
    // local to the library, so two libraries may export the same names. On failure the
    // module is empty and lastModuleError() says why.
    static Module load(std::u16string_view fullPath);
    // The running program (GetModuleHandleW(nullptr)).
    static Module self();

    explicit operator bool() const { return handle_ != nullptr; }
    bool isProgram() const { return program_; }

    // GetProcAddress: the address of an export, null when absent. For a library the
    // export must be its own, not one of a library it depends on.
    void* symbol(const char* name) const;
    template <typename F> F function(const char* name) const {
        return reinterpret_cast<F>(symbol(name));
    }

    // GetModuleFileNameW: the module's full path; empty for an empty module.
    std::u16string path() const;

    // FreeLibrary now.
    void reset();

private:
    void* handle_ = nullptr;
    bool program_ = false;
};

// Why the last load() on this thread failed; empty after a successful one.
std::string lastModuleError();

// Full path of the running program's file (GetModuleFileNameW of the main module).
std::u16string programPath();
// Folder of the running program, without a trailing separator.
std::u16string programFolder();
// Full path of the library or program that holds `address` (a function or variable of
// that module); empty when no loaded module holds it.
std::u16string modulePathOf(const void* address);
// Folder of that module, without a trailing separator; empty when unknown.
std::u16string moduleFolderOf(const void* address);

// The file name on this system of a library that other systems call "NAME.DLL": lower
// case with the extension ".so" ("NORVIRES.DLL" -> "norvires.so", "norviface" ->
// "norviface.so").
std::u16string libraryFileName(std::u16string_view name);

} // namespace norvi::os
