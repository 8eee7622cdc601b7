// The loader of a component library: a shared library with a factory ("PDNewInstance",
// else "ATNewInstance") and "ATDeleteInstance".
#pragma once

#include "platform/Module.h"

#include <cstdint>
#include <string>

namespace norvi::panel {

class CComponentContainer {
public:
    CComponentContainer() = default;
    virtual ~CComponentContainer();
    CComponentContainer(const CComponentContainer&) = delete;
    CComponentContainer& operator=(const CComponentContainer&) = delete;

    // Loads the library at path (a full path) and creates its component with argument:
    // PDNewInstance(argument, 0) when the library has it, else ATNewInstance(argument).
    // 1 when a factory and ATDeleteInstance were found (the component may still be 0);
    // 0 otherwise, with the library released and everything cleared.
    int Load(std::uintptr_t argument, const std::u16string& path);
    // Deletes the component through ATDeleteInstance and releases the library. 1 when a
    // library was released, 0 when nothing was loaded.
    int Unload();

    std::uintptr_t instance() const { return instance_; }
    const os::Module& module() const { return module_; }
    bool loaded() const { return static_cast<bool>(module_); }

private:
    using PDNewInstanceFn = std::uintptr_t (*)(std::uintptr_t argument, std::uintptr_t reserved);
    using ATNewInstanceFn = std::uintptr_t (*)(std::uintptr_t argument);
    using ATDeleteInstanceFn = void (*)(std::uintptr_t instance);

    os::Module module_;
    bool secondNames_ = false; // another pair of factory names; never set
    std::uintptr_t instance_ = 0;
    void* factory_ = nullptr;
    ATDeleteInstanceFn delete_ = nullptr;
};

} // namespace norvi::panel
