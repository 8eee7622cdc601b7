/*
 * Loads the converter library, has it create its control and gives out the converter inside. Load
 * starts by releasing what an earlier call left; Converter works only after Load returned Loaded.
 */
#include "export/MDContainer.h"

namespace norvi::exporter {

CMDContainer::LoadResult CMDContainer::Load(std::u16string_view libraryPath, void* hostWindow) {
    Release();
    library_ = os::Module::load(libraryPath);
    if (!library_) {
        problem_ = "the converter library cannot be loaded: " + os::lastModuleError();
        return LoadResult::NoLibrary;
    }
    newInstance_ = library_.function<MDNewInstanceFn>("MDNewInstance");
    deleteInstance_ = library_.function<MDDeleteInstanceFn>("MDDeleteInstance");
    if (newInstance_ == nullptr || deleteInstance_ == nullptr) {
        // Forgets the one entry point that may have been found and unloads the library; the
        // message is set afterwards.
        Release();
        problem_ = "the converter library lacks its entry points";
        return LoadResult::NoLibrary;
    }
    const MDRect rect{0, 0, 0, 0};
    control_ = newInstance_(hostWindow, &rect);
    if (control_ == nullptr) {
        problem_ = "the converter library gave no converter";
        return LoadResult::NoInstance;
    }
    problem_.clear();
    return LoadResult::Loaded;
}

IMDConverter* CMDContainer::Converter() const {
    void* object = nullptr;
    if (control_ == nullptr) {
        return nullptr;
    }
    // Only the filled pointer counts, not the result.
    control_->GetObject(kConverterObject, &object);
    return static_cast<IMDConverter*>(object);
}

void CMDContainer::Release() {
    // The control is deleted by the library's own function, so this must come before
    // library_.reset(). Pointers got from Converter must not be used afterwards.
    if (control_ != nullptr && deleteInstance_ != nullptr) {
        deleteInstance_(control_);
    }
    control_ = nullptr;
    newInstance_ = nullptr;
    deleteInstance_ = nullptr;
    library_.reset();
}

} // namespace norvi::exporter
