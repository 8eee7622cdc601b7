// Window classes (RegisterClassExW, GetClassInfoExW, UnregisterClassW).
//
// A class is known by its name and the module instance that registered it; names compare
// exactly. Module instances are opaque numbers; 0 stands for the classes every module
// shares. The three functions are reached through windowClassFunctions(), a table whose
// entries a library may swap to watch or change them (as a hook does) while other threads
// call through it: each entry is read and written atomically. Code that swaps an entry
// keeps the previous one and calls it for the real work; it puts it back before its own
// code goes away.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace norvi::os {

struct WindowClassDescription {
    std::uintptr_t instance = 0;         // the registering module
    const char16_t* className = nullptr; // not copied by the caller's table
    std::uintptr_t procedure = 0;        // the class's message procedure (opaque)
    std::uintptr_t extra = 0;            // the registrant's own value
};

// Non-zero (the class's atom) on success; 0 when the class exists already or the
// description or its name is null or empty.
using RegisterClassExFunction = std::uint16_t (*)(const WindowClassDescription* description);
// 1 and *out filled (its className pointing at storage valid until the class is
// unregistered) when the class exists, else 0. out may not be null.
using GetClassInfoExFunction = int (*)(std::uintptr_t instance, const char16_t* className,
                                       WindowClassDescription* out);
// 1 when the class existed and is gone, else 0.
using UnregisterClassFunction = int (*)(const char16_t* className, std::uintptr_t instance);

struct WindowClassFunctions {
    std::atomic<RegisterClassExFunction> registerClassEx;
    std::atomic<GetClassInfoExFunction> getClassInfoEx;
    std::atomic<UnregisterClassFunction> unregisterClass;
};

// The process's table, filled with the platform's own functions.
WindowClassFunctions& windowClassFunctions();

// Calls through the table.
std::uint16_t registerClassEx(const WindowClassDescription* description);
int getClassInfoEx(std::uintptr_t instance, const char16_t* className, WindowClassDescription* out);
int unregisterClass(const char16_t* className, std::uintptr_t instance);

} // namespace norvi::os
