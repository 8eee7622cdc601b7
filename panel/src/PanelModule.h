// The control panel library as a module: its folder, its module instance, its own
// resources, and the window classes its windows register.
#pragma once

#include "platform/Module.h"

#include <cstdint>
#include <string>

namespace norvi::panel {

// Folder of this library (as it was loaded, without a trailing separator); empty when
// unknown.
std::u16string installFolder();
// A file in that folder ("" folder gives "/name", which loads nothing).
std::u16string installPath(std::u16string_view fileName);
// This library's module instance: the address it was loaded at.
std::uintptr_t moduleInstance();
// A reference to this library, for its own resources.
os::Module ownModule();

// Registers the window class of this library unless it is registered already (asked
// through the platform's class functions, as a window library asks before creating a
// window of the class). True when the class is there afterwards.
bool ensureWindowClass(const char16_t* className);

} // namespace norvi::panel
