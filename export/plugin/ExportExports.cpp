// The plug-in's seven exports. No exception leaves them: a failure is a result code.
#include "EDConvert.h"
#include "ExportModule.h"
#include "export/ExportPlugin.h"

#include <new>

using norvi::exporter::CConvert;
using norvi::exporter::CEDConvert;
using norvi::exporter::ExportHandle;

namespace {

// The cast is valid only for a handle that came from ATNewInstance and has not been deleted; null
// is the one bad handle recognised here.
CEDConvert* worker(ExportHandle handle) {
    return handle != nullptr ? static_cast<CConvert*>(handle)->worker() : nullptr;
}

// Returns 0 whatever happens, even for a null handle or an exception. A path that is too long
// therefore shows up only in the result of ATPrepare.
std::int32_t setValue(ExportHandle handle, std::int32_t selector, const void* value) {
    if (CEDConvert* w = worker(handle)) {
        try {
            w->SetValue(selector, value);
        } catch (...) {
        }
    }
    return 0;
}

} // namespace

#define NORVI_EXPORT extern "C" __attribute__((visibility("default")))

NORVI_EXPORT ExportHandle ATNewInstance(std::int32_t /*unused*/) {
    try {
        return new CConvert(norvi::exporter::pluginFolder());
    } catch (...) {
        // The caller gets null when the folder lookup or an allocation throws.
        return nullptr;
    }
}

NORVI_EXPORT void ATDeleteInstance(ExportHandle handle) {
    try {
        // Deleting the CConvert deletes its worker, which removes the profile file it wrote and
        // releases the library. A null handle is harmless.
        delete static_cast<CConvert*>(handle);
    } catch (...) {
    }
}

NORVI_EXPORT std::int32_t ATSetInPutFile(ExportHandle handle, const char16_t* path) {
    return setValue(handle, 0, path);
}

NORVI_EXPORT std::int32_t ATSetOutPutFile(ExportHandle handle, const char16_t* path) {
    return setValue(handle, 1, path);
}

NORVI_EXPORT std::int32_t ATSetParent(ExportHandle handle, std::uintptr_t window) {
    // The window handle travels in the pointer argument itself; SetValue turns it back into a
    // handle and never reads through it.
    return setValue(handle, 2, reinterpret_cast<const void*>(window));
}

NORVI_EXPORT std::int32_t ATPrepare(ExportHandle handle, std::int32_t value) {
    CEDConvert* w = worker(handle);
    if (w == nullptr) {
        return 0;
    }
    try {
        return w->Prepare(value);
    } catch (const std::bad_alloc&) {
        // The same code Prepare returns when its non-throwing allocation of the profile fails, so
        // running out of memory looks alike on both routes.
        return norvi::exporter::kNoProfile;
    } catch (...) {
        return norvi::exporter::kNotConfirmed;
    }
}

NORVI_EXPORT std::int32_t AtRun(ExportHandle handle) {
    CEDConvert* w = worker(handle);
    if (w == nullptr) {
        return 0;
    }
    try {
        return w->Run();
    } catch (...) {
        return norvi::exporter::kRunWithoutConverter;
    }
}
