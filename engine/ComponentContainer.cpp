/*
 * Loads a library, has it make one instance, and takes both down again in reverse order; a failed
 * lookup and the destructor share that same path.
 */
#include "ComponentContainer.h"

namespace norvi {

CComponentContainer::~CComponentContainer() {
    Unload();
}

bool CComponentContainer::Load(const std::u16string& path, std::uintptr_t context) {
    Unload();
    module_ = os::Module::load(path);
    if (!module_) {
        return false;
    }
    newInstance_ = module_.function<CompanionNewInstanceFn>("ATNewInstance");
    deleteInstance_ = module_.function<CompanionDeleteInstanceFn>("ATDeleteInstance");
    if (newInstance_ == nullptr || deleteInstance_ == nullptr) {
        Unload();
        return false;
    }
    // On 0 the library stays loaded, so Symbol() still works while IsLoaded() is false.
    instance_ = newInstance_(context);
    return instance_ != 0;
}

void CComponentContainer::Unload() {
    // The delete function lives in the library, so it must run before the module is reset.
    if (instance_ != 0 && deleteInstance_ != nullptr) {
        deleteInstance_(instance_);
    }
    instance_ = 0;
    newInstance_ = nullptr;
    deleteInstance_ = nullptr;
    module_.reset();
}

void* CComponentContainer::Symbol(const char* name) const {
    return module_ ? module_.symbol(name) : nullptr;
}

} // namespace norvi
