/*
 * Locates this library by looking up the address of one of its own functions, and derives its
 * folder, load address, module reference and window class registration from that.
 */
#include "PanelModule.h"

#include "platform/WindowClass.h"

#include <dlfcn.h>

namespace norvi::panel {
namespace {

// Its address lies inside this library, so a lookup by it finds this library and not the program
// that loaded it.
void marker() {}

} // namespace

std::u16string installFolder() {
    return os::moduleFolderOf(reinterpret_cast<const void*>(&marker));
}

std::u16string installPath(std::u16string_view fileName) {
    return installFolder() + u"/" + std::u16string(fileName);
}

std::uintptr_t moduleInstance() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&marker), &info) == 0) {
        return 0;
    }
    return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

// Gives an empty module when the path is unknown, instead of trying to load an empty path.
os::Module ownModule() {
    const std::u16string path = os::modulePathOf(reinterpret_cast<const void*>(&marker));
    return path.empty() ? os::Module() : os::Module::load(path);
}

// Looks the class up under the same instance it registers with, so a later call finds the earlier
// registration and returns at once.
bool ensureWindowClass(const char16_t* className) {
    const std::uintptr_t instance = moduleInstance();
    os::WindowClassDescription found{};
    if (os::getClassInfoEx(instance, className, &found) != 0) {
        return true;
    }
    const os::WindowClassDescription description{.instance = instance,
                                                 .className = className,
                                                 .procedure =
                                                     reinterpret_cast<std::uintptr_t>(&marker),
                                                 .extra = 0};
    return os::registerClassEx(&description) != 0;
}

} // namespace norvi::panel
