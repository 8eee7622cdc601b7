// A companion library loaded by full path, with the one instance the engine makes in it.
#pragma once

#include "platform/Module.h"

#include <cstdint>
#include <string>

namespace norvi {

// Exports every such library has.
using CompanionNewInstanceFn = std::uintptr_t (*)(std::uintptr_t context);
using CompanionDeleteInstanceFn = void (*)(std::uintptr_t instance);

class CComponentContainer {
public:
    CComponentContainer() = default;
    virtual ~CComponentContainer();
    CComponentContainer(const CComponentContainer&) = delete;
    CComponentContainer& operator=(const CComponentContainer&) = delete;

    // Loads the library at path and makes its instance with context. A library without
    // both exports is unloaded again and the container left empty; false then, and also
    // when the library made no instance.
    bool Load(const std::u16string& path, std::uintptr_t context);
    // Deletes the instance and unloads the library.
    void Unload();

    bool IsLoaded() const { return static_cast<bool>(module_) && instance_ != 0; }
    std::uintptr_t Instance() const { return instance_; }
    // An export of the loaded library, or null.
    void* Symbol(const char* name) const;

private:
    os::Module module_;
    std::uintptr_t instance_ = 0;
    CompanionNewInstanceFn newInstance_ = nullptr;
    CompanionDeleteInstanceFn deleteInstance_ = nullptr;
};

} // namespace norvi
