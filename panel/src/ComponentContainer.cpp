/*
 * Loads a component library, has its factory make one component, and tears down in reverse, since
 * the component's delete function lives in that library.
 */
#include "ComponentContainer.h"

namespace norvi::panel {

CComponentContainer::~CComponentContainer() {
    Unload();
}

int CComponentContainer::Load(std::uintptr_t argument, const std::u16string& path) {
    // Runs first, so even a failed load leaves the earlier component gone.
    Unload();
    module_ = os::Module::load(path);
    if (!module_) {
        return 0;
    }
    const auto pdFactory = module_.function<PDNewInstanceFn>("PDNewInstance");
    const auto atFactory = pdFactory ? nullptr : module_.function<ATNewInstanceFn>("ATNewInstance");
    delete_ = module_.function<ATDeleteInstanceFn>("ATDeleteInstance");
    factory_ = pdFactory ? reinterpret_cast<void*>(pdFactory) : reinterpret_cast<void*>(atFactory);
    // With delete_ cleared, a later Unload cannot call into the released library.
    if (factory_ == nullptr || delete_ == nullptr) {
        factory_ = nullptr;
        delete_ = nullptr;
        instance_ = 0;
        module_.reset();
        return 0;
    }
    instance_ = pdFactory ? pdFactory(argument, 0) : atFactory(argument);
    return 1;
}

int CComponentContainer::Unload() {
    // Tests the function, not the component: an instance of 0 is also passed to ATDeleteInstance.
    if (delete_ != nullptr) {
        delete_(instance_);
    }
    instance_ = 0;
    factory_ = nullptr;
    delete_ = nullptr;
    if (!module_) {
        return 0;
    }
    module_.reset();
    return 1;
}

} // namespace norvi::panel
